#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "libhollin/alg/sha256.h"
#include "libhollin/alg/sha256_armv8.h"
#include "libhollin/alg/sha256_shani.h"
#include "libhollin/cpusupport/cpusupport.h"
#include "tests/helpers/capture_stderr.h"
#include "tests/helpers/cpuid_model.h"
#include "tests/helpers/random_bytes.h"
#include "tests/helpers/vectors.h"

namespace {

using bytes = std::vector<uint8_t>;

std::string
hex(const uint8_t * p, size_t len)
{

	return (hex_encode(p, len));
}

std::string
hex(const bytes & b)
{

	return (hex_encode(b.data(), b.size()));
}

bytes
pseudo_random(size_t n, uint32_t seed)
{
	std::mt19937 rng(seed);
	bytes b(n);

	for (auto & c : b)
		c = static_cast<uint8_t>(rng());
	return (b);
}

std::array<uint8_t, 32>
sha256(const bytes & m)
{
	std::array<uint8_t, 32> d;

	libhollin_SHA256_Buf(m.data(), m.size(), d.data());
	return (d);
}

bool
shani_usable(void)
{

	return (cpusupport_x86_shani() && cpusupport_x86_ssse3() &&
	    cpusupport_x86_sse41());
}

// Every known answer runs with each compression this processor can run,
// called explicitly.
class Sha256Impl : public ::testing::TestWithParam<int> {
protected:
	void SetUp() override {
		if (!SHA256_impl_runs(GetParam()))
			GTEST_SKIP() << "processor cannot run "
			    << SHA256_impl_name(GetParam());
	}
};

INSTANTIATE_TEST_SUITE_P(, Sha256Impl, ::testing::Range(0, SHA256_NIMPL),
    [](const auto & info) {
	return (std::string(SHA256_impl_name(info.param)));
});

void
check_sha256_file(int impl, const char * name)
{
	vector_file vf;
	std::string err;

	ASSERT_TRUE(vector_file_load(name, &vf, &err)) << err;
	for (auto & r : vf.records) {
		bytes msg = r.bytes("msg");
		uint64_t repeat = r.has("repeat") ? r.number("repeat") : 1;
		bytes md = r.bytes("md");
		bytes whole;
		libhollin_SHA256_CTX ctx;
		std::array<uint8_t, 32> d;

		for (uint64_t i = 0; i < repeat; i++)
			whole.insert(whole.end(), msg.begin(), msg.end());

		// One shot.
		SHA256_Buf_with(impl, whole.data(), whole.size(), d.data());
		EXPECT_EQ(hex(d.data(), 32), hex(md))
		    << name << " line " << r.line;

		// The message piece by piece, as repeated.
		libhollin_SHA256_Init(&ctx);
		for (uint64_t i = 0; i < repeat; i++)
			SHA256_Update_with(impl, &ctx, msg.data(),
			    msg.size());
		SHA256_Final_with(impl, d.data(), &ctx);
		EXPECT_EQ(hex(d.data(), 32), hex(md))
		    << name << " line " << r.line;
	}
	EXPECT_EQ(vector_file_unused(vf), "");
}

TEST_P(Sha256Impl, KnownAnswers)
{

	check_sha256_file(GetParam(), "sha256_fips180.txt");
	check_sha256_file(GetParam(), "sha256_boundaries.txt");
}

void
check_hmac_file(int impl, const char * name)
{
	vector_file vf;
	std::string err;

	ASSERT_TRUE(vector_file_load(name, &vf, &err)) << err;
	for (auto & r : vf.records) {
		bytes key = r.bytes("key");
		bytes data = r.bytes("data");
		bytes mac = r.bytes("mac");
		libhollin_HMAC_SHA256_CTX ctx;
		std::array<uint8_t, 32> d;

		ASSERT_LE(mac.size(), 32u);
		HMAC_SHA256_Buf_with(impl, key.data(), key.size(), data.data(),
		    data.size(), d.data());
		EXPECT_EQ(hex(d.data(), mac.size()), hex(mac))
		    << name << " line " << r.line;

		// Incrementally, a byte at a time.
		HMAC_SHA256_Init_with(impl, &ctx, key.data(), key.size());
		for (uint8_t c : data)
			HMAC_SHA256_Update_with(impl, &ctx, &c, 1);
		HMAC_SHA256_Final_with(impl, d.data(), &ctx);
		EXPECT_EQ(hex(d.data(), mac.size()), hex(mac))
		    << name << " line " << r.line;
	}
	EXPECT_EQ(vector_file_unused(vf), "");
}

TEST_P(Sha256Impl, HmacKnownAnswers)
{

	check_hmac_file(GetParam(), "hmac_sha256_rfc4231.txt");
	check_hmac_file(GetParam(), "hmac_sha256_keylengths.txt");
}

TEST_P(Sha256Impl, Pbkdf2KnownAnswers)
{
	vector_file vf;
	std::string err;

	ASSERT_TRUE(vector_file_load("pbkdf2_sha256.txt", &vf, &err)) << err;
	for (auto & r : vf.records) {
		bytes pw = r.bytes("password");
		bytes salt = r.bytes("salt");
		uint64_t c = r.number("c");
		bytes dk = r.bytes("dk");
		bytes out(dk.size() + 1, 0xee);

		PBKDF2_SHA256_with(GetParam(), pw.data(), pw.size(),
		    salt.data(), salt.size(), c, out.data(), dk.size());
		EXPECT_EQ(hex(out.data(), dk.size()), hex(dk))
		    << "line " << r.line;
		// Nothing past dkLen is written.
		EXPECT_EQ(out[dk.size()], 0xee) << "line " << r.line;
	}
	EXPECT_EQ(vector_file_unused(vf), "");
}

// Splitting a message into two updates anywhere, and into three around
// each block boundary, gives the one-shot digest.
TEST(Sha256, IncrementalEqualsOneShotAtEverySplit)
{
	const bytes m = pseudo_random(300, 1);

	for (size_t n : {0, 1, 55, 56, 63, 64, 65, 127, 128, 129, 191, 300}) {
		bytes msg(m.begin(), m.begin() + static_cast<long>(n));
		auto want = sha256(msg);

		for (size_t a = 0; a <= n; a++) {
			// Every second split within two blocks of the first.
			for (size_t b = a; b <= n;
			    b += (b < a + 130) ? 1 : 37) {
				libhollin_SHA256_CTX ctx;
				std::array<uint8_t, 32> d;

				libhollin_SHA256_Init(&ctx);
				libhollin_SHA256_Update(&ctx, msg.data(), a);
				libhollin_SHA256_Update(&ctx, msg.data() + a,
				    b - a);
				libhollin_SHA256_Update(&ctx, msg.data() + b,
				    n - b);
				libhollin_SHA256_Final(d.data(), &ctx);
				ASSERT_EQ(d, want) << n << " split " << a <<
				    "," << b;
			}
		}
	}
}

TEST(Sha256, EmptyUpdateChangesNothingAndFinalWipes)
{
	libhollin_SHA256_CTX ctx, before;
	libhollin_HMAC_SHA256_CTX hctx, hbefore;
	const bytes m = pseudo_random(70, 2);
	std::array<uint8_t, 32> d;

	libhollin_SHA256_Init(&ctx);
	libhollin_SHA256_Update(&ctx, m.data(), 70);
	memcpy(&before, &ctx, sizeof(ctx));
	libhollin_SHA256_Update(&ctx, nullptr, 0);
	EXPECT_EQ(memcmp(&before, &ctx, sizeof(ctx)), 0);
	libhollin_SHA256_Final(d.data(), &ctx);
	EXPECT_EQ(d, sha256(m));
	EXPECT_TRUE(all_zero(&ctx, sizeof(ctx)));

	libhollin_HMAC_SHA256_Init(&hctx, nullptr, 0);
	memcpy(&hbefore, &hctx, sizeof(hctx));
	libhollin_HMAC_SHA256_Update(&hctx, nullptr, 0);
	EXPECT_EQ(memcmp(&hbefore, &hctx, sizeof(hctx)), 0);
	libhollin_HMAC_SHA256_Final(d.data(), &hctx);
	EXPECT_TRUE(all_zero(&hctx, sizeof(hctx)));
}

// The one-shot functions write digest last, so it may be the input or the
// key; HMAC_DRBG relies on V = HMAC(K, V) in place.
TEST(Sha256, DigestMayAliasInputOrKey)
{
	for (size_t len : {32, 64, 65, 100}) {
		const bytes m = pseudo_random(len, 3);
		const bytes k = pseudo_random(len, 4);
		std::array<uint8_t, 32> want;
		bytes buf;

		buf = m;
		libhollin_SHA256_Buf(buf.data(), len, buf.data());
		EXPECT_EQ(hex(buf.data(), 32), hex(sha256(m).data(), 32));

		libhollin_HMAC_SHA256_Buf(k.data(), len, m.data(), len,
		    want.data());
		buf = m;
		libhollin_HMAC_SHA256_Buf(k.data(), len, buf.data(), len,
		    buf.data());
		EXPECT_EQ(hex(buf.data(), 32), hex(want.data(), 32)) << len;
		buf = k;
		libhollin_HMAC_SHA256_Buf(buf.data(), len, m.data(), len,
		    buf.data());
		EXPECT_EQ(hex(buf.data(), 32), hex(want.data(), 32)) << len;
	}
}

TEST(Pbkdf2Sha256, IterationAndLengthEdges)
{
	const uint8_t pw[] = "pw";
	const uint8_t salt[] = "salt";
	std::array<uint8_t, 100> a, b;

	// c = 0 counts as one iteration.
	PBKDF2_SHA256(pw, 2, salt, 4, 0, a.data(), 40);
	PBKDF2_SHA256(pw, 2, salt, 4, 1, b.data(), 40);
	EXPECT_EQ(hex(a.data(), 40), hex(b.data(), 40));

	// Shorter outputs are prefixes of longer ones.
	PBKDF2_SHA256(pw, 2, salt, 4, 3, a.data(), 100);
	for (size_t n : {1, 31, 32, 33, 64, 65}) {
		b.fill(0xcc);
		PBKDF2_SHA256(pw, 2, salt, 4, 3, b.data(), n);
		EXPECT_EQ(hex(b.data(), n), hex(a.data(), n)) << n;
		EXPECT_EQ(b[n], 0xcc) << n;
	}

	// dkLen = 0 writes nothing.
	b.fill(0xcc);
	PBKDF2_SHA256(pw, 2, salt, 4, 3, b.data(), 0);
	EXPECT_EQ(b[0], 0xcc);
}

TEST(Pbkdf2Sha256DeathTest, LengthBeyondCounterAborts)
{
	uint8_t out[1];

	EXPECT_DEATH(PBKDF2_SHA256(nullptr, 0, nullptr, 0, 1, out,
	    32 * static_cast<size_t>(UINT32_MAX) + 1),
	    "dkLen <= 32 \\* \\(size_t\\)\\(UINT32_MAX\\)");
}

#if defined(__x86_64__) || defined(__aarch64__)
// This target's fast compression, one block and a run of blocks, and
// whether the processor can run it.
#if defined(__x86_64__)
constexpr auto fast_one = SHA256_Transform_shani;
constexpr auto fast_blocks = SHA256_Transform_shani_blocks;
#else
constexpr auto fast_one = SHA256_Transform_armv8;
constexpr auto fast_blocks = SHA256_Transform_armv8_blocks;
#endif

// The fast compression equals the portable one on random states and blocks
// at every alignment, one block at a time and in runs.
TEST(Sha256Transform, FastMatchesPortable)
{
	std::mt19937 rng(5);

	if (!shani_usable() && !cpusupport_arm_sha2())
		GTEST_SKIP() << "processor lacks the fast compression's units";

	for (int iter = 0; iter < 2000; iter++) {
		alignas(16) uint8_t space[48 + 16 + 64 * 5];
		uint32_t want[8], got[8];
		size_t nblocks = 1 + iter % 5;
		size_t off = static_cast<size_t>(iter) % 16;
		uint8_t * block = space + 48 + off;

		for (auto & c : space)
			c = static_cast<uint8_t>(rng());
		for (int i = 0; i < 8; i++)
			want[i] = got[i] = static_cast<uint32_t>(rng());

		for (size_t j = 0; j < nblocks; j++)
			SHA256_Transform_portable(want, block + 64 * j);
		if (nblocks == 1) {
			// An unaligned state as well.
			uint8_t * st = space + (iter % 4) + 1;

			memcpy(st, got, 32);
			fast_one(reinterpret_cast<uint32_t *>(
			    static_cast<void *>(st)), block);
			memcpy(got, st, 32);
		} else {
			fast_blocks(got, block, nblocks);
		}
		ASSERT_EQ(memcmp(want, got, 32), 0) << "iteration " << iter;
	}
}
#endif

TEST(Sha256Transform, ChoiceIsVisible)
{

	// On a processor with the three extensions the self-test must pass.
	EXPECT_EQ(SHA256_impl_chosen(), shani_usable() ? SHA256_IMPL_SHANI :
	    cpusupport_arm_sha2() ? SHA256_IMPL_ARMV8 : SHA256_IMPL_PORTABLE);
	EXPECT_EQ(SHA256_impl_runs(SHA256_IMPL_SHANI), shani_usable() ? 1 : 0);
	EXPECT_EQ(SHA256_impl_runs(SHA256_IMPL_ARMV8), cpusupport_arm_sha2());
	EXPECT_EQ(SHA256_impl_runs(SHA256_IMPL_PORTABLE), 1);
}

#if defined(__x86_64__) || defined(__aarch64__)
// The choice, rerun on modelled processors (the cached feature answers set
// by hand) with stand-ins for the fast compression.
int candidate_calls;

void
good_candidate(uint32_t * state, const uint8_t * in, size_t nblocks,
    uint32_t *)
{

	candidate_calls++;
	for (; nblocks > 0; nblocks--, in += 64)
		SHA256_Transform_portable(state, in);
}

void
bad_candidate(uint32_t * state, const uint8_t * in, size_t nblocks,
    uint32_t * tmp32)
{

	good_candidate(state, in, nblocks, tmp32);
	state[3] ^= 0x100;
}

// Makes the choice again with blocks standing in for the fast compression
// (null: the real one).
int
rechoose(void (* blocks)(uint32_t *, const uint8_t *, size_t, uint32_t *))
{
	SHA256_impl e = SHA256_impl_entry(SHA256_IMPL_HARDWARE);

	if (blocks != nullptr)
		e.blocks = blocks;
	return (SHA256_rechoose(SHA256_IMPL_HARDWARE, e));
}
#endif

#if defined(__x86_64__)

class Sha256Choice : public ::testing::Test {
protected:
	void SetUp() override {
		candidate_calls = 0;
	}
	void TearDown() override {
		// The machine's own answers and processor first.
		cpu.reset();
		caches.reset();
		rechoose(nullptr);
	}
	// A modelled processor: the cached answers of the three features.
	void model(int shani, int ssse3, int sse41) {
		cpusupport_feature_set(CPUSUPPORT_X86_SHANI, shani);
		cpusupport_feature_set(CPUSUPPORT_X86_SSSE3, ssse3);
		cpusupport_feature_set(CPUSUPPORT_X86_SSE41, sse41);
	}
	// A processor that must never be asked: the answers are set.
	cpuid_model never;
	std::optional<feature_cache_scope> caches{std::in_place};
	std::optional<cpuid_model_scope> cpu{std::in_place, never};
};

TEST_F(Sha256Choice, NeedsAllThreeExtensionsAskingShaFirst)
{
	// No SHA extensions: the others are not even asked.
	model(0, 0, 0);
	cpusupport_feature_set(CPUSUPPORT_X86_SSSE3, -1);
	cpusupport_feature_set(CPUSUPPORT_X86_SSE41, -1);
	EXPECT_EQ(rechoose(good_candidate), 0);
	EXPECT_EQ(cpusupport_feature_state(CPUSUPPORT_X86_SSSE3), -1);
	EXPECT_EQ(cpusupport_feature_state(CPUSUPPORT_X86_SSE41), -1);
	EXPECT_TRUE(never.calls.empty());

	// One of SSSE3 (the byte shuffle) and SSE4.1 (the word blends)
	// missing: the compression is never self-tested, let alone used.
	for (auto [ssse3, sse41] : {std::pair{0, 1}, {1, 0}, {0, 0}}) {
		model(1, ssse3, sse41);
		EXPECT_EQ(rechoose(good_candidate), 0)
		    << ssse3 << sse41;
		EXPECT_EQ(SHA256_impl_chosen(), 0);
	}
	EXPECT_EQ(candidate_calls, 0);

	// All three, and the compression agrees with the portable one.
	model(1, 1, 1);
	ASSERT_EQ(capture_stderr_begin(), 0);
	EXPECT_EQ(rechoose(good_candidate), 1);
	EXPECT_EQ(capture_stderr_end(), "");
	EXPECT_EQ(candidate_calls, 1);
}

TEST_F(Sha256Choice, FailedSelfTestWarnsOnceAndFallsBack)
{
	std::string err;

	model(1, 1, 1);
	ASSERT_EQ(capture_stderr_begin(), 0);
	errno = EINVAL;
	EXPECT_EQ(rechoose(bad_candidate), 0);
	EXPECT_EQ(errno, 0);
	EXPECT_EQ(SHA256_impl_chosen(), 0);
	EXPECT_EQ(sha256({'a', 'b', 'c'})[0], 0xba);
	err = capture_stderr_end();
	EXPECT_EQ(candidate_calls, 1);
	ASSERT_NE(err.find(": "), std::string::npos) << err;
	EXPECT_EQ(err.substr(err.find(": ") + 2),
	    "Disabling SHANI due to failed self-test\n");
}
#endif

#if defined(__aarch64__)
class Sha256ChoiceArm : public ::testing::Test {
protected:
	void SetUp() override {
		candidate_calls = 0;
	}
	void TearDown() override {
		caches.reset();
		rechoose(nullptr);
	}
	// A modelled processor: the cached answer of the SHA-256 feature.
	void model(int sha2) {
		cpusupport_feature_set(CPUSUPPORT_ARM_SHA2, sha2);
	}
	std::optional<feature_cache_scope> caches{std::in_place};
};

TEST_F(Sha256ChoiceArm, NeedsTheInstructionsAndAPassingSelfTest)
{
	// Without the instructions the compression is never self-tested.
	model(0);
	EXPECT_EQ(rechoose(good_candidate),
	    SHA256_IMPL_PORTABLE);
	EXPECT_EQ(candidate_calls, 0);

	model(1);
	ASSERT_EQ(capture_stderr_begin(), 0);
	EXPECT_EQ(rechoose(good_candidate),
	    SHA256_IMPL_ARMV8);
	EXPECT_EQ(capture_stderr_end(), "");
	EXPECT_EQ(candidate_calls, 1);
}

TEST_F(Sha256ChoiceArm, FailedSelfTestWarnsAndFallsBack)
{
	std::string err;

	model(1);
	ASSERT_EQ(capture_stderr_begin(), 0);
	errno = EINVAL;
	EXPECT_EQ(rechoose(bad_candidate),
	    SHA256_IMPL_PORTABLE);
	EXPECT_EQ(errno, 0);
	EXPECT_EQ(SHA256_impl_chosen(), SHA256_IMPL_PORTABLE);
	EXPECT_EQ(sha256({'a', 'b', 'c'})[0], 0xba);
	err = capture_stderr_end();
	EXPECT_EQ(candidate_calls, 1);
	ASSERT_NE(err.find(": "), std::string::npos) << err;
	EXPECT_EQ(err.substr(err.find(": ") + 2),
	    "Disabling ARMv8 SHA-256 due to failed self-test\n");
}
#endif

}
