#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "libhollin/alg/sha256.h"
#include "libhollin/cpusupport/cpusupport.h"
#include "libhollin/crypto/crypto_entropy.h"
#include "libhollin/crypto/crypto_entropy_rdrand.h"
#include "libhollin/util/entropy.h"
#include "tests/helpers/capture_stderr.h"
#include "tests/helpers/cpuid_model.h"
#include "tests/helpers/hooks.h"
#include "tests/helpers/scratch.h"
#include "tests/helpers/vectors.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes
hmac(const bytes & k, const bytes & m)
{
	bytes d(32);

	libhollin_HMAC_SHA256_Buf(k.data(), k.size(), m.data(), m.size(),
	    d.data());
	return (d);
}

bytes
cat(const bytes & a, uint8_t b, const bytes & c)
{
	bytes r = a;

	r.push_back(b);
	r.insert(r.end(), c.begin(), c.end());
	return (r);
}

// HMAC_DRBG written out step by step, as the reference.
struct ref_drbg {
	bytes K = bytes(32, 0x00);
	bytes V = bytes(32, 0x01);

	void update(const bytes & data) {
		K = hmac(K, cat(V, 0x00, data));
		V = hmac(K, V);
		if (!data.empty()) {
			K = hmac(K, cat(V, 0x01, data));
			V = hmac(K, V);
		}
	}
	bytes generate(size_t n) {
		bytes out;

		while (out.size() < n) {
			V = hmac(K, V);
			out.insert(out.end(), V.begin(), V.end());
		}
		out.resize(n);
		update({});
		return (out);
	}
};

// Fake RDRAND sources.
int rdrand_calls;
unsigned int rdrand_fail_at;	// word index that fails; 8 or more: none

int
fake_rdrand(unsigned int * buf, size_t len)
{

	rdrand_calls++;
	for (size_t i = 0; i < len; i++) {
		if (i == rdrand_fail_at)
			return (1);
		buf[i] = 0x01020304u * static_cast<unsigned int>(i + 1);
	}
	return (0);
}

bytes
fake_rdrand_bytes(void)
{
	unsigned int w[8];
	bytes b(32);

	for (size_t i = 0; i < 8; i++)
		w[i] = 0x01020304u * static_cast<unsigned int>(i + 1);
	memcpy(b.data(), w, 32);
	return (b);
}

// The generator seeded from a file of known bytes, with RDRAND failing
// unless a test says otherwise.
class CryptoEntropy : public ScratchDirTest {
protected:
	void SetUp() override {
		ScratchDirTest::SetUp();
		seedfile = path("seed");
		missing = path("missing");
		for (size_t i = 0; i < 48; i++)
			seed.push_back(static_cast<uint8_t>(i * 29 + 17));
		write_seed(seed);
		hooks->entropy_path = seedfile.c_str();
		hooks->rdrand = fake_rdrand;
		rdrand_calls = 0;
		rdrand_fail_at = 0;
		crypto_entropy_reset();
	}
	void TearDown() override {
		crypto_entropy_reset();
		ScratchDirTest::TearDown();
	}

	void write_seed(const bytes & b) {
		std::ofstream(seedfile, std::ios::binary | std::ios::trunc)
		    .write(reinterpret_cast<const char *>(b.data()),
		    static_cast<std::streamsize>(b.size()));
	}

	bytes read(size_t n) {
		bytes out(n);

		EXPECT_EQ(crypto_entropy_read(out.data(), n), 0);
		return (out);
	}

	// A read expected to fail; its diagnostic is swallowed.
	int read_failing(size_t n) {
		bytes out(n);
		int rc;

		EXPECT_EQ(capture_stderr_begin(), 0);
		rc = crypto_entropy_read(out.data(), n);
		capture_stderr_end();
		return (rc);
	}

	ref_drbg seeded(void) {
		ref_drbg r;

		r.update(seed);
		return (r);
	}

	hooks_scope hooks;
	std::string seedfile, missing;
	bytes seed;
};

