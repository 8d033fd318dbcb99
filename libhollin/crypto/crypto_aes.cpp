#include "libhollin/crypto/crypto_aes.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <iterator>

// OpenSSL 3 deprecates the low-level AES interface in favour of EVP, but
// its expanded-key object and single-block call are exactly what this
// module wraps (no context allocation, no per-block dispatch), so the
// warning is silenced for this file alone.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/aes.h>

#include "libhollin/alg/sha256.h"
#include "libhollin/cpusupport/cpusupport.h"
#include "libhollin/crypto/crypto_aes_aesni.h"
#include "libhollin/crypto/crypto_aes_armv8.h"
#include "libhollin/crypto/crypto_aesctr.h"
#include "libhollin/crypto/crypto_aesctr_aesni_shani.h"
#include "libhollin/crypto/crypto_aesctr_armv8.h"
#include "libhollin/util/hooks.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/memlock.h"

#if defined(__x86_64__)
const struct crypto_aes_aesni_code crypto_aes_aesni_code_real = {
	crypto_aes_ctr_xor_aesni,
	crypto_aesctr_aesni_shani_enc,
	crypto_aesctr_aesni_shani_dec,
};
#elif defined(__aarch64__)
const struct crypto_aes_aesni_code crypto_aes_aesni_code_real = {
	crypto_aes_ctr_xor_armv8,
	crypto_aesctr_armv8_enc,
	crypto_aesctr_armv8_dec,
};
#endif

