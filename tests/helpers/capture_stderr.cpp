/*
 * Swaps descriptor 2 for an unnamed temporary file and back, the two calls sharing the saved
 * descriptor and the stream.
 */
#include "tests/helpers/capture_stderr.h"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

int saved_fd = -1;
FILE * capture = nullptr;

}

int
capture_stderr_begin(void)
{

	fflush(stderr);
	if ((capture = tmpfile()) == nullptr)
		return (-1);
	if ((saved_fd = fcntl(2, F_DUPFD_CLOEXEC, 3)) == -1 ||
	    dup2(fileno(capture), 2) == -1) {
		if (saved_fd != -1)
			close(saved_fd);
		saved_fd = -1;
		fclose(capture);
		capture = nullptr;
		return (-1);
	}
	return (0);
}

std::string
capture_stderr_end(void)
{
	std::string text;
	char buf[4096];
	size_t n;

	if (capture == nullptr)
		return (text);
	// Text that stderr still buffers must reach the file before descriptor 2 moves back, or the
	// result would lack it.
	fflush(stderr);
	dup2(saved_fd, 2);
	close(saved_fd);
	saved_fd = -1;

	rewind(capture);
	while ((n = fread(buf, 1, sizeof(buf), capture)) > 0)
		text.append(buf, n);
	fclose(capture);
	capture = nullptr;
	return (text);
}
