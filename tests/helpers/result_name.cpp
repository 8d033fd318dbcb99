/*
 * Turns result codes into their constants' names for readable gtest failure messages.
 */
#include "tests/helpers/result_name.h"

#include "lib/morvexenc/morvexenc.h"

const char *
result_name(int v)
{

	// Each name spelled once, from the constant itself.
#define NAME(x) case x: return (#x)
	// The switch is on an int, so a code without a line here compiles quietly and prints as
	// unknown.
	switch (v) {
	NAME(RESULT_OK);
	NAME(RESULT_ERR_MEMLIMIT);
	NAME(RESULT_ERR_CLOCK);
	NAME(RESULT_ERR_KDF);
	NAME(RESULT_ERR_SALT);
	NAME(RESULT_ERR_CIPHER);
	NAME(RESULT_ERR_NOMEM);
	NAME(RESULT_ERR_INVALID);
	NAME(RESULT_ERR_VERSION);
	NAME(RESULT_ERR_TOOBIG);
	NAME(RESULT_ERR_TOOSLOW);
	NAME(RESULT_ERR_PASSPHRASE);
	NAME(RESULT_ERR_WRITE);
	NAME(RESULT_ERR_READ);
	NAME(RESULT_ERR_PARAMS);
	NAME(RESULT_ERR_MISUSE);
	}
#undef NAME
	return ("unknown result");
}

// Found by argument-dependent lookup, so it must stay in rcode's namespace.
void
PrintTo(rcode r, std::ostream * os)
{

	*os << result_name(r.value) << " (" << r.value << ")";
}
