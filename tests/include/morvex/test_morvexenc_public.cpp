// The installed header must describe the library exactly: the same
// parameter record and the same result codes as the library's own header.

#include "include/morvex/morvexenc.h"

#include "tests/include/morvex/morvexenc_layout.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// Builds a layout record from the installed header and compares it, member by member, with the one
// morvexenc_layout_internal() builds from the library's header. Only plain numbers pass between
// the two translation units, so the clashing declarations never meet.
morvexenc_layout
morvexenc_layout_public(void)
{

	// The values are matched by position, and the offsets share one type, so a swapped pair would
	// still compile.
	return (morvexenc_layout{sizeof(morvexenc_params),
	    offsetof(morvexenc_params, maxmem),
	    offsetof(morvexenc_params, maxmemfrac),
	    offsetof(morvexenc_params, maxtime),
	    offsetof(morvexenc_params, logN), offsetof(morvexenc_params, r),
	    offsetof(morvexenc_params, p),
	    {RESULT_OK, RESULT_ERR_MEMLIMIT, RESULT_ERR_CLOCK, RESULT_ERR_KDF,
	    RESULT_ERR_SALT, RESULT_ERR_CIPHER, RESULT_ERR_NOMEM,
	    RESULT_ERR_INVALID, RESULT_ERR_VERSION, RESULT_ERR_TOOBIG,
	    RESULT_ERR_TOOSLOW, RESULT_ERR_PASSPHRASE, RESULT_ERR_WRITE,
	    RESULT_ERR_READ, RESULT_ERR_PARAMS}});
}

TEST(MorvexencPublicHeader, MatchesLibraryHeader)
{
	const morvexenc_layout pub = morvexenc_layout_public();
	const morvexenc_layout lib = morvexenc_layout_internal();

	EXPECT_EQ(pub.size, lib.size);
	EXPECT_EQ(pub.maxmem, lib.maxmem);
	EXPECT_EQ(pub.maxmemfrac, lib.maxmemfrac);
	EXPECT_EQ(pub.maxtime, lib.maxtime);
	EXPECT_EQ(pub.logN, lib.logN);
	EXPECT_EQ(pub.r, lib.r);
	EXPECT_EQ(pub.p, lib.p);
	for (int i = 0; i < 15; i++) {
		EXPECT_EQ(pub.results[i], lib.results[i]) << "code " << i;
		// Equality alone would pass if both headers were renumbered alike; this pins RESULT_OK to
		// 0 through RESULT_ERR_PARAMS to 14.
		EXPECT_EQ(pub.results[i], i) << "code " << i;
	}
}

}
