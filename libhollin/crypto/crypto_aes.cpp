#include "libhollin/crypto/crypto_aes.h"

#include <cassert>
#include <cstring>
#include <iterator>

#include "libhollin/alg/sha256.h"
#include "libhollin/cpusupport/cpusupport.h"
#include "libhollin/crypto/crypto_aes_aesni.h"
#include "libhollin/crypto/crypto_aes_armv8.h"
#include "libhollin/crypto/crypto_aes_portable.h"
#include "libhollin/crypto/crypto_aes_ppc64crypto.h"
#include "libhollin/crypto/crypto_aesctr.h"
#include "libhollin/crypto/crypto_aesctr_aesni_shani.h"
#include "libhollin/crypto/crypto_aesctr_armv8.h"
#include "libhollin/util/insecure_memzero.h"

namespace {

// The implementation that expands new keys: -1 undecided, else a
// CRYPTO_AES_IMPL_* index.  Made at the first expansion and kept for the
// rest of the process; a key remembers its own, so a test may make the
// choice again while keys live.
cpusupport_choice aes_choice;

#if defined(__x86_64__)
constexpr crypto_aes_impl aesni_entry = {"aesni", cpusupport_x86_aesni,
    "Disabling AESNI due to failed self-test", crypto_aes_key_expand_aesni,
    crypto_aes_encrypt_block_aesni, crypto_aes_key_free_aesni,
    crypto_aes_ctr_xor_aesni, SHA256_IMPL_SHANI, crypto_aes_key_rkeys_aesni,
    crypto_aesctr_aesni_shani_enc, crypto_aesctr_aesni_shani_dec};
#else
constexpr auto aesni_entry = cpusupport_absent<crypto_aes_impl>("aesni");
#endif

#if defined(__aarch64__)
constexpr crypto_aes_impl armv8_entry = {"armv8", cpusupport_arm_aes,
    "Disabling ARMv8 AES due to failed self-test",
    crypto_aes_key_expand_armv8, crypto_aes_encrypt_block_armv8,
    crypto_aes_key_free_armv8, crypto_aes_ctr_xor_armv8, SHA256_IMPL_ARMV8,
    crypto_aes_key_rkeys_armv8, crypto_aesctr_armv8_enc,
    crypto_aesctr_armv8_dec};
#elif defined(__arm__)
// The same code in 32-bit mode, without the one-pass loop (no SHA-256
// instructions are asked for here).
constexpr crypto_aes_impl armv8_entry = {"armv8", cpusupport_arm_aes,
    "Disabling ARMv8 AES due to failed self-test",
    crypto_aes_key_expand_armv8, crypto_aes_encrypt_block_armv8,
    crypto_aes_key_free_armv8, crypto_aes_ctr_xor_armv8, 0, nullptr, nullptr,
    nullptr};
#else
constexpr auto armv8_entry = cpusupport_absent<crypto_aes_impl>("armv8");
#endif

#if defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
constexpr crypto_aes_impl ppc64crypto_entry = {"ppc64crypto",
    cpusupport_ppc64_crypto, "Disabling POWER8 AES due to failed self-test",
    crypto_aes_key_expand_ppc64crypto, crypto_aes_encrypt_block_ppc64crypto,
    crypto_aes_key_free_ppc64crypto, crypto_aes_ctr_xor_ppc64crypto, 0,
    nullptr, nullptr, nullptr};
#else
constexpr auto ppc64crypto_entry =
    cpusupport_absent<crypto_aes_impl>("ppc64crypto");
#endif

// Indexed by CRYPTO_AES_IMPL_*.
constexpr crypto_aes_impl impls[] = {
	{"portable", cpusupport_always, nullptr,
	    crypto_aes_key_expand_portable, crypto_aes_encrypt_block_portable,
	    crypto_aes_key_free_portable, crypto_aes_ctr_xor_portable, 0, nullptr,
	    nullptr, nullptr},
	aesni_entry,
	armv8_entry,
	ppc64crypto_entry,
};
static_assert(std::size(impls) == CRYPTO_AES_NIMPL);

// Whether entry e has a one-pass loop that this processor can run.
int
onepass_runs(const crypto_aes_impl & e)
{

	return ((e.onepass_enc != nullptr) && SHA256_impl_runs(e.onepass_sha));
}

// Self-test lengths: counter-mode blocks (two rounds of the eight-block loop
// and a tail) and hash blocks for the one-pass loop.
constexpr size_t TEST_CTR_BLOCKS = 19;
constexpr size_t TEST_HASH_BLOCKS = 3;
constexpr uint64_t TEST_NONCE = 0x0123456789abcdefULL;

// Close enough to the end that the block counter wraps inside every test.
constexpr uint64_t TEST_BLOCKNO = UINT64_MAX - 5;

// The self-test's keys: the portable one on the stack, the candidate's own.
struct testkeys {
	crypto_aes_key_portable ref;
	struct crypto_aes_key * fast;
};

void
fill(uint8_t * buf, size_t len, uint8_t mul, uint8_t add)
{

	for (size_t i = 0; i < len; i++)
		buf[i] = static_cast<uint8_t>(mul * i + add);
}

// One block, then the counter loop, against the portable code; 0 if equal.
int
test_blocks(const testkeys & k, const crypto_aes_impl & e)
{
	uint8_t in[16 * TEST_CTR_BLOCKS];
	uint8_t cref[16 * TEST_CTR_BLOCKS];
	uint8_t cnew[16 * TEST_CTR_BLOCKS];
	int bad;

	fill(in, sizeof(in), 0xa7, 0x3c);
	crypto_aes_encrypt_block_portable(in, cref, &k.ref.head);
	e.encrypt_block(in, cnew, k.fast);
	bad = memcmp(cref, cnew, 16);

	crypto_aes_ctr_xor_portable(&k.ref.head, TEST_NONCE, TEST_BLOCKNO, in,
	    cref, TEST_CTR_BLOCKS);
	e.ctr_xor(k.fast, TEST_NONCE, TEST_BLOCKNO, in, cnew, TEST_CTR_BLOCKS);
	bad |= memcmp(cref, cnew, sizeof(cref));
	return (bad != 0);
}

// Both one-pass loops against the portable counter mode and compression,
// run as separate steps; 0 if equal.
int
test_onepass(const testkeys & k, const crypto_aes_impl & e)
{
	uint8_t ref[64 * TEST_HASH_BLOCKS];
	uint8_t got[64 * TEST_HASH_BLOCKS];
	uint32_t sref[8], sgot[8];
	const uint8_t * rkeys;
	size_t nr;
	int bad = 0;

	rkeys = e.rkeys(k.fast, &nr);
	for (int enc = 0; enc < 2; enc++) {
		fill(ref, sizeof(ref), 0x3b, 0x11);
		memcpy(got, ref, sizeof(got));
		for (int i = 0; i < 8; i++)
			sref[i] = sgot[i] = 0x9e3779b9u * (i + 1);

		if (enc)
			crypto_aes_ctr_xor_portable(&k.ref.head, TEST_NONCE,
			    TEST_BLOCKNO, ref, ref, 4 * TEST_HASH_BLOCKS);
		for (size_t i = 0; i < TEST_HASH_BLOCKS; i++)
			SHA256_Transform_portable(sref, &ref[64 * i]);
		if (!enc)
			crypto_aes_ctr_xor_portable(&k.ref.head, TEST_NONCE,
			    TEST_BLOCKNO, ref, ref, 4 * TEST_HASH_BLOCKS);

		(enc ? e.onepass_enc : e.onepass_dec)(rkeys, nr, TEST_NONCE,
		    TEST_BLOCKNO, sgot, got, TEST_HASH_BLOCKS);
		bad |= memcmp(ref, got, sizeof(ref));
		bad |= memcmp(sref, sgot, sizeof(sref));
	}
	return (bad != 0);
}

// Runs every test due for one key length on e: 0 if all pass, -1 if any
// fails or e's key cannot be allocated.
int
test_keylen(size_t len, const crypto_aes_impl & e)
{
	uint8_t key[32];
	testkeys k;
	int rc;

	assert((len == 16) || (len == 32));

	// Any fixed inputs serve: the reference is the portable code's output.
	fill(key, sizeof(key), 0x5b, 0x91);
	crypto_aes_key_init_portable(&k.ref, key, len);
	if ((k.fast = e.expand(key, len)) == nullptr) {
		insecure_memzero(&k.ref, sizeof(k.ref));
		return (-1);
	}
	rc = test_blocks(k, e);
	if ((rc == 0) && onepass_runs(e))
		rc = test_onepass(k, e);
	e.key_free(k.fast);
	insecure_memzero(&k.ref, sizeof(k.ref));
	return (rc ? -1 : 0);
}

// The self-test of a hardware entry: the loops that bodies run through
// must give the portable code's results with both key lengths; the one-pass loop is
// tested where it can run.
int
selftest(const crypto_aes_impl & e)
{

	return (test_keylen(16, e) || test_keylen(32, e));
}

int
decide(void)
{

	return (cpusupport_decide(impls, selftest));
}

inline int
chosen(void)
{

	return (cpusupport_choose(aes_choice, decide));
}

}

