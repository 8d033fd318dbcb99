#include "libhollin/util/humansize.h"

#include <cstdio>
#include <cstring>

#include "libhollin/util/asprintf.h"
#include "libhollin/util/warnp.h"

namespace {

// Prefix letters for powers of 1000, indexed by the power.
constexpr char prefixes[] = " kMGTPE";

// Where the parse stands: what may still follow.
enum parse_state {
	STATE_START,		// nothing read yet: a digit must come
	STATE_DIGITS,		// in the number
	STATE_BLANK,		// after the one blank
	STATE_PREFIX,		// after the prefix letter
	STATE_UNIT,		// after "B": nothing may follow
	STATE_FAIL
};

// The power of 1000 that prefix letter c stands for, or -1.
int
prefix_power(char c)
{
	const char * p;

	if (c == ' ' || c == '\0' || (p = strchr(prefixes, c)) == nullptr)
		return (-1);
	return (static_cast<int>(p - prefixes));
}

// Adds the digit c to *size; fails on overflow.
enum parse_state
add_digit(uint64_t * size, char c)
{
	uint64_t d = static_cast<uint64_t>(c - '0');

	if (*size > (UINT64_MAX - d) / 10)
		return (STATE_FAIL);
	*size = *size * 10 + d;
	return (STATE_DIGITS);
}

enum parse_state
step(enum parse_state state, char c, uint64_t * size, int * power)
{
	int pw;

	if (c >= '0' && c <= '9') {
		if (state == STATE_START || state == STATE_DIGITS)
			return (add_digit(size, c));
		return (STATE_FAIL);
	}
	if (state == STATE_START)
		return (STATE_FAIL);
	if (c == ' ')
		return ((state == STATE_DIGITS) ? STATE_BLANK : STATE_FAIL);
	if ((pw = prefix_power(c)) >= 0) {
		if (state != STATE_DIGITS && state != STATE_BLANK)
			return (STATE_FAIL);
		*power = pw;
		return (STATE_PREFIX);
	}
	if (c == 'B')
		return ((state == STATE_UNIT) ? STATE_FAIL : STATE_UNIT);
	return (STATE_FAIL);
}

}

char *
humansize(uint64_t size)
{
	char * s;
	uint64_t v;
	int shift;
	int rc;

	if (size < 1000) {
		rc = libhollin_asprintf(&s, "%d B", static_cast<int>(size));
	} else {
		// Tenths of the unit, truncated at every step.
		v = size / 100;
		for (shift = 1; v >= 10000; shift++)
			v /= 1000;
		if (v < 100)
			rc = libhollin_asprintf(&s, "%d.%d %cB",
			    static_cast<int>(v / 10), static_cast<int>(v % 10),
			    prefixes[shift]);
		else
			rc = libhollin_asprintf(&s, "%d %cB",
			    static_cast<int>(v / 10), prefixes[shift]);
	}
	if (rc == -1) {
		warnp_errno("asprintf");
		return (nullptr);
	}
	return (s);
}

int
humansize_parse(const char * s, uint64_t * size)
{
	enum parse_state state = STATE_START;
	int power = 0;

	*size = 0;
	for (; *s != '\0' && state != STATE_FAIL; s++)
		state = step(state, *s, size, &power);
	if (state == STATE_FAIL || state == STATE_START)
		return (-1);

	for (; power > 0; power--) {
		if (*size > UINT64_MAX / 1000)
			return (-1);
		*size *= 1000;
	}
	return (0);
}
