// The thread that writes a temporary output: the bytes reach the file in
// order whatever the sizes of the writes, a stream closed with a full
// queue stops its thread, and a failed write is reported at the latest by
// the drain and fails every write after it.  This binary also runs under
// ThreadSanitizer, which sees every hand-over between the two threads.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "main/output_writer.h"
#include "tests/helpers/scratch.h"

namespace {

using output_writer_internal::BUF_COUNT;
using output_writer_internal::BUF_LEN;

// A stream writing a new nameless file; *readback is another descriptor of
// that file, for contents_of.  Null on failure.
FILE *
open_writer(struct output_writer ** w, int * readback)
{
	const char * tmp = getenv("TMPDIR");
	int fd = open((tmp != nullptr) ? tmp : "/tmp", O_TMPFILE | O_RDWR,
	    0600);
	FILE * f;

	if (fd == -1)
		return (nullptr);
	*readback = dup(fd);
	if ((f = output_writer_open(fd, w)) == nullptr) {
		close(fd);
		close(*readback);
	}
	return (f);
}

// The whole file fd, which it closes.
std::string
contents_of(int fd)
{
	std::string s;
	char buf[65536];
	ssize_t n;

	while ((n = pread(fd, buf, sizeof(buf), s.size())) > 0)
		s.append(buf, n);
	close(fd);
	return (s);
}

// Writes bytes to f in pieces of step bytes; false if one failed.
bool
write_in(FILE * f, const std::string & bytes, size_t step)
{

	for (size_t off = 0; off < bytes.size(); off += step) {
		size_t n = std::min(step, bytes.size() - off);

		if (fwrite(bytes.data() + off, 1, n, f) != n)
			return (false);
	}
	return (true);
}

// Sizes around the buffers, in pieces that straddle them and that fill
// several at once.
TEST(Threads, OutputWriterKeepsEveryByteInOrder)
{
	const size_t sizes[] = {0, 1, BUF_LEN - 1, BUF_LEN, BUF_LEN + 1,
	    (BUF_COUNT + 3) * BUF_LEN + 7};
	const size_t steps[] = {1000, 65536, 3 * BUF_LEN + 1};

	for (size_t n : sizes) {
		for (size_t step : steps) {
			const std::string bytes = pattern(n, 11);
			struct output_writer * w;
			int rb = -1;
			FILE * f;

			SCOPED_TRACE(std::to_string(n) + " bytes in pieces of " +
			    std::to_string(step));
			ASSERT_NE(f = open_writer(&w, &rb), nullptr);
			EXPECT_TRUE(write_in(f, bytes, step));
			EXPECT_EQ(output_writer_drain(w), 0) << strerror(errno);
			EXPECT_EQ(fclose(f), 0);
			EXPECT_TRUE(contents_of(rb) == bytes);
		}
	}
}

// Closed without a drain, with the queue full: whatever reached the file
// is the start of what was written, and the thread is gone (no hang).
TEST(Threads, OutputWriterClosedWithAFullQueueStops)
{
	const std::string bytes = pattern((BUF_COUNT + 2) * BUF_LEN, 12);

	for (int round = 0; round < 8; round++) {
		struct output_writer * w;
		int rb = -1;
		FILE * f;

		ASSERT_NE(f = open_writer(&w, &rb), nullptr);
		EXPECT_TRUE(write_in(f, bytes, 65536));
		EXPECT_EQ(fclose(f), 0);
		const std::string got = contents_of(rb);
		EXPECT_LE(got.size(), bytes.size());
		EXPECT_TRUE(bytes.compare(0, got.size(), got) == 0);
	}
}

// /dev/full refuses every byte: the failure of the thread's write shows
// at a later write or at the drain, with ENOSPC, and sticks.
TEST(Threads, OutputWriterFailureIsReportedAndSticks)
{
	const std::string bytes = pattern((BUF_COUNT + 2) * BUF_LEN, 13);

	for (size_t n : {size_t(10), BUF_LEN, bytes.size()}) {
		struct output_writer * w;
		int fd = open("/dev/full", O_WRONLY);
		FILE * f;

		SCOPED_TRACE(n);
		ASSERT_NE(fd, -1);
		ASSERT_NE(f = output_writer_open(fd, &w), nullptr);
		bool wrote = write_in(f, bytes.substr(0, n), 65536);
		errno = 0;
		EXPECT_EQ(output_writer_drain(w), -1);
		EXPECT_EQ(errno, ENOSPC);
		// A stream that failed once fails every write after.
		EXPECT_EQ(fwrite("x", 1, 1, f), 0u);
		EXPECT_TRUE(ferror(f));
		EXPECT_EQ(output_writer_drain(w), -1);
		if (n == bytes.size()) {
			EXPECT_FALSE(wrote);
		}
		fclose(f);
	}
}

}
