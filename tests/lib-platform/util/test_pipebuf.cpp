#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include "lib-platform/util/pipebuf.h"

namespace {

// A pipe, both ends closed at scope exit.
struct pipe_fds {
	int fd[2] = {-1, -1};
	pipe_fds() { EXPECT_EQ(pipe(fd), 0); }
	~pipe_fds() { close(fd[0]); close(fd[1]); }
	pipe_fds(const pipe_fds &) = delete;
	pipe_fds & operator=(const pipe_fds &) = delete;
};

// Whether this system lets an unprivileged process set PIPEBUF_SIZE.
bool
size_allowed(void)
{
	std::ifstream f("/proc/sys/fs/pipe-max-size");
	size_t max = 0;

	return ((f >> max) && (max >= PIPEBUF_SIZE));
}

// Either end of a pipe grows it; a pipe already larger keeps its size.
TEST(Pipebuf, GrowsPipesNeverShrinks)
{

	if (!size_allowed())
		GTEST_SKIP() << "system caps pipes below " << PIPEBUF_SIZE;
	for (int end = 0; end < 2; end++) {
		pipe_fds p;

		errno = 0;
		EXPECT_EQ(pipebuf_grow(p.fd[end]), 0);
		EXPECT_GE(fcntl(p.fd[0], F_GETPIPE_SZ),
		    static_cast<int>(PIPEBUF_SIZE));
		EXPECT_EQ(errno, 0);
	}

	pipe_fds big;
	int size;

	ASSERT_GE(fcntl(big.fd[1], F_SETPIPE_SZ,
	    static_cast<int>(PIPEBUF_SIZE)), 0);
	size = fcntl(big.fd[1], F_GETPIPE_SZ);
	if (fcntl(big.fd[1], F_SETPIPE_SZ, 2 * size) >= 0)
		size = fcntl(big.fd[1], F_GETPIPE_SZ);
	EXPECT_EQ(pipebuf_grow(big.fd[0]), 0);
	EXPECT_EQ(fcntl(big.fd[0], F_GETPIPE_SZ), size);
}

// Anything but a pipe is left alone, and errno is kept.
TEST(Pipebuf, RefusesOtherDescriptors)
{
	FILE * f = tmpfile();
	int fds[] = {-1, 12345, -1, -1};

	ASSERT_NE(f, nullptr);
	fds[2] = fileno(f);
	fds[3] = open("/dev/null", O_RDONLY);
	for (int fd : fds) {
		errno = EDOM;
		EXPECT_EQ(pipebuf_grow(fd), -1) << fd;
		EXPECT_EQ(errno, EDOM) << fd;
	}
	close(fds[3]);
	fclose(f);
}

}
