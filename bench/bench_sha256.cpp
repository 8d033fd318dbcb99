// Hashing throughput: the chosen and the portable compression, HMAC, the
// PBKDF2 passes of the key derivation, and OpenSSL's SHA-256 for reference.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <openssl/evp.h>

#include "libhollin/alg/sha256.h"
#include "libhollin/crypto/crypto_entropy.h"

namespace {

// The first argument is the buffer length; a nonzero second one forces the portable compression,
// while zero takes the one chosen for this processor.
void
BM_SHA256_Update(benchmark::State & state)
{
	std::vector<uint8_t> buf(static_cast<size_t>(state.range(0)), 0x5a);
	libhollin_SHA256_CTX ctx;
	uint8_t d[32];

	int impl = state.range(1) ? SHA256_IMPL_PORTABLE :
	    SHA256_impl_chosen();

	// One context runs through all iterations, with setup and finalization outside the loop, so
	// the time is nearly all compression. Both lengths are multiples of the 64-byte block (65536
	// is 1024 blocks), so no partial block is carried between calls.
	libhollin_SHA256_Init(&ctx);
	for (auto _ : state)
		SHA256_Update_with(impl, &ctx, buf.data(), buf.size());
	SHA256_Final_with(impl, d, &ctx);
	benchmark::DoNotOptimize(d);
	state.SetBytesProcessed(state.iterations() * state.range(0));
	// "portable (chosen)" tells a processor that fell back to the portable code from a run where
	// it was forced.
	state.SetLabel(state.range(1) ? "portable" :
	    (impl == SHA256_IMPL_SHANI ? "shani" : "portable (chosen)"));
}
BENCHMARK(BM_SHA256_Update)->Args({65536, 0})->Args({65536, 1})
    ->Args({64, 0});

// Keeps the same shape as the update benchmark above, one context with only the updates timed, so
// that the two figures compare directly.
void
BM_OpenSSL_SHA256(benchmark::State & state)
{
	std::vector<uint8_t> buf(static_cast<size_t>(state.range(0)), 0x5a);
	EVP_MD_CTX * ctx = EVP_MD_CTX_new();
	uint8_t d[32];

	EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
	for (auto _ : state)
		EVP_DigestUpdate(ctx, buf.data(), buf.size());
	EVP_DigestFinal_ex(ctx, d, nullptr);
	EVP_MD_CTX_free(ctx);
	benchmark::DoNotOptimize(d);
	state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSSL_SHA256)->Arg(65536);

// Unlike the update benchmark, each iteration computes a complete HMAC, so short messages show its
// fixed cost: 32 bytes take two blocks in the inner hash and two in the outer, four compressions
// for half a block of data.
void
BM_HMAC_SHA256_Buf(benchmark::State & state)
{
	std::vector<uint8_t> buf(static_cast<size_t>(state.range(0)), 0x5a);
	uint8_t key[32] = {1};
	uint8_t d[32];

	int impl = state.range(1) ? SHA256_IMPL_PORTABLE :
	    SHA256_impl_chosen();

	for (auto _ : state) {
		HMAC_SHA256_Buf_with(impl, key, 32, buf.data(), buf.size(), d);
		benchmark::DoNotOptimize(d);
	}
	state.SetBytesProcessed(state.iterations() * state.range(0));
	state.SetLabel(state.range(1) ? "portable" :
	    (impl == SHA256_IMPL_SHANI ? "shani" : "portable (chosen)"));
}
BENCHMARK(BM_HMAC_SHA256_Buf)->Args({32, 0})->Args({65536, 0})
    ->Args({65536, 1});

// The key derivation's first pass: one iteration, 128 * r * p output bytes
// (r = 8, p = 1).
void
BM_PBKDF2_SHA256(benchmark::State & state)
{
	const uint8_t pw[] = "correct horse battery staple";
	uint8_t salt[32] = {2};
	std::vector<uint8_t> out(static_cast<size_t>(state.range(1)));

	for (auto _ : state) {
		// The length leaves out the terminating NUL, so the passphrase is 28 bytes.
		PBKDF2_SHA256(pw, sizeof(pw) - 1, salt, sizeof(salt),
		    static_cast<uint64_t>(state.range(0)), out.data(),
		    out.size());
		benchmark::DoNotOptimize(out.data());
	}
}
// The arguments are iterations and output bytes. 1024 is 128 * 8 * 1, or 32 SHA-256 outputs at one
// iteration each; 64 bytes at 1000 iterations are two outputs, so repeated HMAC dominates there.
BENCHMARK(BM_PBKDF2_SHA256)->Args({1, 1024})->Args({1000, 64});

void
BM_crypto_entropy_read(benchmark::State & state)
{
	std::vector<uint8_t> out(static_cast<size_t>(state.range(0)));

	for (auto _ : state) {
		if (crypto_entropy_read(out.data(), out.size()))
			state.SkipWithError("crypto_entropy_read failed");
		benchmark::DoNotOptimize(out.data());
	}
	state.SetBytesProcessed(state.iterations() * state.range(0));
}
// The short read mostly shows the cost per call, the long one the bulk rate.
BENCHMARK(BM_crypto_entropy_read)->Arg(32)->Arg(65536);

}