TEST_F(CryptoEntropy, KnownAnswers)
{
	vector_file vf;
	std::string err;

	ASSERT_TRUE(vector_file_load("hmac_drbg_sha256.txt", &vf, &err)) << err;
	ASSERT_EQ(vf.records.size(), 2u);

	auto & r1 = vf.records[0];
	ASSERT_EQ(r1.bytes("seed"), seed);
	EXPECT_EQ(read(80), r1.bytes("out1"));
	EXPECT_EQ(read(33), r1.bytes("out2"));

	// The 257th step is preceded by a reseed from the device's first 32
	// bytes.
	auto & r2 = vf.records[1];
	ASSERT_EQ(r2.bytes("seed"), seed);
	crypto_entropy_reset();
	uint64_t steps = r2.number("steps");
	for (uint64_t i = 0; i < steps; i++)
		read(1);
	EXPECT_EQ(crypto_entropy_reseed_counter(), 257u);
	EXPECT_EQ(read(64), r2.bytes("reseeded"));
	EXPECT_EQ(crypto_entropy_reseed_counter(), 2u);

	EXPECT_EQ(vector_file_unused(vf), "");
}

// Large requests are served in steps of at most 65536 bytes, each a
// generate of its own that moves the counter.
TEST_F(CryptoEntropy, RequestsSplitIntoSteps)
{
	struct {
		size_t n;
		uint32_t steps;
	} cases[] = {
		{1, 1}, {31, 1}, {32, 1}, {33, 1}, {65536, 1}, {65537, 2},
		{3 * 65536 + 5, 4},
	};

	for (const auto & c : cases) {
		ref_drbg ref = seeded();
		bytes want;

		crypto_entropy_reset();
		for (size_t done = 0; done < c.n; done += 65536) {
			bytes part = ref.generate(std::min<size_t>(65536,
			    c.n - done));
			want.insert(want.end(), part.begin(), part.end());
		}
		ASSERT_EQ(read(c.n), want) << c.n;
		EXPECT_EQ(crypto_entropy_reseed_counter(), 1 + c.steps) << c.n;
		// The state moved on as the reference did.
		EXPECT_EQ(read(40), ref.generate(40)) << c.n;
	}
}

TEST_F(CryptoEntropy, EmptyFirstRequestStillSeeds)
{

	EXPECT_EQ(crypto_entropy_reseed_counter(), 0u);
	EXPECT_EQ(crypto_entropy_read(nullptr, 0), 0);
	EXPECT_EQ(crypto_entropy_reseed_counter(), 1u);

	// Seeded from the file, before the file goes away.
	hooks->entropy_path = missing.c_str();
	EXPECT_EQ(read(50), seeded().generate(50));
}

// Seeding takes 48 bytes, reseeding 32: one byte less fails.
TEST_F(CryptoEntropy, SeedLengths)
{

	write_seed(bytes(seed.begin(), seed.begin() + 47));
	EXPECT_EQ(read_failing(1), -1);
	EXPECT_EQ(crypto_entropy_reseed_counter(), 0u);
	write_seed(seed);
	read(0);

	for (int i = 0; i < 256; i++)
		read(1);
	write_seed(bytes(seed.begin(), seed.begin() + 31));
	EXPECT_EQ(read_failing(1), -1);
	write_seed(bytes(seed.begin(), seed.begin() + 32));
	read(1);
	EXPECT_EQ(crypto_entropy_reseed_counter(), 2u);
}

// Without a device the generator stays unseeded, and the next call starts
// from the beginning.
TEST_F(CryptoEntropy, UnreadableDeviceLeavesItUnseeded)
{
	std::string err;
	bytes out(32);

	hooks->entropy_path = missing.c_str();
	ASSERT_EQ(capture_stderr_begin(), 0);
	EXPECT_EQ(crypto_entropy_read(out.data(), out.size()), -1);
	err = capture_stderr_end();
	EXPECT_NE(err.find(": open(/dev/urandom): No such file or directory\n"),
	    std::string::npos) << err;
	EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
	EXPECT_EQ(crypto_entropy_reseed_counter(), 0u);

	hooks->entropy_path = seedfile.c_str();
	EXPECT_EQ(read(32), seeded().generate(32));
}

// A failed reseed leaves the state as it was; the next request retries.
TEST_F(CryptoEntropy, FailedReseedIsRetried)
{
	ref_drbg ref = seeded();

	for (int i = 0; i < 256; i++)
		EXPECT_EQ(read(1), ref.generate(1));
	hooks->entropy_path = missing.c_str();
	EXPECT_EQ(read_failing(1), -1);
	EXPECT_EQ(read_failing(1), -1);
	EXPECT_EQ(crypto_entropy_reseed_counter(), 257u);

	hooks->entropy_path = seedfile.c_str();
	ref.update(bytes(seed.begin(), seed.begin() + 32));
	EXPECT_EQ(read(64), ref.generate(64));
	EXPECT_EQ(crypto_entropy_reseed_counter(), 2u);
}

