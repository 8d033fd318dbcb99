#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "libhollin/alg/sha256.h"
#include "libhollin/cpusupport/cpusupport.h"
#include "libhollin/crypto/crypto_aes.h"
#include "libhollin/crypto/crypto_aes_portable.h"
#include "libhollin/crypto/crypto_aes_aesni.h"
#include "libhollin/crypto/crypto_aes_armv8.h"
#include "libhollin/crypto/crypto_aesctr.h"
#include "libhollin/crypto/crypto_aesctr_aesni_shani.h"
#include "libhollin/crypto/crypto_aesctr_armv8.h"
#include "tests/helpers/random_bytes.h"

namespace {

using bytes = std::vector<uint8_t>;

bool
have_kernel_units(void)
{

	return ((cpusupport_x86_aesni() && cpusupport_x86_ssse3() &&
	    cpusupport_x86_sse41() && cpusupport_x86_shani()) ||
	    (cpusupport_arm_aes() && cpusupport_arm_sha2()));
}

#if defined(__x86_64__) || defined(__aarch64__)
// The portable reference of one kernel call: the portable counter loop,
// and the portable compression block by block.
void
portable_ctr(const bytes & key, uint64_t nonce, uint64_t blockno,
    uint8_t * buf, size_t nblocks)
{
	struct crypto_aes_key * k =
	    crypto_aes_key_expand_portable(key.data(), key.size());

	ASSERT_NE(k, nullptr);
	crypto_aes_ctr_xor_portable(k, nonce, blockno, buf, buf, 4 * nblocks);
	crypto_aes_key_free_portable(k);
}

void
portable_compress(uint32_t state[8], const uint8_t * buf, size_t nblocks)
{

	for (size_t i = 0; i < nblocks; i++)
		SHA256_Transform_portable(state, &buf[64 * i]);
}

// The one-pass kernels against the portable steps they stand for: both key
// sizes, block counts around the encryption's lead-in and tail, a counter
// that wraps inside the call, an odd buffer address.
TEST(CtrShaKernel, MatchesPortableSteps)
{
	const uint64_t nonce = 0x0123456789abcdefULL;
	const uint64_t blocknos[] = {0, 0xfffffffffffffff9ULL};
	const size_t counts[] = {0, 1, 2, 3, 17};
	std::mt19937_64 rng(7);

	if (!have_kernel_units())
		GTEST_SKIP() << "processor lacks the AES or SHA-256 instructions";
	const crypto_aes_impl & K =
	    crypto_aes_impl_entry(CRYPTO_AES_IMPL_HARDWARE);

	for (size_t keylen : {16u, 32u}) {
		bytes key = random_bytes(rng, keylen);
		struct crypto_aes_key * kexp = K.expand(key.data(), keylen);
		size_t nr;
		const uint8_t * rkeys;

		ASSERT_NE(kexp, nullptr);
		rkeys = K.rkeys(kexp, &nr);
		EXPECT_EQ(nr, (keylen == 16) ? 10u : 14u);
		for (uint64_t blockno : blocknos) {
			for (size_t n : counts) {
				SCOPED_TRACE("key " + std::to_string(keylen) +
				    " blockno " + std::to_string(blockno) +
				    " blocks " + std::to_string(n));
				bytes data = random_bytes(rng, 64 * n + 1);
				uint32_t st0[8];

				for (auto & w : st0)
					w = static_cast<uint32_t>(rng());

				// Encryption: counter mode, then the hash of
				// the ciphertext.
				bytes got = data, want = data;
				uint32_t sgot[8], swant[8];

				memcpy(sgot, st0, sizeof(st0));
				memcpy(swant, st0, sizeof(st0));
				K.onepass_enc(rkeys, nr, nonce,
				    blockno, sgot, &got[1], n);
				portable_ctr(key, nonce, blockno, &want[1], n);
				portable_compress(swant, &want[1], n);
				EXPECT_EQ(got, want);
				EXPECT_EQ(memcmp(sgot, swant, 32), 0);

				// Decryption: the hash of the ciphertext, then
				// counter mode.
				got = data;
				want = data;
				memcpy(sgot, st0, sizeof(st0));
				memcpy(swant, st0, sizeof(st0));
				K.onepass_dec(rkeys, nr, nonce,
				    blockno, sgot, &got[1], n);
				portable_compress(swant, &want[1], n);
				portable_ctr(key, nonce, blockno, &want[1], n);
				EXPECT_EQ(got, want);
				EXPECT_EQ(memcmp(sgot, swant, 32), 0);
			}
		}
		K.key_free(kexp);
	}
}
#endif

// A stream and an HMAC brought to a given position by earlier data.
struct ctr_mac {
	struct crypto_aes_key * key;
	struct crypto_aesctr * ctr;
	libhollin_HMAC_SHA256_CTX hctx;

