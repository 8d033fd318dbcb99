#ifndef TESTS_HELPERS_RESULT_NAME_H
#define TESTS_HELPERS_RESULT_NAME_H

#include <ostream>

// A result code that gtest prints by name: EXPECT_EQ(rcode(f()), RESULT_OK)
// reports "RESULT_ERR_TOOBIG (9)" rather than a bare number.
struct rcode {
	int value;

	// Implicit, so that either side of a comparison may be an int.
	rcode(int v) : value(v) {}
	friend bool
	operator==(rcode a, rcode b)
	{
		return (a.value == b.value);
	}
};

// The name of result code v, or "unknown result" outside the enumeration.
const char * result_name(int v);

void PrintTo(rcode r, std::ostream * os);

#endif
