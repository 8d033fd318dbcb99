// Expanded AES keys of every implementation are wiped whole when freed, and
// the portable counter-mode loop and single block leave no keystream on
// their stack, whatever implementation this process chose for itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "libhollin/cpusupport/cpusupport.h"
#include "libhollin/crypto/crypto_aes.h"
#include "libhollin/crypto/crypto_aes_portable.h"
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
			a.ctr_xor(k, 5, 9, in.data(), out.data(),
			    in.size() / 16);
			a.key_free(k);
		});

		ASSERT_EQ(allocated.size(), 1u);
		EXPECT_TRUE(obs.wiped(allocated[0].first, allocated[0].second));
	}
}

TEST(Wipes, PortableKeystream)
{
	uint8_t key[32];
	std::vector<uint8_t> in(16 * 11, 0), out(in.size()), blk(16);
	struct crypto_aes_key * k;
	wipe_observer obs;

	for (size_t i = 0; i < sizeof(key); i++)
		key[i] = static_cast<uint8_t>(0x3c ^ (5 * i));
	ASSERT_NE(k = crypto_aes_key_expand_portable(key, sizeof(key)),
	    nullptr);

	// With a zero input the output is the keystream; its last round of
	// blocks was in the loop's scratch of four blocks, which the loop
	// wiped before anything else could see it.
	obs.run([&]() {
		crypto_aes_ctr_xor_portable(k, 5, 9, in.data(), out.data(),
		    in.size() / 16);
	});
	std::vector<uint8_t> last(out.end() - 48, out.end());
	// The scratch and the sliced state are 64 bytes each.
	EXPECT_EQ(obs.leftovers(last), "");
	EXPECT_EQ(obs.count(4 * 16, true), 2u);

	// A single block goes through the same scratch.
	obs.run([&]() {
		crypto_aes_encrypt_block_portable(in.data(), blk.data(), k);
	});
	EXPECT_EQ(obs.leftovers(blk), "");
	EXPECT_EQ(obs.count(4 * 16, true), 2u);
	crypto_aes_key_free_portable(k);
}

}
