#ifndef LIBHOLLIN_UTIL_PARSENUM_H
#define LIBHOLLIN_UTIL_PARSENUM_H

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>

// Conversions of a whole string to a number within a range that report
// failure only through errno: the caller sets errno to 0, calls, and treats
// a non-zero errno as failure.  EINVAL: nothing was converted or something
// follows the number; ERANGE: the value is outside [min, max] or does not
// fit the conversion's type.  Leading white space and a sign are accepted as
// the C conversion functions accept them.  On failure the result is 0.

namespace parsenum_detail {

// Keeps an error the conversion itself set (its own ERANGE on overflow)
// unless the text was not a number at all.
inline int
conversion_error(const char * s, const char * end, int converr)
{

	if (end == s || *end != '\0')
		return (EINVAL);
	return (converr);
}

// Whether s, past leading white space, begins with a minus sign.
inline bool
negative(const char * s)
{

	while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
		s++;
	return (*s == '-');
}

}

// parsenum_signed(s, min, max, base): the value of s converted with
// strtoimax in base base (0: "0x" hexadecimal, leading "0" octal, else
// decimal), if it lies in [min, max].
inline intmax_t
parsenum_signed(const char * s, intmax_t min, intmax_t max, int base)
{
	char * end;
	intmax_t v;
	int e;

	errno = 0;
	v = strtoimax(s, &end, base);
	e = parsenum_detail::conversion_error(s, end, errno);
	if (e == 0 && (v < min || v > max))
		e = ERANGE;
	errno = e;
	return ((e == 0) ? v : 0);
}

// parsenum_unsigned(s, min, max, typemax, base): the value of s converted
// with strtoumax in base base, if it lies in [min, max] and does not exceed
// typemax, the largest value of the destination type.  A negative number
// other than zero is out of range (strtoumax would wrap it around).
inline uintmax_t
parsenum_unsigned(const char * s, uintmax_t min, uintmax_t max,
    uintmax_t typemax, int base)
{
	char * end;
	uintmax_t v;
	int e;

	errno = 0;
	v = strtoumax(s, &end, base);
	e = parsenum_detail::conversion_error(s, end, errno);
	if (e == 0 && (v < min || v > max || v > typemax ||
	    (v != 0 && parsenum_detail::negative(s))))
		e = ERANGE;
	errno = e;
	return ((e == 0) ? v : 0);
}

// parsenum_float(s, min, max): the value of s converted with strtod, if it
// lies in [min, max] (infinities included when the bounds are; NaN never).
inline double
parsenum_float(const char * s, double min, double max)
{
	char * end;
	double v;
	int e;

	errno = 0;
	v = strtod(s, &end);
	e = parsenum_detail::conversion_error(s, end, errno);
	if (e == 0 && !(v >= min && v <= max))
		e = ERANGE;
	errno = e;
	return ((e == 0) ? v : 0.0);
}

#endif
