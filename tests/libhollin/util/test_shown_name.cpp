// The escaping of names in messages: which bytes, in what form, and the
// cut of a name whose escaped form would not fit.

#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "libhollin/util/shown_name.h"

namespace {

// Every byte but NUL alone: the controls and DEL as \ooo, the rest (the
// bytes of UTF-8 sequences included) as they are.
TEST(ShownName, EachByte)
{
	for (int c = 1; c < 256; c++) {
		const std::string name(1, static_cast<char>(c));
		struct shown_name_buf buf;
		char want[8];

		if (c < 0x20 || c == 0x7f)
			snprintf(want, sizeof(want), "\\%03o", c);
		else
			snprintf(want, sizeof(want), "%c", c);
		EXPECT_EQ(name_shown(name.c_str(), &buf), std::string(want))
		    << c;
	}
}

TEST(ShownName, Names)
{
	const struct {
		const char * name;
		const char * shown;
	} cases[] = {
		{"", ""},
		{"dir/file.txt", "dir/file.txt"},
		{"\xc3\xa9t\xc3\xa9 \xe2\x9c\x93",
		    "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93"},
		{"a\\033b", "a\\033b"},
		{"\033[31mred\033[0m", "\\033[31mred\\033[0m"},
		{"line\r\nnext\t", "line\\015\\012next\\011"},
		{"\x1f\x20\x7e\x7f\x80", "\\037 ~\\177\x80"},
	};

	for (const auto & k : cases) {
		struct shown_name_buf buf;
		EXPECT_EQ(std::string(name_shown(k.name, &buf)), k.shown)
		    << k.name;
	}
}

// A name without anything to escape is the name itself, whatever its
// length; errno survives for warnp_errno.
TEST(ShownName, PrintableNameIsPassedThrough)
{
	const std::string name(3 * SHOWN_NAME_MAX, 'x');
	struct shown_name_buf buf;

	errno = ENOENT;
	EXPECT_EQ(name_shown(name.c_str(), &buf), name.c_str());
	EXPECT_EQ(name_shown("a\033", &buf), std::string("a\\033"));
	EXPECT_EQ(errno, ENOENT);
}

// An escaped form longer than the room is cut after whole escapes, "..."
// at its end; one that just fits is whole.
TEST(ShownName, LongEscapedNameIsCut)
{
	const std::string fits(SHOWN_NAME_MAX / 4, '\033');
	const std::string over = fits + "\033";
	std::string want;
	struct shown_name_buf buf;

	for (size_t i = 0; i < fits.size(); i++)
		want += "\\033";
	// Compared as truth values: a failure would print 16 KiB otherwise.
	EXPECT_TRUE(name_shown(fits.c_str(), &buf) == want);
	EXPECT_TRUE(name_shown(over.c_str(), &buf) == want + "...");
	const std::string mixed = std::string(SHOWN_NAME_MAX - 2, 'y') +
	    "\033zz";
	EXPECT_TRUE(name_shown(mixed.c_str(), &buf) ==
	    std::string(SHOWN_NAME_MAX - 2, 'y') + "...");
}

}
