/*
 * Checks size conversion both ways from tables: humansize turns a number into a string that the
 * caller frees, and humansize_parse turns text into a number or returns -1. The rows sit where a
 * prefix changes, where 64 bits run out and where a spelling is just off.
 */
#include "libhollin/util/humansize.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct format_case {
	uint64_t size;
	const char * text;
};

TEST(Humansize, FormatsTruncatingToOneDecimalBelowTen)
{
	// Digits are cut, not rounded: 1999 gives 1.9 kB, and 999999 stays at 999 kB instead of
	// becoming 1.0 MB.
	const std::vector<format_case> cases = {
		{0, "0 B"},
		{999, "999 B"},
		{1000, "1.0 kB"},
		{1999, "1.9 kB"},
		{9999, "9.9 kB"},
		{10000, "10 kB"},
		{99999, "99 kB"},
		{999999, "999 kB"},
		{1000000, "1.0 MB"},
		{1048576, "1.0 MB"},
		{9999999, "9.9 MB"},
		{123456789012, "123 GB"},
		{1000000000000, "1.0 TB"},
		{999999999999999, "999 TB"},
		{1000000000000000000, "1.0 EB"},
		{UINT64_MAX, "18 EB"},
	};

	for (const auto & c : cases) {
		char * s = humansize(c.size);

		ASSERT_NE(s, nullptr);
		EXPECT_STREQ(s, c.text) << c.size;
		free(s);
	}
}

struct parse_case {
	const char * text;
	int rc;
	uint64_t size;		// when rc is 0
};

TEST(Humansize, ParsesDigitsBlankPrefixUnit)
{
	// 18E fits because 18 * 10^18 is below UINT64_MAX, about 18.4 * 10^18; 19E overflows and is
	// refused.
	const std::vector<parse_case> cases = {
		{"0", 0, 0},
		{"1000", 0, 1000},
		{"1kB", 0, 1000},
		{"1 kB", 0, 1000},
		{"1 k", 0, 1000},
		{"1k", 0, 1000},
		{"1B", 0, 1},
		{"1 B", 0, 1},
		{"1 ", 0, 1},
		{"256M", 0, 256000000},
		{"1GB", 0, 1000000000},
		{"1 GB", 0, 1000000000},
		{"7T", 0, 7000000000000},
		{"3PB", 0, 3000000000000000},
		{"18E", 0, 18000000000000000000u},
		{"18446744073709551615", 0, UINT64_MAX},
		{"00042", 0, 42},
		{"19E", -1, 0},
		{"18446744073709551616", -1, 0},
		{"18446744073709551615k", -1, 0},
		{"", -1, 0},
		{" ", -1, 0},
		{"k", -1, 0},
		{"B", -1, 0},
		{" 1", -1, 0},
		{"+1", -1, 0},
		{"-1", -1, 0},
		{"1K", -1, 0},
		{"1 KB", -1, 0},
		{"1kb", -1, 0},
		{"1m", -1, 0},
		{"1MiB", -1, 0},
		{"1  kB", -1, 0},
		{"1 kB ", -1, 0},
		{"1k B", -1, 0},
		{"1kk", -1, 0},
		{"1BB", -1, 0},
		{"1Bk", -1, 0},
		{"1 2", -1, 0},
		{"1k2", -1, 0},
		{"1.5k", -1, 0},
		{"1\tk", -1, 0},
	};

	for (const auto & c : cases) {
		// No row expects 12345, so a success that stores nothing is caught.
		uint64_t size = 12345;

		EXPECT_EQ(humansize_parse(c.text, &size), c.rc)
		    << "'" << c.text << "'";
		if (c.rc == 0) {
			EXPECT_EQ(size, c.size) << "'" << c.text << "'";
		}
	}
}

}