struct crypto_aes_key *
crypto_aes_key_expand_with(int impl, const uint8_t * key, size_t len)
{

	assert((len == 16) || (len == 32));
	return (cpusupport_impl(impls, impl).expand(key, len));
}

struct crypto_aes_key *
crypto_aes_key_expand(const uint8_t * key, size_t len)
{

	return (crypto_aes_key_expand_with(chosen(), key, len));
}

const struct crypto_aes_impl &
crypto_aes_key_impl(const struct crypto_aes_key * key)
{

	return (cpusupport_impl(impls, key->impl));
}

void
crypto_aes_encrypt_block(const uint8_t * in, uint8_t * out,
    const struct crypto_aes_key * key)
{

	impls[key->impl].encrypt_block(in, out, key);
}

void
crypto_aes_key_free(struct crypto_aes_key * key)
{

	if (key == nullptr)
		return;
	impls[key->impl].key_free(key);
}

int
crypto_aes_impl_chosen(void)
{

	return (chosen());
}

int
crypto_aes_impl_runs(int impl)
{

	return (cpusupport_impl(impls, impl).runs());
}

const struct crypto_aes_impl &
crypto_aes_impl_entry(int impl)
{

	return (cpusupport_impl(impls, impl));
}

int
crypto_aes_hardware_onepass(void)
{

	return (onepass_runs(impls[chosen()]));
}

int
crypto_aes_rechoose(int impl, const struct crypto_aes_impl & stand_in)
{

	cpusupport_choice_set(aes_choice, -1);
	cpusupport_choice_set(aes_choice,
	    cpusupport_decide(impls, selftest, impl, &stand_in));
	return (chosen());
}
