// The key derivation's working areas B (the p blocks) and XY (the mixing
// scratch) hold passphrase-derived blocks and must be wiped before they are
// freed; the table V is left as it is.  A stand-in mixing core shows where
// the areas are and then hands over to the real core.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lib-platform/crypto/crypto_morvex_internal.h"
#include "lib/crypto/crypto_morvex_smix.h"
#include "lib/crypto/crypto_morvex_smix_sse2.h"
#include "libhollin/cpusupport/cpusupport.h"
#include "tests/helpers/wipe_observer.h"

namespace {

crypto_morvex_smix_t real_smix;
const wipe_observer * watching;

// Where each call of the core found its block and scratch, and how many
// wipes had been made by then.
struct smix_call {
	const uint8_t * B;
	const void * XY;
	size_t mark;
};
std::vector<smix_call> calls;

void
recording_smix(uint8_t * B, size_t r, uint64_t N, void * V, void * XY)
{

	calls.push_back({B, XY, watching->mark()});
	real_smix(B, r, N, V, XY);
}

TEST(Wipes, KeyDerivationWipesBlocksAndScratch)
{
	const uint8_t pw[] = "working areas";
	const uint8_t salt[] = "of the derivation";
	std::vector<crypto_morvex_smix_t> cores = {crypto_morvex_smix};
	const size_t r = 3, p = 5;

#if defined(__x86_64__)
	if (cpusupport_x86_sse2())
		cores.push_back(crypto_morvex_smix_sse2);
#endif
	for (crypto_morvex_smix_t core : cores) {
		std::vector<uint8_t> out(64);
		wipe_observer obs;
		int rc = -1;

		real_smix = core;
		watching = &obs;
		calls.clear();
		obs.run([&]() {
			rc = _crypto_morvex(pw, sizeof(pw), salt, sizeof(salt),
			    16, r, p, out.data(), out.size(), recording_smix);
		});
		ASSERT_EQ(rc, 0);
		ASSERT_EQ(calls.size(), p);

		// The blocks lie one after another in B; all of B and all of
		// XY are wiped after the last block was mixed.
		for (size_t i = 0; i < p; i++)
			EXPECT_EQ(calls[i].B, calls[0].B + 128 * r * i);
		EXPECT_TRUE(obs.wiped(calls[0].B, 128 * r * p,
		    calls.back().mark));
		EXPECT_TRUE(obs.wiped(calls[0].XY, 256 * r + 64,
		    calls.back().mark));
	}
}

}
