#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "libhollin/alg/sha256.h"
#include "libhollin/cpusupport/cpusupport.h"
#include "libhollin/crypto/crypto_aes.h"
#include "libhollin/crypto/crypto_aes_portable.h"
#include "libhollin/crypto/crypto_aes_aesni.h"
#include "libhollin/crypto/crypto_aes_armv8.h"
#include "libhollin/crypto/crypto_aes_ppc64crypto.h"
#include "libhollin/crypto/crypto_aesctr_aesni_shani.h"
#include "tests/helpers/cpuid_model.h"
#include "tests/helpers/hooks.h"
#include "tests/helpers/random_bytes.h"
#include "tests/helpers/vectors.h"
#include "tests/helpers/wipe_observer.h"

namespace {

using bytes = std::vector<uint8_t>;

// One implementation of the block cipher, reached explicitly.
struct aes_impl {
	const char * name;
	struct crypto_aes_key * (* expand)(const uint8_t *, size_t);
	void (* encrypt)(const uint8_t *, uint8_t *,
	    const struct crypto_aes_key *);
	void (* release)(struct crypto_aes_key *);
};

// The dispatcher, then every implementation this processor can run,
// whatever the dispatcher chose.
std::vector<aes_impl>
implementations()
{
	std::vector<aes_impl> v = {
		{"dispatch", crypto_aes_key_expand, crypto_aes_encrypt_block,
		    crypto_aes_key_free},
	};

	for (int i = 0; i < CRYPTO_AES_NIMPL; i++) {
		const struct crypto_aes_impl & im = crypto_aes_impl_entry(i);

		if (crypto_aes_impl_runs(i))
			v.push_back({im.name, im.expand, im.encrypt_block,
			    im.key_free});
	}
	return (v);
}

// Encrypt each 16-byte block of pt (ECB).
bytes
encrypt_blocks(const aes_impl & impl, const bytes & key, const bytes & pt)
{
	bytes ct(pt.size());
	struct crypto_aes_key * k;

	if ((k = impl.expand(key.data(), key.size())) == nullptr) {
		ADD_FAILURE() << impl.name << ": key expansion failed";
		return (ct);
	}
	for (size_t i = 0; i + 16 <= pt.size(); i += 16)
		impl.encrypt(&pt[i], &ct[i], k);
	impl.release(k);
	return (ct);
}

// OpenSSL's EVP interface as an independent reference.
bytes
evp_ecb(const bytes & key, const bytes & pt)
{
	EVP_CIPHER_CTX * ctx = EVP_CIPHER_CTX_new();
	bytes ct(pt.size() + 16);
	int n = 0;

	EXPECT_NE(ctx, nullptr);
	EXPECT_EQ(EVP_EncryptInit_ex(ctx, (key.size() == 16) ?
	    EVP_aes_128_ecb() : EVP_aes_256_ecb(), nullptr, key.data(),
	    nullptr), 1);
	EVP_CIPHER_CTX_set_padding(ctx, 0);
	EXPECT_EQ(EVP_EncryptUpdate(ctx, ct.data(), &n, pt.data(),
	    static_cast<int>(pt.size())), 1);
	EVP_CIPHER_CTX_free(ctx);
	ct.resize(static_cast<size_t>(n));
	return (ct);
}

TEST(CryptoAes, KnownAnswersEveryImplementation)
{
	for (const char * file : {"aes_fips197.txt", "aes_sp800_38a_ecb.txt"}) {
		vector_file vf;
		std::string err;

		ASSERT_TRUE(vector_file_load(file, &vf, &err)) << err;
		ASSERT_FALSE(vf.records.empty()) << file;
		for (auto & rec : vf.records) {
			bytes key = rec.bytes("key");
			bytes pt = rec.bytes("plaintext");
			bytes ct = rec.bytes("ciphertext");

			ASSERT_EQ(pt.size() % 16, 0u);
			for (const auto & impl : implementations())
				EXPECT_EQ(encrypt_blocks(impl, key, pt), ct)
				    << file << " line " << rec.line << ": "
				    << impl.name;
		}
		EXPECT_EQ(vector_file_unused(vf), "") << file;
	}
}

TEST(CryptoAes, ImplementationsAgreeOnRandomKeys)
{
	std::mt19937_64 rng(0x6165736e69);

	for (size_t len : {16, 32}) {
		for (int trial = 0; trial < 200; trial++) {
			bytes key = random_bytes(rng, len);
			bytes pt = random_bytes(rng, 16 * 5);
			bytes ref = evp_ecb(key, pt);

			for (const auto & impl : implementations())
				ASSERT_EQ(encrypt_blocks(impl, key, pt), ref)
				    << impl.name << " key " <<
				    hex_encode(key.data(), key.size());
		}
	}
}

TEST(CryptoAes, InPlaceBlock)
{
	const bytes key(32, 0x42);
	bytes blk(16, 0x17);
	const bytes ref = evp_ecb(key, blk);

	for (const auto & impl : implementations()) {
		struct crypto_aes_key * k = impl.expand(key.data(), key.size());

		ASSERT_NE(k, nullptr) << impl.name;
		blk.assign(16, 0x17);
		impl.encrypt(blk.data(), blk.data(), k);
		EXPECT_EQ(blk, ref) << impl.name;
		impl.release(k);
	}
}

// The dispatcher uses AES-NI, the ARMv8 or the POWER8 instructions exactly
// when the processor has them (the self-test must pass on any processor
// that has them).
TEST(CryptoAes, DispatcherChoiceFollowsProcessor)
{
	const uint8_t key[16] = {1};
	struct crypto_aes_key * k = crypto_aes_key_expand(key, sizeof(key));

	ASSERT_NE(k, nullptr);
	EXPECT_EQ(k->impl == CRYPTO_AES_IMPL_AESNI,
	    cpusupport_x86_aesni() != 0);
	EXPECT_EQ(k->impl == CRYPTO_AES_IMPL_ARMV8, cpusupport_arm_aes() != 0);
	EXPECT_EQ(k->impl == CRYPTO_AES_IMPL_PPC64CRYPTO,
	    cpusupport_ppc64_crypto() != 0);
	crypto_aes_key_free(k);
	EXPECT_EQ(crypto_aes_impl_chosen(), cpusupport_x86_aesni() ?
	    CRYPTO_AES_IMPL_AESNI : cpusupport_arm_aes() ?
	    CRYPTO_AES_IMPL_ARMV8 : cpusupport_ppc64_crypto() ?
	    CRYPTO_AES_IMPL_PPC64CRYPTO : CRYPTO_AES_IMPL_PORTABLE);
	EXPECT_EQ(crypto_aes_impl_runs(CRYPTO_AES_IMPL_PORTABLE), 1);
	EXPECT_EQ(crypto_aes_impl_runs(CRYPTO_AES_IMPL_AESNI),
	    cpusupport_x86_aesni() != 0);
	EXPECT_EQ(crypto_aes_impl_runs(CRYPTO_AES_IMPL_ARMV8),
	    cpusupport_arm_aes() != 0);
	EXPECT_EQ(crypto_aes_impl_runs(CRYPTO_AES_IMPL_PPC64CRYPTO),
	    cpusupport_ppc64_crypto() != 0);
}

TEST(CryptoAes, AllocationFailureGivesNull)
{
	const uint8_t key[32] = {0};
	// Let the implementation choice happen with a working allocator.
	crypto_aes_key_free(crypto_aes_key_expand(key, 32));

	hooks_scope hooks;
	hooks->alloc = failing_alloc;
	EXPECT_EQ(crypto_aes_key_expand(key, 16), nullptr);
	EXPECT_EQ(crypto_aes_key_expand(key, 32), nullptr);
	EXPECT_EQ(crypto_aes_key_expand_portable(key, 32), nullptr);
#if defined(__x86_64__)
	if (cpusupport_x86_aesni()) {
		EXPECT_EQ(crypto_aes_key_expand_aesni(key, 32), nullptr);
	}
#elif defined(__aarch64__) || defined(__arm__)
	if (cpusupport_arm_aes()) {
		EXPECT_EQ(crypto_aes_key_expand_armv8(key, 32), nullptr);
	}
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
	if (cpusupport_ppc64_crypto()) {
		EXPECT_EQ(crypto_aes_key_expand_ppc64crypto(key, 32), nullptr);
	}
#endif
	crypto_aes_key_free(nullptr);
	crypto_aes_key_free_portable(nullptr);
#if defined(__x86_64__)
	crypto_aes_key_free_aesni(nullptr);
#elif defined(__aarch64__) || defined(__arm__)
	crypto_aes_key_free_armv8(nullptr);
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
	crypto_aes_key_free_ppc64crypto(nullptr);
#endif
}

#if defined(__x86_64__) || defined(__aarch64__) || defined(__arm__) || \
    (defined(__powerpc64__) && defined(__LITTLE_ENDIAN__))
TEST(CryptoAes, FastCodeRejectsOtherKeyLengths)
{
	const uint8_t key[32] = {0};

#if defined(__x86_64__)
	if (!cpusupport_x86_aesni())
		GTEST_SKIP() << "no AES-NI";
	auto expand = crypto_aes_key_expand_aesni;
#elif defined(__aarch64__) || defined(__arm__)
	if (!cpusupport_arm_aes())
		GTEST_SKIP() << "no ARMv8 AES";
	auto expand = crypto_aes_key_expand_armv8;
#else
	if (!cpusupport_ppc64_crypto())
		GTEST_SKIP() << "no POWER8 AES";
	auto expand = crypto_aes_key_expand_ppc64crypto;
#endif
	const std::string want = ": Unsupported AES key length: 24 bytes\n";
	std::string got;

	testing::internal::CaptureStderr();
	EXPECT_EQ(expand(key, 24), nullptr);
	got = testing::internal::GetCapturedStderr();
	EXPECT_TRUE(got.size() >= want.size() &&
	    got.compare(got.size() - want.size(), want.size(), want) == 0) << got;
}
#endif

// The choice is made once per process, so these run in a freshly started
// copy of the test binary.
class CryptoAesChoice : public ::testing::Test {
protected:
	void SetUp() override {
		GTEST_FLAG_SET(death_test_style, "threadsafe");
	}
};


// Whether the dispatcher gives the FIPS 197 AES-256 ciphertext with the
// portable code, key after key.
bool
portable_in_use()
{
	const bytes key = {
	    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
	    0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
	    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
	    0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
	const bytes pt = {
	    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
	    0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
	const bytes ct = {
	    0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
	    0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};
	struct crypto_aes_key * k;
	bytes out(16);
	int bad = 0;

	for (int i = 0; i < 3; i++) {
		if ((k = crypto_aes_key_expand(key.data(), 32)) == nullptr)
			return (false);
		bad |= (k->impl != CRYPTO_AES_IMPL_PORTABLE);
		crypto_aes_encrypt_block(pt.data(), out.data(), k);
		bad |= (out != ct);
		crypto_aes_key_free(k);
	}
	return (bad == 0);
}

unsigned long
no_hwcap(void)
{

	return (0);
}

TEST_F(CryptoAesChoice, NoAesInstructionsMeansNoSelfTestAndNoMessage)
{
	EXPECT_EXIT({
		cpuid_model cpu = cpuid_model_with({});
		cpuid_model_scope scope(cpu);
		hooks_scope hooks;

		hooks->hwcap = no_hwcap;
		hooks->hwcap2 = no_hwcap;

		// Nothing fast anywhere: the hash, the cipher and the body loop.
		exit((portable_in_use() && !crypto_aes_hardware_onepass() &&
		    (SHA256_impl_chosen() == SHA256_IMPL_PORTABLE)) ? 0 : 1);
	}, testing::ExitedWithCode(0), "^$");
}

// The one warning of a failed self-test of this target's fast code.
#if defined(__aarch64__) || defined(__arm__)
const char * const selftest_warning =
    "^[^\n]*: Disabling ARMv8 AES due to failed self-test\n$";
#elif defined(__powerpc64__)
const char * const selftest_warning =
    "^[^\n]*: Disabling POWER8 AES due to failed self-test\n$";
#else
const char * const selftest_warning =
    "^[^\n]*: Disabling AESNI due to failed self-test\n$";
#endif

TEST_F(CryptoAesChoice, FailedSelfTestWarnsOnceAndFallsBack)
{
	if (!crypto_aes_impl_runs(CRYPTO_AES_IMPL_HARDWARE) ||
	    (CRYPTO_AES_IMPL_HARDWARE == CRYPTO_AES_IMPL_PORTABLE))
		GTEST_SKIP() << "no AES instructions";

	// The self-test's own hardware key cannot be allocated.
	EXPECT_EXIT({
		{
			hooks_scope hooks;
			hooks->alloc = failing_alloc;
			(void)crypto_aes_impl_chosen();
		}
		exit(portable_in_use() ? 0 : 1);
	}, testing::ExitedWithCode(0), selftest_warning);
}

#if defined(__x86_64__) || defined(__aarch64__) || defined(__arm__) || \
    (defined(__powerpc64__) && defined(__LITTLE_ENDIAN__))
// Faulty stand-ins for the hardware code.  The loops are each wrong in one
// byte of their output that a single-block test would never see; the
// others are wrong only where a self-test that skipped a part would miss
// them: the key schedule for 32-byte keys only (the only length containers
// use), the single block only (the partial blocks of a body use it).
struct crypto_aes_key *
expand_wrong_for_32(const uint8_t * key, size_t len)
{
	uint8_t k[32];

	memcpy(k, key, len);
	if (len == 32)
		k[31] ^= 0x80;
	return (crypto_aes_impl_entry(CRYPTO_AES_IMPL_HARDWARE).expand(k, len));
}

void
block_last_byte_wrong(const uint8_t * in, uint8_t * out,
    const struct crypto_aes_key * key)
{

	crypto_aes_impl_entry(CRYPTO_AES_IMPL_HARDWARE).encrypt_block(in, out,
	    key);
	out[15] ^= 1;
}

void
ctr_xor_last_byte_wrong(const struct crypto_aes_key * key, uint64_t nonce,
    uint64_t blockno, const uint8_t * in, uint8_t * out, size_t nblocks)
{

	crypto_aes_impl_entry(CRYPTO_AES_IMPL_HARDWARE).ctr_xor(
	    key, nonce, blockno, in, out, nblocks);
	out[16 * nblocks - 1] ^= 1;
}

void
onepass_enc_hash_wrong(const uint8_t * rkeys, size_t nr, uint64_t nonce,
    uint64_t blockno, uint32_t * state, uint8_t * buf, size_t nblocks)
{

	crypto_aes_impl_entry(CRYPTO_AES_IMPL_HARDWARE).onepass_enc(
	    rkeys, nr, nonce, blockno, state, buf, nblocks);
	state[7] ^= 1;
}

void
onepass_dec_data_wrong(const uint8_t * rkeys, size_t nr, uint64_t nonce,
    uint64_t blockno, uint32_t * state, uint8_t * buf, size_t nblocks)
{

	crypto_aes_impl_entry(CRYPTO_AES_IMPL_HARDWARE).onepass_dec(
	    rkeys, nr, nonce, blockno, state, buf, nblocks);
	buf[64 * nblocks - 1] ^= 1;
}

bool
onepass_units(void)
{

	return ((cpusupport_x86_aesni() && cpusupport_x86_shani() &&
	    cpusupport_x86_ssse3() && cpusupport_x86_sse41()) ||
	    (cpusupport_arm_aes() && cpusupport_arm_sha2()));
}

// A fault in any code that bodies run through fails the self-test before
// that code is ever used: one warning, errno 0, the portable code from then
// on.
TEST_F(CryptoAesChoice, FaultyLoopFailsSelfTest)
{
	const struct {
		const char * name;
		bool onepass;
		void (* plant)(crypto_aes_impl &);
	} cases[] = {
		{"eight-block loop", false, [](crypto_aes_impl & code) {
			code.ctr_xor = ctr_xor_last_byte_wrong;
		}},
		{"key schedule, 32-byte keys only", false,
		    [](crypto_aes_impl & code) {
			code.expand = expand_wrong_for_32;
		}},
		{"single block only", false, [](crypto_aes_impl & code) {
			code.encrypt_block = block_last_byte_wrong;
		}},
		{"one-pass encryption", true, [](crypto_aes_impl & code) {
			code.onepass_enc = onepass_enc_hash_wrong;
		}},
		{"one-pass decryption", true, [](crypto_aes_impl & code) {
			code.onepass_dec = onepass_dec_data_wrong;
		}},
	};

	if (!crypto_aes_impl_runs(CRYPTO_AES_IMPL_HARDWARE))
		GTEST_SKIP() << "no AES instructions";
	for (const auto & c : cases) {
		if (c.onepass && !onepass_units())
			continue;
		EXPECT_EXIT({
			crypto_aes_impl code = crypto_aes_impl_entry(
			    CRYPTO_AES_IMPL_HARDWARE);
			c.plant(code);
			errno = EINVAL;
			int impl = crypto_aes_rechoose(
			    CRYPTO_AES_IMPL_HARDWARE, code);
			int ok = (impl == CRYPTO_AES_IMPL_PORTABLE) &&
			    (errno == 0) && portable_in_use() &&
			    !crypto_aes_hardware_onepass();
			exit(ok ? 0 : 1);
		}, testing::ExitedWithCode(0), selftest_warning) << c.name;
	}
}

// Where a hook allocated the last key, and how many bytes.
const void * last_key;
size_t last_key_len;

void *
recording_alloc(size_t len, enum hooks_site)
{

	void * p = malloc(len);

	last_key = p;
	last_key_len = len;
	return (p);
}

// A key is used and freed by the implementation that made it, so that the
// choice may be made again while keys live: a hardware key made before a
// failed self-test still encrypts with its own code and is wiped whole,
// while new keys are portable.
TEST_F(CryptoAesChoice, KeysOutliveAChangedChoice)
{
	if (!crypto_aes_impl_runs(CRYPTO_AES_IMPL_HARDWARE))
		GTEST_SKIP() << "no AES instructions";
	EXPECT_EXIT({
		const bytes key(32, 0x5a);
		const bytes pt(16, 0x21);
		const bytes ct = evp_ecb(key, pt);
		crypto_aes_impl broken = crypto_aes_impl_entry(
		    CRYPTO_AES_IMPL_HARDWARE);
		struct crypto_aes_key * k;
		wipe_observer obs;
		bytes out(16);
		int ok;

		broken.ctr_xor = ctr_xor_last_byte_wrong;
		{
			hooks_scope hooks;
			hooks->alloc = recording_alloc;
			k = crypto_aes_key_expand(key.data(), key.size());
		}
		if (k == nullptr)
			exit(2);
		ok = (k->impl == CRYPTO_AES_IMPL_HARDWARE);
		ok &= (crypto_aes_rechoose(CRYPTO_AES_IMPL_HARDWARE, broken) ==
		    CRYPTO_AES_IMPL_PORTABLE);
		crypto_aes_encrypt_block(pt.data(), out.data(), k);
		ok &= (out == ct) && portable_in_use();
		obs.run([&]() { crypto_aes_key_free(k); });
		ok &= obs.wiped(last_key, last_key_len);
		exit(ok ? 0 : 1);
	}, testing::ExitedWithCode(0), selftest_warning);
}
#endif

// A processor with AES-NI, SSSE3 and the SHA extensions but without SSE4.1
// keeps AES-NI but never runs the SHA-extensions code: neither the
// compression nor the one-pass loop.

TEST_F(CryptoAesChoice, NoSse41MeansNoShaExtensionsCode)
{
	if (!cpusupport_x86_aesni())
		GTEST_SKIP() << "no AES-NI";
	EXPECT_EXIT({
		const uint8_t key[32] = {1};
		struct crypto_aes_key * k;

		using F = cpuid_feature;
		cpuid_model cpu = cpuid_model_with({F::AESNI, F::SSSE3,
		    F::SSE2, F::SHANI});
		cpuid_model_scope scope(cpu);

		if ((k = crypto_aes_key_expand(key, sizeof(key))) == nullptr)
			exit(2);
		int ok = (k->impl == CRYPTO_AES_IMPL_AESNI);
		crypto_aes_key_free(k);
		ok &= !crypto_aes_hardware_onepass();
		ok &= (SHA256_impl_chosen() == SHA256_IMPL_PORTABLE);
		exit(ok ? 0 : 1);
	}, testing::ExitedWithCode(0), "^$");
}

}
