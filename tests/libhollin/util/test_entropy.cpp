/*
 * Exercises entropy_read on plain files, a pipe and failing paths, and finally on its default
 * source. The fixture supplies a scratch directory and the hooks; read_from points the reader at a
 * path, captures stderr around the call and hands back both result and text, so that a test can
 * judge them together.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libhollin/util/entropy.h"
#include "tests/helpers/capture_stderr.h"
#include "tests/helpers/hooks.h"
#include "tests/helpers/scratch.h"

namespace {

using bytes = std::vector<uint8_t>;

// Points the device at files in a fresh temporary directory.
class EntropyRead : public ScratchDirTest {
protected:
	std::string file(const std::string & name, const bytes & content) {
		put(name, std::string(content.begin(), content.end()));
		return (path(name));
	}

	// Runs entropy_read on path; returns its result and what it printed.
	int read_from(const std::string & path, uint8_t * buf, size_t len,
	    std::string * err) {
		int rc;

		hooks->entropy_path = path.c_str();
		EXPECT_EQ(capture_stderr_begin(), 0);
		rc = entropy_read(buf, len);
		*err = capture_stderr_end();
		return (rc);
	}

	hooks_scope hooks;
};

bytes
counting(size_t n)
{
	bytes b(n);

	// The factor 13 is odd, so values repeat only after 256 bytes, and a skipped or swapped piece
	// shows in these shorter runs.
	for (size_t i = 0; i < n; i++)
		b[i] = static_cast<uint8_t>(i * 13 + 1);
	return (b);
}

TEST_F(EntropyRead, ReadsExactlyTheBytesAsked)
{
	std::string p = file("dev", counting(100));
	std::string err;
	// Six spare bytes of 0xee follow the 64 asked for, so a write just past the end is seen in
	// buf[64].
	bytes buf(70, 0xee);

	ASSERT_EQ(read_from(p, buf.data(), 64, &err), 0);
	EXPECT_EQ(err, "");
	EXPECT_EQ(bytes(buf.begin(), buf.begin() + 64), counting(64));
	EXPECT_EQ(buf[64], 0xee);

	// A length of 0 succeeds and reads nothing.
	EXPECT_EQ(read_from(p, nullptr, 0, &err), 0);
	EXPECT_EQ(err, "");
}

// A pipe delivers the bytes in pieces; every piece is taken.
TEST_F(EntropyRead, ContinuesAfterShortReads)
{
	std::string p = dir + "/fifo";
	bytes want = counting(30);
	bytes buf(30);
	std::string err;

	ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
	// Opening a FIFO for writing blocks until a reader opens it, so the writer needs a thread of
	// its own while entropy_read opens the other end here.
	std::thread writer([&] {
		int fd = open(p.c_str(), O_WRONLY);

		for (size_t off = 0; off < 30; off += 10) {
			EXPECT_EQ(write(fd, &want[off], 10), 10);
			// The pause gives the reader time to take each 10 bytes before the next 10 arrive,
			// which makes short reads likely.
			usleep(20000);
		}
		close(fd);
	});
	int rc = read_from(p, buf.data(), 30, &err);
	writer.join();
	EXPECT_EQ(rc, 0);
	EXPECT_EQ(err, "");
	EXPECT_EQ(buf, want);
}

// Each failure prints one line (the device is always named /dev/urandom),
// returns -1 and leaves errno at 0.
TEST_F(EntropyRead, FailuresReportOneLine)
{
	// In the short case 10 bytes exist and 11 are asked for: a partly filled buffer still counts
	// as failure.
	struct {
		std::string path;
		size_t len;
		std::string message;
	} cases[] = {
		{dir + "/missing", 16,
		    "open(/dev/urandom): No such file or directory"},
		{"/dev/null", 16, "EOF on /dev/urandom?"},
		{file("short", counting(10)), 11, "EOF on /dev/urandom?"},
		{dir, 16, "read(/dev/urandom): Is a directory"},
		// Refused before anything is opened.
		{dir + "/missing", static_cast<size_t>(SSIZE_MAX) + 1,
		    "Programmer error: Trying to read insane amount of "
		    "random data: " +
		    std::to_string(static_cast<size_t>(SSIZE_MAX) + 1)},
	};
	uint8_t buf[16];

	for (const auto & c : cases) {
		std::string err;

		errno = 0;
		EXPECT_EQ(read_from(c.path, buf, c.len, &err), -1) << c.path;
		EXPECT_EQ(errno, 0) << c.path;
		// The 3 counts the ": " before the message and the newline after it. Whatever precedes the
		// first ": " is not compared.
		ASSERT_GE(err.size(), c.message.size() + 3) << c.path;
		EXPECT_EQ(err.substr(err.find(": ") + 2), c.message + "\n")
		    << c.path;
	}
}

TEST(EntropyDevice, GivesFreshBytes)
{
	uint8_t a[32], b[32];

	ASSERT_EQ(entropy_read(a, sizeof(a)), 0);
	ASSERT_EQ(entropy_read(b, sizeof(b)), 0);
	// Two equal draws of 32 random bytes have a chance of 1 in 2^256, so equality means repeated
	// output.
	EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
}

}