	ctr_mac(const bytes & aeskey, const bytes & mackey, size_t ctr_done,
	    const bytes & mac_done)
	{
		bytes skip(ctr_done);

		key = crypto_aes_key_expand(aeskey.data(), aeskey.size());
		ctr = (key != nullptr) ? crypto_aesctr_init(key, 5) : nullptr;
		EXPECT_NE(ctr, nullptr);
		crypto_aesctr_stream(ctr, skip.data(), skip.data(), ctr_done);
		libhollin_HMAC_SHA256_Init(&hctx, mackey.data(), mackey.size());
		libhollin_HMAC_SHA256_Update(&hctx, mac_done.data(),
		    mac_done.size());
	}
	~ctr_mac()
	{
		crypto_aesctr_free(ctr);
		crypto_aes_key_free(key);
	}
	ctr_mac(const ctr_mac &) = delete;
	ctr_mac & operator=(const ctr_mac &) = delete;

	// 33 further keystream bytes and the HMAC: where both ended up.
	bytes
	finish()
	{
		bytes tail(33 + 32);

		crypto_aesctr_stream(ctr, tail.data(), tail.data(), 33);
		libhollin_HMAC_SHA256_Final(&tail[33], &hctx);
		return (tail);
	}
};

struct combined_case {
	size_t ctr_done;		// keystream bytes used before
	size_t mac_done;		// bytes the HMAC absorbed before
	std::vector<size_t> pieces;	// lengths of the combined calls
};

// The combined calls give the bytes, the stream position and the HMAC of
// the two steps apart, from any starting position of either (aligned or
// not with the other) and for pieces shorter than, around and far beyond
// one hash block; by the path the process takes and by the steps-apart
// path run explicitly.
TEST(CtrShaCombined, SameAsStepsApart)
{
	const std::vector<combined_case> cases = {
		{0, 0, {0, 1, 63, 64, 65}},
		{0, 96, {65536, 65536, 1000}},		// as the container
		{0, 96, {31, 32, 33, 4096}},
		{16, 32, {200, 4113}},
		{5, 37, {300, 65536}},			// both off, 16 apart
		{5, 7, {1000, 127}},			// never aligned together
		{32, 0, {64, 128, 129}},
	};
	std::mt19937_64 rng(11);
	bytes aeskey = random_bytes(rng, 32);
	bytes mackey = random_bytes(rng, 32);

	for (int apart = 0; apart < 2; apart++) {
		for (const auto & c : cases) {
			bytes mac_done = random_bytes(rng, c.mac_done);

			for (int enc = 0; enc < 2; enc++) {
				SCOPED_TRACE("apart " +
				    std::to_string(apart) + " enc " +
				    std::to_string(enc) + " ctr " +
				    std::to_string(c.ctr_done) + " mac " +
				    std::to_string(c.mac_done));
				ctr_mac one(aeskey, mackey, c.ctr_done, mac_done);
				ctr_mac two(aeskey, mackey, c.ctr_done, mac_done);

				for (size_t len : c.pieces) {
					bytes data = random_bytes(rng, len);
					bytes got = data, want = data;

					if (apart) {
						ASSERT_EQ(
						    crypto_aesctr_stream_hmac_by(
						    CRYPTO_AESCTR_HMAC_APART,
						    one.ctr, &one.hctx,
						    got.data(), len, enc), 0);
					} else if (enc) {
						crypto_aesctr_stream_then_hmac(
						    one.ctr, &one.hctx,
						    got.data(), len);
					} else {
						crypto_aesctr_hmac_then_stream(
						    one.ctr, &one.hctx,
						    got.data(), len);
					}
					if (enc) {
						crypto_aesctr_stream(two.ctr,
						    want.data(), want.data(),
						    len);
						libhollin_HMAC_SHA256_Update(
						    &two.hctx, want.data(), len);
					} else {
						libhollin_HMAC_SHA256_Update(
						    &two.hctx, want.data(), len);
						crypto_aesctr_stream(two.ctr,
						    want.data(), want.data(),
						    len);
					}
					EXPECT_EQ(got, want) << "piece " << len;
				}
				EXPECT_EQ(one.finish(), two.finish());
			}
		}
	}
}

// Where the processor has AES-NI, the SHA extensions, SSSE3 and SSE4.1, a
// combined call takes the one-pass loop exactly when a whole hash block
// follows the lead and the keystream is on a block boundary there; the
// loop, run explicitly, gives what the steps apart give.
TEST(CtrShaCombined, OnePassPathWhereAligned)
{
	struct path_case {
		size_t ctr_done, mac_done, len;
		int path;
	};
	const path_case cases[] = {
		{0, 96, 65536, CRYPTO_AESCTR_HMAC_ONEPASS},	// as the container
		{0, 0, 64, CRYPTO_AESCTR_HMAC_ONEPASS},
		{5, 37, 1000, CRYPTO_AESCTR_HMAC_ONEPASS},	// both off, 16 apart
		{16, 32, 4113, CRYPTO_AESCTR_HMAC_ONEPASS},
		{0, 0, 63, CRYPTO_AESCTR_HMAC_APART},
		{0, 96, 95, CRYPTO_AESCTR_HMAC_APART},		// lead + 63
		{5, 7, 1000, CRYPTO_AESCTR_HMAC_APART},		// never aligned
		{8, 0, 65536, CRYPTO_AESCTR_HMAC_APART},
	};
	std::mt19937_64 rng(13);
	bytes aeskey = random_bytes(rng, 32);
	bytes mackey = random_bytes(rng, 32);

	if (!have_kernel_units())
		GTEST_SKIP() << "processor lacks the AES or SHA-256 instructions";
	for (const auto & c : cases) {
		bytes mac_done = random_bytes(rng, c.mac_done);

		for (int enc = 0; enc < 2; enc++) {
			SCOPED_TRACE("enc " + std::to_string(enc) + " ctr " +
			    std::to_string(c.ctr_done) + " mac " +
			    std::to_string(c.mac_done) + " len " +
			    std::to_string(c.len));
			ctr_mac one(aeskey, mackey, c.ctr_done, mac_done);
			ctr_mac two(aeskey, mackey, c.ctr_done, mac_done);
			bytes got = random_bytes(rng, c.len), want = got;

			ASSERT_EQ(crypto_aesctr_hmac_path(one.ctr, &one.hctx,
			    c.len), c.path);
			if (c.path == CRYPTO_AESCTR_HMAC_APART) {
				EXPECT_EQ(crypto_aesctr_stream_hmac_by(
				    CRYPTO_AESCTR_HMAC_ONEPASS, one.ctr,
				    &one.hctx, got.data(), c.len, enc), -1);
				EXPECT_EQ(got, want) << "refused call wrote";
				continue;
			}
			ASSERT_EQ(crypto_aesctr_stream_hmac_by(c.path, one.ctr,
			    &one.hctx, got.data(), c.len, enc), 0);
			ASSERT_EQ(crypto_aesctr_stream_hmac_by(
			    CRYPTO_AESCTR_HMAC_APART, two.ctr, &two.hctx,
			    want.data(), c.len, enc), 0);
			EXPECT_EQ(got, want);
			EXPECT_EQ(one.finish(), two.finish());
		}
	}
}

}