// With RDRAND mixing, its words are mixed in after each seeding; a failure
// on any word mixes nothing in, silently.  Without, it is never asked.
TEST_F(CryptoEntropy, RdrandContribution)
{
	for (int impl = 0; impl < CRYPTO_ENTROPY_MIX_NIMPL; impl++) {
		if (!crypto_entropy_mix_impl_runs(impl))
			continue;
		SCOPED_TRACE(crypto_entropy_mix_impl_name(impl));
		const bool mixes = (impl == CRYPTO_ENTROPY_MIX_IMPL_RDRAND);

		for (unsigned int fail_at : {8u, 0u, 3u, 7u}) {
			ref_drbg ref = seeded();
			std::string err;
			bytes out(48);

			if (mixes && fail_at >= 8)
				ref.update(fake_rdrand_bytes());
			crypto_entropy_reset();
			rdrand_fail_at = fail_at;
			rdrand_calls = 0;
			ASSERT_EQ(capture_stderr_begin(), 0);
			EXPECT_EQ(crypto_entropy_read_with(impl, out.data(),
			    out.size()), 0);
			err = capture_stderr_end();
			EXPECT_EQ(err, "");
			EXPECT_EQ(out, ref.generate(48)) << fail_at;
			EXPECT_EQ(rdrand_calls, mixes ? 1 : 0);
		}

		// Reseeding mixes it in as well.
		ref_drbg ref = seeded();
		bytes out(32);
		crypto_entropy_reset();
		rdrand_fail_at = 8;
		rdrand_calls = 0;
		for (int i = 0; i < 256; i++)
			ASSERT_EQ(crypto_entropy_read_with(impl, out.data(), 1),
			    0);
		if (mixes)
			ref.update(fake_rdrand_bytes());
		for (int i = 0; i < 256; i++)
			ref.generate(1);
		ref.update(bytes(seed.begin(), seed.begin() + 32));
		if (mixes)
			ref.update(fake_rdrand_bytes());
		ASSERT_EQ(crypto_entropy_read_with(impl, out.data(), 32), 0);
		EXPECT_EQ(out, ref.generate(32));
		EXPECT_EQ(rdrand_calls, mixes ? 2 : 0);
	}
}

#if defined(__x86_64__)
// The plain read mixes in RDRAND exactly where the processor reports it.
TEST_F(CryptoEntropy, ChosenMixingFollowsProcessor)
{
	using F = cpuid_feature;

	// The hash is chosen from the real processor, not from the models.
	(void)SHA256_impl_chosen();
	feature_cache_scope caches;

	for (bool has : {false, true}) {
		cpuid_model cpu = has ? cpuid_model_with({F::SSE2, F::RDRAND}) :
		    cpuid_model_with({F::SSE2});
		cpuid_model_scope scope(cpu);
		caches.forget();

		EXPECT_EQ(crypto_entropy_mix_impl_chosen(), has ?
		    CRYPTO_ENTROPY_MIX_IMPL_RDRAND :
		    CRYPTO_ENTROPY_MIX_IMPL_NONE);
		ref_drbg ref = seeded();
		if (has)
			ref.update(fake_rdrand_bytes());
		crypto_entropy_reset();
		rdrand_fail_at = 8;
		rdrand_calls = 0;
		EXPECT_EQ(read(40), ref.generate(40)) << has;
		EXPECT_EQ(rdrand_calls, has ? 1 : 0);
	}
}
#endif

#if defined(__x86_64__)
TEST(CryptoEntropyRdrand, ProcessorGivesWords)
{
	unsigned int a[8] = {0}, b[8] = {0};

	if (!cpusupport_x86_rdrand())
		GTEST_SKIP() << "processor lacks RDRAND";
	ASSERT_EQ(generate_seed_rdrand(a, 8), 0);
	ASSERT_EQ(generate_seed_rdrand(b, 8), 0);
	EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
}
#endif

TEST(CryptoEntropySystem, DistinctOutputsFromTheRealDevice)
{
	uint8_t a[32], b[32];

	crypto_entropy_reset();
	ASSERT_EQ(crypto_entropy_read(a, sizeof(a)), 0);
	ASSERT_EQ(crypto_entropy_read(b, sizeof(b)), 0);
	EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
	EXPECT_EQ(crypto_entropy_reseed_counter(), 3u);
}

}
