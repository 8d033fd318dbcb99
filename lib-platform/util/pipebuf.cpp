/*
 * Enlarges a pipe's kernel buffer through fcntl, inside a wrapper that puts errno back whatever
 * the outcome.
 */
#include "lib-platform/util/pipebuf.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Only Linux lets a pipe's capacity be read and set.
int
grow(int fd)
{
#if defined(F_GETPIPE_SZ) && defined(F_SETPIPE_SZ)
	struct stat sb;
	int size;

	if ((fstat(fd, &sb) != 0) || !S_ISFIFO(sb.st_mode))
		return (-1);
	if ((size = fcntl(fd, F_GETPIPE_SZ)) < 0)
		return (-1);
	// A negative size has already returned above; cast to size_t it would pass for a huge
	// capacity.
	if (static_cast<size_t>(size) >= PIPEBUF_SIZE)
		return (0);
	if (fcntl(fd, F_SETPIPE_SZ, static_cast<int>(PIPEBUF_SIZE)) < 0)
		return (-1);
	return (0);
#else
	(void)fd;
	return (-1);
#endif
}

}

int
pipebuf_grow(int fd)
{
	int saved_errno = errno;
	int rc;

	rc = grow(fd);
	errno = saved_errno;
	return (rc);
}
