#include "libhollin/util/warnp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/helpers/capture_stderr.h"

namespace {

std::string
enoent_text(void)
{

	return (strerror(ENOENT));
}

TEST(Warnp, MessageLayout)
{
	std::string text;

	warnp_setprogname("/usr/local/bin/tool");
	ASSERT_EQ(capture_stderr_begin(), 0);
	libhollin_warnx("plain %d", 7);
	errno = ENOENT;
	libhollin_warn("open %s", "f");
	errno = ENOENT;
	libhollin_warn(nullptr);
	libhollin_warnx(nullptr);
	text = capture_stderr_end();

	EXPECT_EQ(text, "tool: plain 7\n"
	    "tool: open f: " + enoent_text() + "\n"
	    "tool: " + enoent_text() + "\n"
	    "tool\n");
}

struct name_case {
	const char * argv0;
	const char * prefix;
};

TEST(Warnp, NameIsTheBaseName)
{
	const std::vector<name_case> cases = {
		{"tool", "tool: "},
		{"./bin/other", "other: "},
		{"/a/b/", ": "},
		{"", ": "},
	};

	for (const auto & c : cases) {
		warnp_setprogname(c.argv0);
		ASSERT_EQ(capture_stderr_begin(), 0);
		libhollin_warnx("m");
		EXPECT_EQ(capture_stderr_end(), std::string(c.prefix) + "m\n")
		    << c.argv0;
	}
}

// The two reporting conventions: with error text only when errno is set,
// and errno 0 after either.
TEST(Warnp, ConventionsClearErrno)
{
	std::string text;
	int after[4];

	warnp_setprogname("tool");
	ASSERT_EQ(capture_stderr_begin(), 0);
	errno = ENOENT;
	warnp_errno("a %s", "x");
	after[0] = errno;
	warnp_errno("a %s", "x");
	after[1] = errno;
	errno = ENOENT;
	warnp_plain("b");
	after[2] = errno;
	warnp_plain("b");
	after[3] = errno;
	text = capture_stderr_end();

	EXPECT_EQ(text, "tool: a x: " + enoent_text() + "\n"
	    "tool: a x\n"
	    "tool: b\n"
	    "tool: b\n");
	for (int e : after)
		EXPECT_EQ(e, 0);
}

// Messages before any name was set carry the name the system gave the
// process, as a program linking the library never sets one: run in a
// fresh process.
TEST(WarnpDeathTest, SystemNameBeforeSetprogname)
{

	std::string style = GTEST_FLAG_GET(death_test_style);

	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT({
		libhollin_warnx("early");
		exit(0);
	}, testing::ExitedWithCode(0), "^morvex_tests: early\n$");
	GTEST_FLAG_SET(death_test_style, style);
}

}
