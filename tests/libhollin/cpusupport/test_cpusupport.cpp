#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libhollin/cpusupport/cpusupport.h"
#include "tests/helpers/capture_stderr.h"
#include "tests/helpers/cpuid_model.h"
#include "tests/helpers/hooks.h"

#if defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
#include <asm/cputable.h>
#endif
#if defined(__aarch64__) || defined(__arm__)
#include <asm/hwcap.h>
#endif

namespace {

class CpuidModel : public ::testing::Test {
protected:
	// Declared before the scope that refers to it: members are destroyed in reverse order, so the
	// scope ends while the model still exists.
	cpuid_model model;
	cpuid_model_scope scope{model};
};

TEST_F(CpuidModel, EachDetectorReadsItsOwnBit)
{
	// Leaf 7 holds the SHA bit and is consulted only if the highest leaf reaches it.
	model.maxleaf = 7;
	model.leaf1 = {0, 0, 1u << 9, 0};	// SSSE3 only
	model.leaf7 = {0, 1u << 29, 0, 0};	// SHA
	EXPECT_EQ(cpusupport_x86_ssse3_detect_1(), 1);
	EXPECT_EQ(cpusupport_x86_sse41_detect_1(), 0);
	EXPECT_EQ(cpusupport_x86_sse2_detect_1(), 0);
	EXPECT_EQ(cpusupport_x86_aesni_detect_1(), 0);
	EXPECT_EQ(cpusupport_x86_rdrand_detect_1(), 0);
	EXPECT_EQ(cpusupport_x86_shani_detect_1(), 1);

	// The complement of the first round: ECX bits 25, 30 and 19 are AES-NI, RDRAND and SSE4.1, and
	// EDX bit 26 is SSE2. Leaf 7 now has every EBX bit but 29, so a detector testing a wrong bit
	// there would answer 1.
	model.leaf1 = {0, 0, (1u << 25) | (1u << 30) | (1u << 19), 1u << 26};
	model.leaf7 = {0, ~(1u << 29), 0, 0};
	EXPECT_EQ(cpusupport_x86_ssse3_detect_1(), 0);
	EXPECT_EQ(cpusupport_x86_sse41_detect_1(), 1);
	EXPECT_EQ(cpusupport_x86_sse2_detect_1(), 1);
	EXPECT_EQ(cpusupport_x86_aesni_detect_1(), 1);
	EXPECT_EQ(cpusupport_x86_rdrand_detect_1(), 1);
	EXPECT_EQ(cpusupport_x86_shani_detect_1(), 0);
}

TEST_F(CpuidModel, LeafZeroProcessorNeverAsksLeafOneOrSeven)
{
	model.maxleaf = 0;
	model.leaf1 = {~0u, ~0u, ~0u, ~0u};
	model.leaf7 = {~0u, ~0u, ~0u, ~0u};
	EXPECT_EQ(cpusupport_x86_sse2_detect_1(), 0);
	EXPECT_EQ(cpusupport_x86_ssse3_detect_1(), 0);
	EXPECT_EQ(cpusupport_x86_sse41_detect_1(), 0);
	EXPECT_EQ(cpusupport_x86_aesni_detect_1(), 0);
	EXPECT_EQ(cpusupport_x86_rdrand_detect_1(), 0);
	EXPECT_EQ(cpusupport_x86_shani_detect_1(), 0);
	// Six zeros, one per detector: each asked for leaf 0, saw a maximum of 0 and stopped, though
	// every feature bit was set.
	EXPECT_EQ(model.calls, std::vector<unsigned int>(6, 0));
}

TEST_F(CpuidModel, LeavesBelowSevenHideShaExtensions)
{
	for (unsigned int maxleaf = 1; maxleaf <= 6; maxleaf++) {
		model.maxleaf = maxleaf;
		model.leaf7 = {~0u, ~0u, ~0u, ~0u};
		// The log accumulates across calls, so it is emptied for the comparison with a single leaf
		// 0 query to hold in each round.
		model.calls.clear();
		EXPECT_EQ(cpusupport_x86_shani_detect_1(), 0);
		EXPECT_EQ(model.calls, std::vector<unsigned int>{0});
	}
}

TEST_F(CpuidModel, QueryCachesBothAnswers)
{
	feature_cache_scope caches;

	model.maxleaf = 1;
	model.leaf1 = {0, 0, 0, 0};
	caches.forget();
	EXPECT_EQ(cpusupport_x86_rdrand(), 0);
	// An unchanged call count shows that the second answer came from the cache; the bit flipped in
	// between would otherwise have changed it.
	size_t n = model.calls.size();
	model.leaf1.ecx = 1u << 30;
	EXPECT_EQ(cpusupport_x86_rdrand(), 0);
	EXPECT_EQ(model.calls.size(), n);

	// The same check from the other side: a cached 1 must survive the bit being cleared, just as a
	// cached 0 survived its being set.
	caches.forget();
	EXPECT_EQ(cpusupport_x86_rdrand(), 1);
	n = model.calls.size();
	model.leaf1.ecx = 0;
	EXPECT_EQ(cpusupport_x86_rdrand(), 1);
	EXPECT_EQ(model.calls.size(), n);
}

// The test suite's processor models name each feature by the bit its
// detector reads, and nothing else.
TEST_F(CpuidModel, ModelsHaveExactlyTheFeaturesNamed)
{
	using F = cpuid_feature;
	const struct {
		F feature;
		int (* detect)(void);
	} features[] = {
		{F::SSE2, cpusupport_x86_sse2_detect_1},
		{F::SSSE3, cpusupport_x86_ssse3_detect_1},
		{F::SSE41, cpusupport_x86_sse41_detect_1},
		{F::AESNI, cpusupport_x86_aesni_detect_1},
		{F::RDRAND, cpusupport_x86_rdrand_detect_1},
		{F::SHANI, cpusupport_x86_shani_detect_1},
	};

	for (const auto & f : features) {
		cpuid_model m = cpuid_model_with({f.feature});
		cpuid_model_scope inner(m);

		// Every detector runs against every one-feature model, so a model that sets a neighbour's
		// bit fails as surely as one that lacks its own.
		for (const auto & g : features)
			EXPECT_EQ(g.detect(), (&g == &f) ? 1 : 0) <<
			    static_cast<int>(f.feature) << " " <<
			    static_cast<int>(g.feature);
	}
	cpuid_model none = cpuid_model_with({});
	cpuid_model_scope inner(none);
	for (const auto & g : features)
		EXPECT_EQ(g.detect(), 0) << static_cast<int>(g.feature);
}

// A choice that many threads make at once: each runs the decide function,
// whose self-tests fail twice and whose answer differs from call to call
// (as a race between cores may), yet every thread returns the one published
// answer and each warning is printed once, in order.
cpusupport_choice raced;
std::atomic<int> deciders;
std::atomic<bool> go;

int
decide_failing_twice(void)
{
	const int call = deciders++;

	while (!go.load())
		std::this_thread::yield();
	(void)cpusupport_selftest_failed("first self-test failed");
	return (cpusupport_selftest_failed("second self-test failed") + 3 +
	    call);
}

TEST(CpusupportChoice, RacingThreadsPublishOneAnswerAndWarnOnce)
{
	constexpr int NTHREADS = 8;
	std::vector<std::thread> threads;
	int got[NTHREADS];
	std::string err;

	ASSERT_EQ(capture_stderr_begin(), 0);
	for (int i = 0; i < NTHREADS; i++)
		threads.emplace_back([&got, i]() {
			errno = EINVAL;
			got[i] = cpusupport_choose(raced, decide_failing_twice);
		});
	while (deciders.load() < 2)
		std::this_thread::yield();
	go = true;
	for (auto & t : threads)
		t.join();
	err = capture_stderr_end();

	// Asked again, the choice is only read.
	const int published = cpusupport_choose(raced, decide_failing_twice);
	EXPECT_GE(published, 3);
	EXPECT_LT(published, 3 + deciders.load());
	for (int v : got)
		EXPECT_EQ(v, published);
	EXPECT_GE(deciders.load(), 2);
	ASSERT_EQ(err.find("first self-test failed"),
	    err.rfind("first self-test failed")) << err;
	ASSERT_EQ(err.find("second self-test failed"),
	    err.rfind("second self-test failed")) << err;
	EXPECT_LT(err.find("first self-test failed"),
	    err.find("second self-test failed")) << err;
	EXPECT_NE(err.find("second self-test failed"), std::string::npos)
	    << err;
	cpusupport_choice_set(raced, -1);
}

// A choice set back to -1 is made afresh, by whichever thread asks next:
// that thread warns again, although the thread that warned the first time
// is still alive, and its answer (another than the first) is the choice.
cpusupport_choice reset;
std::atomic<int> reset_calls;

int
decide_warning(void)
{

	return (cpusupport_selftest_failed("reset self-test failed") + 1 +
	    reset_calls++);
}

TEST(CpusupportChoice, ResetChoiceDecidesAndWarnsAgain)
{
	int first, second = -1;
	std::string err;

	ASSERT_EQ(capture_stderr_begin(), 0);
	first = cpusupport_choose(reset, decide_warning);
	cpusupport_choice_set(reset, -1);
	std::thread([&second]() {
		second = cpusupport_choose(reset, decide_warning);
	}).join();
	err = capture_stderr_end();

	EXPECT_EQ(first, 1);
	EXPECT_EQ(second, 2);
	EXPECT_EQ(cpusupport_choose(reset, decide_warning), 2);
	const size_t at = err.find("reset self-test failed");
	ASSERT_NE(at, std::string::npos) << err;
	EXPECT_NE(err.find("reset self-test failed", at + 1),
	    std::string::npos) << err;
	cpusupport_choice_set(reset, -1);
}

#if !defined(__x86_64__)
// Elsewhere there is no CPUID to execute: every x86 feature is absent, so
// only the portable paths can be chosen.
TEST(CpusupportOtherTargets, EveryX86FeatureIsAbsent)
{

	EXPECT_EQ(cpusupport_x86_sse2_detect_1(), 0);
	EXPECT_EQ(cpusupport_x86_ssse3_detect_1(), 0);
	EXPECT_EQ(cpusupport_x86_aesni_detect_1(), 0);
	EXPECT_EQ(cpusupport_x86_rdrand_detect_1(), 0);
	EXPECT_EQ(cpusupport_x86_shani_detect_1(), 0);
	EXPECT_EQ(cpusupport_x86_sse41_detect_1(), 0);
	EXPECT_EQ(cpusupport_x86_sse2(), 0);
	EXPECT_EQ(cpusupport_x86_ssse3(), 0);
	EXPECT_EQ(cpusupport_x86_aesni(), 0);
	EXPECT_EQ(cpusupport_x86_rdrand(), 0);
	EXPECT_EQ(cpusupport_x86_shani(), 0);
	EXPECT_EQ(cpusupport_x86_sse41(), 0);
}
#endif

// A modelled AT_HWCAP word for the ARM detectors.
unsigned long model_hwcap;

unsigned long
hwcap_model(void)
{

	// The hook takes no argument, so the test passes the word through a global set before each
	// detector call.
	return (model_hwcap);
}

TEST(CpusupportArm, EachDetectorReadsItsOwnCapabilityBit)
{
	struct hwcase {
		unsigned long hwcap;
		int aes, sha2;
	};
#if defined(__aarch64__)
	const hwcase cases[] = {
		{0, 0, 0},
		{HWCAP_AES, 1, 0},
		{HWCAP_SHA2, 0, 1},
		{~static_cast<unsigned long>(HWCAP_AES | HWCAP_SHA2), 0, 0},
		{~0UL, 1, 1},
	};
#elif defined(__arm__)
	// A 32-bit process finds the AES instructions in AT_HWCAP2 (modelled
	// by the same word here) and asks for no SHA-256 ones.
	const hwcase cases[] = {
		{0, 0, 0},
		{HWCAP2_AES, 1, 0},
		{~static_cast<unsigned long>(HWCAP2_AES), 0, 0},
		{~0UL, 1, 0},
	};
#else
	// Other processors have no such bits, whatever the word says.
	const hwcase cases[] = {{~0UL, 0, 0}};
#endif
	hooks_scope hooks;

	hooks->hwcap = hwcap_model;
	hooks->hwcap2 = hwcap_model;
	for (const hwcase & c : cases) {
		model_hwcap = c.hwcap;
		EXPECT_EQ(cpusupport_arm_aes_detect_1(), c.aes) << c.hwcap;
		EXPECT_EQ(cpusupport_arm_sha2_detect_1(), c.sha2) << c.hwcap;
	}
}

// The POWER detector reads its bit of AT_HWCAP2, and only that word.
TEST(CpusupportPpc64, DetectorReadsTheVectorCryptoBit)
{
#if defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
	const struct {
		unsigned long hwcap2;
		int crypto;
	} cases[] = {
		{0, 0},
		{PPC_FEATURE2_VEC_CRYPTO, 1},
		{~static_cast<unsigned long>(PPC_FEATURE2_VEC_CRYPTO), 0},
		{~0UL, 1},
	};
#else
	// Other processors have no such bit, whatever the word says.
	const struct {
		unsigned long hwcap2;
		int crypto;
	} cases[] = {{~0UL, 0}};
#endif
	hooks_scope hooks;

	hooks->hwcap = []() -> unsigned long { return (0); };
	hooks->hwcap2 = hwcap_model;
	for (const auto & c : cases) {
		model_hwcap = c.hwcap2;
		EXPECT_EQ(cpusupport_ppc64_crypto_detect_1(), c.crypto)
		    << c.hwcap2;
	}
}

// Only the processor-specific variants are built with instruction-set
// flags, each with exactly what it uses; the detectors, which run before
// anything is known about the processor, and every other source get none.
// Elsewhere only the target's own variants are built.
TEST(IsaFlags, OnlyVariantsGetThem)
{
	const std::map<std::string, std::string> variants = {
#if defined(__x86_64__)
		{"libhollin/alg/sha256_shani.cpp",
		    "-msse2 -mssse3 -msse4.1 -msha"},
		{"libhollin/crypto/crypto_aes_aesni.cpp", "-msse2 -maes"},
		{"libhollin/crypto/crypto_aesctr_aesni_shani.cpp",
		    "-msse2 -mssse3 -msse4.1 -msha -maes"},
		{"libhollin/crypto/crypto_entropy_rdrand.cpp", "-mrdrnd"},
		{"lib/crypto/crypto_morvex_smix_sse2.cpp", "-msse2"},
#elif defined(__aarch64__)
		{"libhollin/alg/sha256_armv8.cpp", "-march=armv8-a+crypto"},
		{"libhollin/crypto/crypto_aes_armv8.cpp", "-march=armv8-a+crypto"},
		{"libhollin/crypto/crypto_aesctr_armv8.cpp",
		    "-march=armv8-a+crypto"},
#elif defined(__arm__)
		{"libhollin/crypto/crypto_aes_armv8.cpp",
		    "-march=armv8-a -mfpu=crypto-neon-fp-armv8"},
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
		{"libhollin/crypto/crypto_aes_ppc64crypto.cpp",
		    "-mcpu=power8 -mcrypto"},
#endif
	};
	std::ifstream report(MORVEX_ISA_REPORT);
	std::string line;
	size_t detectors = 0, found = 0;

	ASSERT_TRUE(report) << MORVEX_ISA_REPORT;
	while (std::getline(report, line)) {
		std::istringstream in(line);
		std::string path, flag, flags;

		in >> path;
		while (in >> flag)
			flags += (flags.empty() ? "" : " ") + flag;
		auto v = variants.find(path);
		found += (v != variants.end());
		detectors += (path.find("/cpusupport/") != std::string::npos);
		EXPECT_EQ(flags, (v != variants.end()) ? v->second : "") << path;
	}
	EXPECT_EQ(found, variants.size());
	EXPECT_GE(detectors, 6u);
}

}
