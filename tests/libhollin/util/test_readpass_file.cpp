/*
 * Writes files into a scratch directory, reads a passphrase back from each and checks the return
 * code, the passphrase and the exact text on standard error. write_file fills the one file at
 * pass_path, while run accepts any name, so the failure test can point it at a missing file or a
 * directory. SetUp must have run before either helper is used.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/readpass_file.h"
#include "libhollin/util/warnp.h"
#include "tests/helpers/scratch.h"

namespace {

class ReadpassFile : public ScratchDirTest {
protected:
	std::string pass_path;

	void
	SetUp() override
	{
		ScratchDirTest::SetUp();
		pass_path = path("pass");
		// The expected messages start with "rp: ", which comes from this name.
		warnp_setprogname("rp");
	}

	void
	write_file(const std::string & content)
	{
		// Opening with "wb" truncates, so a case never sees the bytes of the one before it.
		FILE * f = fopen(pass_path.c_str(), "wb");

		ASSERT_NE(f, nullptr);
		ASSERT_EQ(fwrite(content.data(), 1, content.size(), f),
		    content.size());
		ASSERT_EQ(fclose(f), 0);
	}

	// Run readpass_file on name, giving its result, the passphrase (if it
	// succeeded) and what it wrote to standard error.
	int
	run(const std::string & name, std::string * pass, std::string * err)
	{
		char * p = nullptr;
		int rc;

		::testing::internal::CaptureStderr();
		rc = readpass_file(&p, name.c_str());
		*err = ::testing::internal::GetCapturedStderr();
		// On failure p is not touched and pass keeps its old content.
		if (rc == 0) {
			pass->assign(p);
			insecure_memzero(p, strlen(p));
			free(p);
		}
		return (rc);
	}
};

struct OkCase {
	const char * name;
	std::string content;
	std::string pass;
};

TEST_F(ReadpassFile, OneLineWithOrWithoutLineEnd)
{
	const std::string x2045(2045, 'x'), x2046(2046, 'x'), x2047(2047, 'x');
	// The three longest files all hold 2047 bytes (2046 + 1, 2045 + 2 and 2047 + 0), so the line
	// end counts towards the limit. The NUL case passes its length, 6, because the literal would
	// otherwise be cut at the NUL.
	const OkCase cases[] = {
		{ "lf", "abc\n", "abc" },
		{ "crlf", "abc\r\n", "abc" },
		{ "no line end", "abc", "abc" },
		{ "empty file", "", "" },
		{ "empty line", "\n", "" },
		{ "cr mid-line", "ab\rcd\n", "ab" },
		{ "nul ends it", std::string("ab\0cd\n", 6), "ab" },
		{ "spaces kept", " a b \n", " a b " },
		{ "2046 + lf", x2046 + "\n", x2046 },
		{ "2045 + crlf", x2045 + "\r\n", x2045 },
		{ "2047 no lf", x2047, x2047 },
	};

	for (const OkCase & c : cases) {
		std::string pass, err;

		SCOPED_TRACE(c.name);
		write_file(c.content);
		ASSERT_EQ(run(pass_path, &pass, &err), 0);
		EXPECT_EQ(pass, c.pass);
		EXPECT_EQ(err, "");
	}
}

TEST_F(ReadpassFile, MoreThanOneLineOrTooLong)
{
	const std::string x(2047, 'x');
	// Even an empty second line is refused. The overlong contents start at 2048 bytes, one above
	// the longest accepted file.
	const std::string contents[] = {
		"abc\n\n",
		"abc\ndef",
		"abc\ndef\n",
		x + "\n",		// 2048 bytes: the line end does not fit
		std::string(2046, 'x') + "\r\n",
		x + "x",
		std::string(5000, 'x'),
	};
	const std::string msg =
	    "rp: line too long, or more than 1 line in " + pass_path + "\n";

	for (const std::string & c : contents) {
		std::string pass, err;

		SCOPED_TRACE(c.size());
		write_file(c);
		EXPECT_EQ(run(pass_path, &pass, &err), -1);
		EXPECT_EQ(err, msg);
	}
}

TEST_F(ReadpassFile, OpenAndReadFailuresCarryErrorText)
{
	std::string pass, err;
	const std::string missing = dir + "/missing";
	const std::string sub = dir + "/sub";

	errno = 0;
	EXPECT_EQ(run(missing, &pass, &err), -1);
	EXPECT_EQ(err, "rp: fopen(" + missing + "): " + strerror(ENOENT) +
	    "\n");
	// The error text has gone into the message by now, and errno is cleared after it.
	EXPECT_EQ(errno, 0);

	// A directory opens but cannot be read.
	ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
	EXPECT_EQ(run(sub, &pass, &err), -1);
	EXPECT_EQ(err, "rp: fread(" + sub + "): " + strerror(EISDIR) + "\n");
	EXPECT_EQ(errno, 0);
}

}