namespace {

// Bits of the choice: AES-NI in use, and its one-pass loop with the SHA
// extensions allowed too, or the ARMv8 instructions in use.  0 is OpenSSL.
// Made at the first block operation and kept for the rest of the process,
// so every key object is used and freed by the implementation that made it.
constexpr int AESNI = 1;
constexpr int ONEPASS = 2;
constexpr int ARMV8 = 4;
cpusupport_choice aesnigood;

// This target's fast implementation: its key and block operations, the bit
// of the choice that means it and the warning that disables it.
#if defined(__x86_64__)
#define AES_FAST 1
constexpr auto fast_expand = crypto_aes_key_expand_aesni;
constexpr auto fast_block = crypto_aes_encrypt_block_aesni;
constexpr auto fast_free = crypto_aes_key_free_aesni;
constexpr auto fast_rkeys = crypto_aes_key_rkeys_aesni;
constexpr int FAST_BIT = AESNI;
constexpr const char * FAST_WARNING =
    "Disabling AESNI due to failed self-test";
#elif defined(__aarch64__)
#define AES_FAST 1
constexpr auto fast_expand = crypto_aes_key_expand_armv8;
constexpr auto fast_block = crypto_aes_encrypt_block_armv8;
constexpr auto fast_free = crypto_aes_key_free_armv8;
constexpr auto fast_rkeys = crypto_aes_key_rkeys_armv8;
constexpr int FAST_BIT = ARMV8;
constexpr const char * FAST_WARNING =
    "Disabling ARMv8 AES due to failed self-test";
#endif

#if defined(AES_FAST)
// Self-test lengths: counter-mode blocks (two rounds of the eight-block loop
// and a tail) and hash blocks for the one-pass loop.
constexpr size_t TEST_CTR_BLOCKS = 19;
constexpr size_t TEST_HASH_BLOCKS = 3;
constexpr uint64_t TEST_NONCE = 0x0123456789abcdefULL;

// Close enough to the end that the block counter wraps inside every test.
constexpr uint64_t TEST_BLOCKNO = UINT64_MAX - 5;

// The self-test's keys, expanded both ways.
struct testkeys {
	AES_KEY ref;
	void * fast;
};

void
fill(uint8_t * buf, size_t len, uint8_t mul, uint8_t add)
{

	for (size_t i = 0; i < len; i++)
		buf[i] = static_cast<uint8_t>(mul * i + add);
}

// One block, then the eight-block counter loop, against OpenSSL; 0 if equal.
int
test_blocks(const testkeys & k, const crypto_aes_aesni_code & code)
{
	uint8_t in[16 * TEST_CTR_BLOCKS];
	uint8_t cref[16 * TEST_CTR_BLOCKS];
	uint8_t cnew[16 * TEST_CTR_BLOCKS];
	int bad;

	fill(in, sizeof(in), 0xa7, 0x3c);
	AES_encrypt(in, cref, &k.ref);
	fast_block(in, cnew, k.fast);
	bad = memcmp(cref, cnew, 16);

	crypto_aesctr_xor_blocks_portable(crypto_aes_encrypt_block_portable,
	    &k.ref, TEST_NONCE, TEST_BLOCKNO, in, cref, TEST_CTR_BLOCKS);
	code.ctr_xor(k.fast, TEST_NONCE,
	    TEST_BLOCKNO, in, cnew, TEST_CTR_BLOCKS);
	bad |= memcmp(cref, cnew, sizeof(cref));
	return (bad != 0);
}

// Both one-pass loops against the portable counter mode and compression,
// run as separate steps; 0 if equal.
int
test_onepass(const testkeys & k, const crypto_aes_aesni_code & code)
{
	uint8_t ref[64 * TEST_HASH_BLOCKS];
	uint8_t got[64 * TEST_HASH_BLOCKS];
	uint32_t sref[8], sgot[8];
	const uint8_t * rkeys;
	size_t nr;
	int bad = 0;

	rkeys = fast_rkeys(k.fast, &nr);
	for (int enc = 0; enc < 2; enc++) {
		fill(ref, sizeof(ref), 0x3b, 0x11);
		memcpy(got, ref, sizeof(got));
		for (int i = 0; i < 8; i++)
			sref[i] = sgot[i] = 0x9e3779b9u * (i + 1);

		if (enc)
			crypto_aesctr_xor_blocks_portable(
			    crypto_aes_encrypt_block_portable, &k.ref,
			    TEST_NONCE, TEST_BLOCKNO, ref, ref,
			    4 * TEST_HASH_BLOCKS);
		for (size_t i = 0; i < TEST_HASH_BLOCKS; i++)
			SHA256_Transform_portable(sref, &ref[64 * i]);
		if (!enc)
			crypto_aesctr_xor_blocks_portable(
			    crypto_aes_encrypt_block_portable, &k.ref,
			    TEST_NONCE, TEST_BLOCKNO, ref, ref,
			    4 * TEST_HASH_BLOCKS);

		(enc ? code.onepass_enc : code.onepass_dec)(rkeys, nr,
		    TEST_NONCE, TEST_BLOCKNO, sgot, got, TEST_HASH_BLOCKS);
		bad |= memcmp(ref, got, sizeof(ref));
		bad |= memcmp(sref, sgot, sizeof(sref));
	}
	return (bad != 0);
}

// Runs every test due for one key length on code: 0 if all pass, -1 if any
// fails or the fast key cannot be allocated.
int
fasttest(size_t len, int onepass, const crypto_aes_aesni_code & code)
{
	uint8_t key[32];
	testkeys k;
	int rc;

	assert((len == 16) || (len == 32));

	// Any fixed inputs serve: the reference is OpenSSL's own output.
	fill(key, sizeof(key), 0x5b, 0x91);
	AES_set_encrypt_key(key, static_cast<int>(len * 8), &k.ref);
	if ((k.fast = fast_expand(key, len)) == nullptr) {
		insecure_memzero(&k.ref, sizeof(k.ref));
		return (-1);
	}
	rc = test_blocks(k, code);
	if ((rc == 0) && onepass)
		rc = test_onepass(k, code);
	fast_free(k.fast);
	insecure_memzero(&k.ref, sizeof(k.ref));
	return (rc ? -1 : 0);
}

#if defined(__x86_64__)
// The choice: AES-NI where the processor has it and code, the loops that
// bodies run through, gives OpenSSL's results.  The one-pass loop also
// needs the SHA extensions, SSSE3 and SSE4.1.
int
choose_aes_with(const crypto_aes_aesni_code & code)
{
	int onepass;

	if (!cpusupport_x86_aesni())
		return (0);
	onepass = cpusupport_x86_shani() && cpusupport_x86_ssse3() &&
	    cpusupport_x86_sse41();
	if (fasttest(16, onepass, code) || fasttest(32, onepass, code))
		return (cpusupport_selftest_failed(FAST_WARNING));
	return (onepass ? (AESNI | ONEPASS) : AESNI);
}
#else
// The ARMv8 instructions where the processor has them and they, with the
// loops of code, give OpenSSL's results.  The one-pass loop also needs the
// SHA-256 instructions.
int
choose_aes_with(const crypto_aes_aesni_code & code)
{
	int onepass;

	if (!cpusupport_arm_aes())
		return (0);
	onepass = cpusupport_arm_sha2();
	if (fasttest(16, onepass, code) || fasttest(32, onepass, code))
		return (cpusupport_selftest_failed(FAST_WARNING));
	return (onepass ? (ARMV8 | ONEPASS) : ARMV8);
}
#endif

int
choose_aes(void)
{

	return (choose_aes_with(crypto_aes_aesni_code_real));
}

inline int
useaesni(void)
{

	return (cpusupport_choose(aesnigood, choose_aes) & AESNI);
}

// Whether this process encrypts with the target's fast implementation.
inline int
usefast(void)
{

	return (cpusupport_choose(aesnigood, choose_aes) & FAST_BIT);
}
#else
// No fast code on this target: OpenSSL serves every key.
int
useaesni(void)
{

	return (0);
}
#endif

}

