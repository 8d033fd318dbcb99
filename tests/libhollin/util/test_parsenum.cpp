/*
 * Runs the signed, unsigned and floating-point range parsers over tables of strings and checks
 * both errno and the returned value. A table row holds the text, the bounds and the expected
 * outcome, and a loop turns each row into one call. Failing rows expect 0 back, so a number
 * returned along with an error is caught too. The last test presets errno to show that success
 * leaves it at 0.
 */
#include "libhollin/util/parsenum.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct signed_case {
	const char * s;
	intmax_t min, max;
	int err;
	intmax_t value;		// when err is 0
};

TEST(Parsenum, Signed)
{
	// Text that is not wholly a number gives EINVAL even if its digits also overflow, as in
	// 99999999999999999999x. Leading blanks are accepted, trailing ones are not.
	const std::vector<signed_case> cases = {
		{"16", 10, 40, 0, 16},
		{"0x10", 10, 40, 0, 16},
		{"0X10", 10, 40, 0, 16},
		{"020", 10, 40, 0, 16},
		{" \t16", 10, 40, 0, 16},
		{"+16", 10, 40, 0, 16},
		{"10", 10, 40, 0, 10},
		{"40", 10, 40, 0, 40},
		{"-3", -5, 5, 0, -3},
		{"9", 10, 40, ERANGE, 0},
		{"41", 10, 40, ERANGE, 0},
		{"-16", 10, 40, ERANGE, 0},
		{"99999999999999999999", INTMAX_MIN, INTMAX_MAX, ERANGE, 0},
		{"-99999999999999999999", INTMAX_MIN, INTMAX_MAX, ERANGE, 0},
		{"12x", 10, 40, EINVAL, 0},
		{"16 ", 10, 40, EINVAL, 0},
		{"099", 0, 100, EINVAL, 0},
		{"99999999999999999999x", INTMAX_MIN, INTMAX_MAX, EINVAL, 0},
		{"", 10, 40, EINVAL, 0},
		{" ", 10, 40, EINVAL, 0},
		{"x", 10, 40, EINVAL, 0},
		{"0x", 0, 40, EINVAL, 0},
	};

	for (const auto & c : cases) {
		intmax_t v;

		errno = 0;
		// With 0 as the last argument the prefix picks the base: 0x10 and 020 both give 16, and
		// 099 is EINVAL because 9 is no octal digit.
		v = parsenum_signed(c.s, c.min, c.max, 0);
		EXPECT_EQ(errno, c.err) << "'" << c.s << "'";
		EXPECT_EQ(v, c.value) << "'" << c.s << "'";
	}
}

struct unsigned_case {
	const char * s;
	// typemax limits the result in addition to max: with max at UINTMAX_MAX and typemax at
	// UINT32_MAX, 4294967295 passes and 4294967296 gives ERANGE.
	uintmax_t min, max, typemax;
	int err;
	uintmax_t value;	// when err is 0
};

TEST(Parsenum, Unsigned)
{
	const std::vector<unsigned_case> cases = {
		{"1", 1, 32, UINT32_MAX, 0, 1},
		{"32", 1, 32, UINT32_MAX, 0, 32},
		{"0x20", 1, 32, UINT32_MAX, 0, 32},
		{"017", 1, 32, UINT32_MAX, 0, 15},
		{"+8", 1, 32, UINT32_MAX, 0, 8},
		{"-0", 0, 32, UINT32_MAX, 0, 0},
		{"0", 1, 32, UINT32_MAX, ERANGE, 0},
		{"33", 1, 32, UINT32_MAX, ERANGE, 0},
		{"-1", 1, 32, UINT32_MAX, ERANGE, 0},
		{"-1", 0, UINTMAX_MAX, UINTMAX_MAX, ERANGE, 0},
		// Would wrap around to 1.
		{" -18446744073709551615", 1, 32, UINT32_MAX, ERANGE, 0},
		{"4294967295", 0, UINTMAX_MAX, UINT32_MAX, 0, UINT32_MAX},
		{"4294967296", 0, UINTMAX_MAX, UINT32_MAX, ERANGE, 0},
		{"18446744073709551616", 0, UINTMAX_MAX, UINTMAX_MAX, ERANGE,
		    0},
		{"8k", 1, 32, UINT32_MAX, EINVAL, 0},
		{"", 1, 32, UINT32_MAX, EINVAL, 0},
		{"-", 1, 32, UINT32_MAX, EINVAL, 0},
	};

	for (const auto & c : cases) {
		uintmax_t v;

		errno = 0;
		v = parsenum_unsigned(c.s, c.min, c.max, c.typemax, 0);
		EXPECT_EQ(errno, c.err) << "'" << c.s << "'";
		EXPECT_EQ(v, c.value) << "'" << c.s << "'";
	}
}

struct float_case {
	const char * s;
	double min, max;
	int err;
	double value;		// when err is 0
};

TEST(Parsenum, Float)
{
	// An infinity that is spelled out passes when max is INFINITY, but 1e999, which merely
	// overflows to it, gives ERANGE. So does nan, which compares false with both bounds.
	const std::vector<float_case> cases = {
		{"0", 0.0, 1.0, 0, 0.0},
		{"1", 0.0, 1.0, 0, 1.0},
		{"0.25", 0.0, 1.0, 0, 0.25},
		{" .5", 0.0, 1.0, 0, 0.5},
		{"5e-1", 0.0, 1.0, 0, 0.5},
		{"0x1p-2", 0.0, 1.0, 0, 0.25},
		{"inf", 0.0, INFINITY, 0, INFINITY},
		{"Infinity", 0.0, INFINITY, 0, INFINITY},
		{"1e300", 0.0, INFINITY, 0, 1e300},
		{"1.5", 0.0, 1.0, ERANGE, 0.0},
		{"-0.1", 0.0, 1.0, ERANGE, 0.0},
		{"inf", 0.0, 1.0, ERANGE, 0.0},
		{"-inf", 0.0, INFINITY, ERANGE, 0.0},
		{"nan", 0.0, INFINITY, ERANGE, 0.0},
		{"1e999", 0.0, INFINITY, ERANGE, 0.0},
		{"1e-400", 0.0, 1.0, ERANGE, 0.0},
		{"", 0.0, 1.0, EINVAL, 0.0},
		{"abc", 0.0, 1.0, EINVAL, 0.0},
		{"0.5s", 0.0, 1.0, EINVAL, 0.0},
		{"0.5 ", 0.0, 1.0, EINVAL, 0.0},
	};

	for (const auto & c : cases) {
		double v;

		errno = 0;
		v = parsenum_float(c.s, c.min, c.max);
		EXPECT_EQ(errno, c.err) << "'" << c.s << "'";
		EXPECT_EQ(v, c.value) << "'" << c.s << "'";
	}
}

// An errno left over from earlier calls is not taken for a failure.
TEST(Parsenum, StaleErrnoIsNotAFailure)
{

	errno = EINTR;
	EXPECT_EQ(parsenum_signed("12", 10, 40, 0), 12);
	EXPECT_EQ(errno, 0);
	errno = ERANGE;
	EXPECT_EQ(parsenum_unsigned("12", 1, 32, UINT32_MAX, 0), 12u);
	EXPECT_EQ(errno, 0);
	errno = EINVAL;
	EXPECT_EQ(parsenum_float("0.5", 0.0, 1.0), 0.5);
	EXPECT_EQ(errno, 0);
}

}
