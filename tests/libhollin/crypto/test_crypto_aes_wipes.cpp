// Expanded AES keys of every implementation are wiped whole when freed, and
// the portable counter-mode loop leaves no keystream on its stack, whatever
// implementation this process chose for itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "libhollin/cpusupport/cpusupport.h"
#include "libhollin/crypto/crypto_aes.h"
#include "libhollin/crypto/crypto_aesctr.h"
#include "tests/helpers/hooks.h"
#include "tests/helpers/wipe_observer.h"

namespace {

std::vector<std::pair<const void *, size_t>> allocated;

void *
recorded(size_t n, hooks_site)
{
	void * p = malloc(n);

	allocated.emplace_back(p, n);
	return (p);
}

TEST(Wipes, AesKeysAndPortableKeystream)
{
	uint8_t key[32];

	for (size_t i = 0; i < sizeof(key); i++)
		key[i] = static_cast<uint8_t>(0xc3 ^ (7 * i));

	for (int i = 0; i < CRYPTO_AES_NIMPL; i++) {
		if (!crypto_aes_impl_runs(i))
			continue;
		const crypto_aes_impl & a = crypto_aes_impl_entry(i);
		SCOPED_TRACE(a.name);
		std::vector<uint8_t> in(16 * 11, 0), out(in.size());
		wipe_observer obs;

		allocated.clear();
		hooks_scope hooks;
		hooks->alloc = recorded;
		obs.run([&]() {
			struct crypto_aes_key * k = a.expand(key, sizeof(key));

			ASSERT_NE(k, nullptr);
			crypto_aesctr_xor_blocks_portable(a.encrypt_block, k,
			    5, 9, in.data(), out.data(), in.size() / 16);
			a.key_free(k);
		});

		ASSERT_EQ(allocated.size(), 1u);
		EXPECT_TRUE(obs.wiped(allocated[0].first, allocated[0].second));

		// With a zero input the output is the keystream; its last
		// round of blocks was in the loop's scratch of eight blocks,
		// which the loop wiped before anything else could see it.
		std::vector<uint8_t> last(out.end() - 48, out.end());
		EXPECT_EQ(obs.leftovers(last), "");
		EXPECT_EQ(obs.count(8 * 16, true), 1u);
	}
}

}
