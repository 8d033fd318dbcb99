/*
 * Fills a buffer from the random device, through a descriptor opened and closed within the call;
 * failures while reading leave through err1, which closes it, the others through err0.
 */
#include "libhollin/util/entropy.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <unistd.h>

#include "libhollin/util/hooks.h"
#include "libhollin/util/warnp.h"

int
entropy_read(uint8_t * buf, size_t buflen)
{
	int fd;
	ssize_t lenread;

	// read(2) cannot report more than SSIZE_MAX bytes.
	if (buflen > SSIZE_MAX) {
		warnp_plain("Programmer error: "
		    "Trying to read insane amount of random data: %zu", buflen);
		goto err0;
	}

	if ((fd = open((hooks_active.entropy_path != nullptr) ?
	    hooks_active.entropy_path : "/dev/urandom", O_RDONLY)) == -1) {
		warnp_errno("open(/dev/urandom)");
		goto err0;
	}

	// Short reads are normal; keep going until every byte is in.
	while (buflen > 0) {
		if ((lenread = read(fd, buf, buflen)) == -1) {
			warnp_errno("read(/dev/urandom)");
			goto err1;
		}
		// Without this test end of file would loop forever, buflen never shrinking.
		if (lenread == 0) {
			warnp_plain("EOF on /dev/urandom?");
			goto err1;
		}
		// With 48 bytes wanted and 20 read, the next read asks for 28.
		buf += lenread;
		buflen -= static_cast<size_t>(lenread);
	}

	while (close(fd) == -1) {
		if (errno != EINTR) {
			warnp_errno("close(/dev/urandom)");
			goto err0;
		}
	}

	return (0);

err1:
	close(fd);
err0:
	return (-1);
}