void *
crypto_aes_key_expand_portable(const uint8_t * key, size_t len)
{
	AES_KEY * kexp;

	assert((len == 16) || (len == 32));

	if ((kexp = static_cast<AES_KEY *>(
	    hooks_alloc(sizeof(AES_KEY), HOOKS_AES_KEY))) == nullptr)
		return (nullptr);
	memlock_hold(kexp, sizeof(AES_KEY));

	// Cannot fail for a valid key pointer and a 128- or 256-bit length.
	AES_set_encrypt_key(key, static_cast<int>(len * 8), kexp);
	return (kexp);
}

void
crypto_aes_encrypt_block_portable(const uint8_t * in, uint8_t * out,
    const void * key)
{

	AES_encrypt(in, out, static_cast<const AES_KEY *>(key));
}

void
crypto_aes_key_free_portable(void * key)
{

	if (key == nullptr)
		return;
	memlock_wipe_release(key, sizeof(AES_KEY));
	hooks_release(key, HOOKS_AES_KEY);
}

struct crypto_aes_key *
crypto_aes_key_expand(const uint8_t * key, size_t len)
{
	void * kexp;

	assert((len == 16) || (len == 32));

#if defined(AES_FAST)
	if (usefast())
		kexp = fast_expand(key, len);
	else
#endif
		kexp = crypto_aes_key_expand_portable(key, len);
	return (static_cast<struct crypto_aes_key *>(kexp));
}

void
crypto_aes_encrypt_block(const uint8_t * in, uint8_t * out,
    const struct crypto_aes_key * key)
{

#if defined(AES_FAST)
	if (usefast())
		fast_block(in, out, key);
	else
#endif
		crypto_aes_encrypt_block_portable(in, out, key);
}

void
crypto_aes_key_free(struct crypto_aes_key * key)
{

#if defined(AES_FAST)
	if (usefast())
		fast_free(key);
	else
#endif
		crypto_aes_key_free_portable(key);
}

namespace {

void
ctr_xor_portable(const void * key, uint64_t nonce, uint64_t blockno,
    const uint8_t * inbuf, uint8_t * outbuf, size_t nblocks)
{

	crypto_aesctr_xor_blocks_portable(crypto_aes_encrypt_block_portable,
	    key, nonce, blockno, inbuf, outbuf, nblocks);
}

int
always(void)
{

	return (1);
}

struct impl_entry {
	int (* runs)(void);		// may this processor run it
	crypto_aes_impl ops;
};

// Indexed by CRYPTO_AES_IMPL_*.
constexpr impl_entry impls[] = {
	{always, {"portable", crypto_aes_key_expand_portable,
	    crypto_aes_encrypt_block_portable, crypto_aes_key_free_portable,
	    ctr_xor_portable}},
#if defined(__x86_64__)
	{cpusupport_x86_aesni, {"aesni", crypto_aes_key_expand_aesni,
	    crypto_aes_encrypt_block_aesni, crypto_aes_key_free_aesni,
	    crypto_aes_ctr_xor_aesni}},
#else
	{nullptr, {"aesni", nullptr, nullptr, nullptr, nullptr}},
#endif
#if defined(__aarch64__)
	{cpusupport_arm_aes, {"armv8", crypto_aes_key_expand_armv8,
	    crypto_aes_encrypt_block_armv8, crypto_aes_key_free_armv8,
	    crypto_aes_ctr_xor_armv8}},
#else
	{nullptr, {"armv8", nullptr, nullptr, nullptr, nullptr}},
#endif
};
static_assert(std::size(impls) == CRYPTO_AES_NIMPL);

}

const struct crypto_aes_impl *
crypto_aes_impl_get(int impl)
{

	assert((impl >= 0) && (impl < CRYPTO_AES_NIMPL));
	if ((impls[impl].runs == nullptr) || !impls[impl].runs())
		return (nullptr);
	return (&impls[impl].ops);
}

int
crypto_aes_impl_chosen(void)
{

#if defined(__aarch64__)
	if (usefast())
		return (CRYPTO_AES_IMPL_ARMV8);
#endif
	return (useaesni() ? CRYPTO_AES_IMPL_AESNI : CRYPTO_AES_IMPL_PORTABLE);
}

#if defined(AES_FAST)
int
crypto_aes_rechoose(const struct crypto_aes_aesni_code & code)
{

	cpusupport_choice_set(aesnigood, choose_aes_with(code));
	return (crypto_aes_impl_chosen());
}
#endif

const void *
crypto_aes_key_aesni(const struct crypto_aes_key * key)
{

	return (useaesni() ? key : nullptr);
}

int
crypto_aes_aesni_onepass(void)
{

#if defined(AES_FAST)
	return ((cpusupport_choose(aesnigood, choose_aes) & ONEPASS) != 0);
#else
	return (0);
#endif
}

const void *
crypto_aes_key_armv8(const struct crypto_aes_key * key)
{

#if defined(__aarch64__)
	return (usefast() ? key : nullptr);
#else
	(void)key;
	return (nullptr);
#endif
}
