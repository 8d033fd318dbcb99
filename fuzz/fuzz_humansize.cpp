// humansize_parse on arbitrary text, against a direct reading of the form
// it accepts (digits, one optional blank, one optional prefix letter, one
// optional "B"); and humansize on the first eight bytes taken as a count,
// whose text must parse back (when it has no decimal point) to the count
// truncated to its unit, and otherwise spell it to one decimal place.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "libhollin/util/humansize.h"
#include "libhollin/util/sysendian.h"

namespace {

typedef unsigned __int128 u128;

constexpr u128 U64MAX = UINT64_MAX;

// 1000^k for the prefix letter c, or 0 if c is not one.
u128
prefix_value(char c)
{
	const char * letters = "kMGTPE";
	const char * p;
	u128 v = 1;

	if ((c == '\0') || ((p = strchr(letters, c)) == nullptr))
		return (0);
	for (const char * q = letters; q <= p; q++)
		v *= 1000;
	return (v);
}

// The value s stands for; false if s is not of the form or overflows.
bool
reference_parse(const char * s, uint64_t * size)
{
	u128 v = 0;
	u128 mult = 1;
	size_t i = 0;

	if ((s[0] < '0') || (s[0] > '9'))
		return (false);
	for (; (s[i] >= '0') && (s[i] <= '9'); i++) {
		v = v * 10 + static_cast<unsigned>(s[i] - '0');
		if (v > U64MAX)
			return (false);
	}
	if (s[i] == ' ')
		i++;
	if (prefix_value(s[i]) != 0)
		mult = prefix_value(s[i++]);
	if (s[i] == 'B')
		i++;
	if ((s[i] != '\0') || (v * mult > U64MAX))
		return (false);
	*size = static_cast<uint64_t>(v * mult);
	return (true);
}

void
check_parse(const char * s)
{
	uint64_t ref = 0;
	uint64_t got = 0;
	bool ok = reference_parse(s, &ref);
	int rc = humansize_parse(s, &got);

	if (rc != (ok ? 0 : -1))
		fuzz::fail("parse accepts what it should not, or refuses", rc);
	if (ok && (got != ref))
		fuzz::fail("parse gives the wrong value", rc);
}

// The text of x: "x B" below 1000; otherwise "d XB" or "d.t XB" with x in
// [d, d + 1) units, or in [d.t, d.t + 0.1) units.
void
check_format(uint64_t x)
{
	char * text;
	std::string t;
	size_t dot;
	uint64_t y;
	u128 unit;
	u128 tenths;

	if ((text = humansize(x)) == nullptr)
		fuzz::fail("humansize failed", 0);
	t = text;
	free(text);
	if (x < 1000) {
		if (t != std::to_string(x) + " B")
			fuzz::fail("small count misprinted", 0);
		return;
	}
	if ((t.size() < 4) || (t.compare(t.size() - 1, 1, "B") != 0) ||
	    ((unit = prefix_value(t[t.size() - 2])) == 0))
		fuzz::fail("unit missing", 0);
	if ((dot = t.find('.')) == std::string::npos) {
		if (humansize_parse(t.c_str(), &y) != 0)
			fuzz::fail("whole-unit text does not parse", 0);
		if (!((y <= x) && (x - y < unit)) || (y / unit < 10))
			fuzz::fail("whole-unit text is not the truncation", 0);
		return;
	}
	if (humansize_parse(t.c_str(), &y) == 0)
		fuzz::fail("decimal text parses", 0);
	// "d.t XB" is d.t units, counted here in tenths of the unit; as a
	// number "dt XB" could exceed 64 bits.
	t.erase(dot, 1);
	if ((t.size() < 5) || (t.find(' ') != 2) || (t[0] < '1') ||
	    (t[0] > '9') || (t[1] < '0') || (t[1] > '9'))
		fuzz::fail("decimal text malformed", 0);
	tenths = static_cast<unsigned>((t[0] - '0') * 10 + (t[1] - '0'));
	if (!((tenths * unit <= u128(x) * 10) &&
	    (u128(x) * 10 < (tenths + 1) * unit)))
		fuzz::fail("decimal text is not the truncation", 0);
}

}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
	// The text ends at the first NUL, as a C string would.
	std::string s(reinterpret_cast<const char *>(data), size);

	check_parse(s.c_str());
	if (size >= 8)
		check_format(libhollin_le64dec(data));
	return (0);
}
