// Speed of the key derivation in core operations (Salsa20/8 applications)
// per second: the ceiling set by the core applied back to back, each on the
// previous output, then smix and the whole derivation at a few sizes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib-platform/crypto/crypto_morvex.h"
#include "lib/crypto/crypto_morvex_smix.h"
#include "lib/crypto/crypto_morvex_smix_sse2.h"

namespace {

typedef void (* chain_t)(uint32_t *, int, uint64_t);

void
coreops_counter(benchmark::State & state, double per_iteration)
{

	state.counters["coreops/s"] = benchmark::Counter(per_iteration,
	    benchmark::Counter::kIsIterationInvariantRate);
}

// The Salsa20/8 chain: each core application waits for the previous one,
// as it does in BlockMix.
void
chain(benchmark::State & state, chain_t f)
{
	const uint64_t count = 1 << 16;
	uint32_t B[16];

	for (int i = 0; i < 16; i++)
		B[i] = static_cast<uint32_t>(0x9e3779b9u * (i + 1));
	for (auto _ : state) {
		f(B, 8, count);
		benchmark::DoNotOptimize(B);
	}
	coreops_counter(state, static_cast<double>(count));
}

void
BM_salsa20_8_chain_portable(benchmark::State & state)
{

	chain(state, crypto_morvex_smix_salsa20_chain);
}

void
BM_salsa20_8_chain_sse2(benchmark::State & state)
{

	chain(state, crypto_morvex_smix_sse2_salsa20_chain);
}

// One smix of a block with the given core, N = 2^range(0), r = range(1).
void
smix(benchmark::State & state, crypto_morvex_smix_t f)
{
	const uint64_t N = static_cast<uint64_t>(1) << state.range(0);
	const size_t r = static_cast<size_t>(state.range(1));
	void * B = nullptr, * XY = nullptr, * V = nullptr;

	if (posix_memalign(&B, 64, 128 * r) ||
	    posix_memalign(&XY, 64, 256 * r + 64) ||
	    posix_memalign(&V, 64, 128 * r * N)) {
		state.SkipWithError("out of memory");
		free(XY);
		free(B);
		return;
	}
	memset(B, 0x5a, 128 * r);
	// Touch the table once so that the first iteration does not also
	// measure page faults.
	memset(V, 0, 128 * r * N);
	for (auto _ : state) {
		f(static_cast<uint8_t *>(B), r, N, V, XY);
		benchmark::DoNotOptimize(B);
	}
	coreops_counter(state, 4.0 * static_cast<double>(N) * r);
	free(V);
	free(XY);
	free(B);
}

void
BM_smix_portable(benchmark::State & state)
{

	smix(state, crypto_morvex_smix);
}

void
BM_smix_sse2(benchmark::State & state)
{

	smix(state, crypto_morvex_smix_sse2);
}

// The whole derivation, N = 2^range(0), r = range(1), p = range(2), 64-byte
// output; f null means the public entry with the core it chose.
void
derive(benchmark::State & state, crypto_morvex_smix_t f)
{
	const uint64_t N = static_cast<uint64_t>(1) << state.range(0);
	const uint32_t r = static_cast<uint32_t>(state.range(1));
	const uint32_t p = static_cast<uint32_t>(state.range(2));
	const uint8_t passwd[] = "correct horse battery staple";
	const uint8_t salt[32] = { 1, 2, 3 };
	uint8_t key[64];
	int rc;

	for (auto _ : state) {
		if (f == nullptr)
			rc = crypto_morvex(passwd, sizeof(passwd) - 1, salt,
			    sizeof(salt), N, r, p, key, sizeof(key));
		else
			rc = _crypto_morvex(passwd, sizeof(passwd) - 1, salt,
			    sizeof(salt), N, r, p, key, sizeof(key), f);
		if (rc != 0) {
			state.SkipWithError("derivation failed");
			return;
		}
		benchmark::DoNotOptimize(key);
	}
	coreops_counter(state, 4.0 * static_cast<double>(N) * r * p);
}

void
BM_derive(benchmark::State & state)
{

	derive(state, nullptr);
}

void
BM_derive_portable(benchmark::State & state)
{

	derive(state, crypto_morvex_smix);
}

void
BM_derive_sse2(benchmark::State & state)
{

	derive(state, crypto_morvex_smix_sse2);
}

}

BENCHMARK(BM_salsa20_8_chain_portable);
BENCHMARK(BM_salsa20_8_chain_sse2);
BENCHMARK(BM_smix_portable)->Args({14, 8})->Args({20, 8})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_smix_sse2)->Args({14, 8})->Args({20, 8})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_derive)->Args({14, 8, 1})->Args({20, 8, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_derive_portable)->Args({14, 8, 1})->Args({20, 8, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_derive_sse2)->Args({14, 8, 1})->Args({20, 8, 1})
    ->Unit(benchmark::kMillisecond);
