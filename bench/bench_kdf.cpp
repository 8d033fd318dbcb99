// Speed of the key derivation in core operations (Salsa20/8 applications)
// per second: the ceiling set by the core applied back to back, each on the
// previous output, then smix and the whole derivation at a few sizes, and
// last the ratios of those speeds to the ceiling, measured side by side.

#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "lib-platform/crypto/crypto_morvex.h"
#include "lib-platform/crypto/crypto_morvex_choice.h"
#include "lib-platform/crypto/crypto_morvex_internal.h"
#include "lib/crypto/crypto_morvex_smix.h"
#include "lib/crypto/crypto_morvex_smix_sse2.h"
#include "tests/helpers/salsa20_chain.h"

namespace {

typedef void (* chain_t)(uint32_t *, uint64_t);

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
		f(B, count);
		benchmark::DoNotOptimize(B);
	}
	coreops_counter(state, static_cast<double>(count));
}

void
BM_salsa20_8_chain_portable(benchmark::State & state)
{

	chain(state, salsa20_chain<8>);
}

void
BM_salsa20_8_chain_sse2(benchmark::State & state)
{

	chain(state, salsa20_chain_sse2<8>);
}

// The working areas of one smix, N = 2^logN, r: the table is allocated as
// the derivation allocates it (2 MiB-aligned, offered for huge pages) and
// touched once, so that a measurement sees neither page faults nor a
// different page size from the program's.
struct smix_areas {
	uint64_t N;
	size_t r;
	void * B = nullptr;
	void * XY = nullptr;
	void * V = nullptr;

	smix_areas(int logN, size_t _r) : N(static_cast<uint64_t>(1) << logN),
	    r(_r)
	{
		const size_t len = 128 * r * N;

		if (posix_memalign(&B, 64, 128 * r) ||
		    posix_memalign(&XY, 64, 256 * r + 64) ||
		    posix_memalign(&V, 2 * 1024 * 1024, len)) {
			V = nullptr;
			return;
		}
#ifdef MADV_HUGEPAGE
		(void)madvise(V, len, MADV_HUGEPAGE);
#endif
		memset(B, 0x5a, 128 * r);
		memset(V, 0, len);
	}
	~smix_areas()
	{

		free(V);
		free(XY);
		free(B);
	}
	smix_areas(const smix_areas &) = delete;
	smix_areas & operator=(const smix_areas &) = delete;

	bool
	ok() const
	{

		return (V != nullptr);
	}

	void
	run(crypto_morvex_smix_t f)
	{

		f(static_cast<uint8_t *>(B), r, N, V, XY);
		benchmark::DoNotOptimize(B);
	}
};

// One smix of a block with the given core, N = 2^range(0), r = range(1).
void
smix(benchmark::State & state, crypto_morvex_smix_t f)
{
	smix_areas A(static_cast<int>(state.range(0)),
	    static_cast<size_t>(state.range(1)));

	if (!A.ok()) {
		state.SkipWithError("out of memory");
		return;
	}
	for (auto _ : state)
		A.run(f);
	coreops_counter(state, 4.0 * static_cast<double>(A.N) * A.r);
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

// The name of the core the derivation chose.
const char *
chosen_core(void)
{
	const int c = crypto_morvex_impl_chosen();

	return ((c < 0) ? "none chosen" : crypto_morvex_impl_name(c));
}

// Seconds on the clock c.
double
seconds(clockid_t c)
{
	struct timespec ts;

	if (clock_gettime(c, &ts) != 0)
		abort();
	return (static_cast<double>(ts.tv_sec) +
	    static_cast<double>(ts.tv_nsec) * 1e-9);
}

// Seconds of processor time of this thread (user and system, so that the
// page faults of a fresh table count).
double
cputime(void)
{

	return (seconds(CLOCK_THREAD_CPUTIME_ID));
}

double
median(std::vector<double> v)
{
	const size_t n = v.size();

	std::sort(v.begin(), v.end());
	return ((n % 2 == 1) ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// Core operations per second of calls calls of f.
template <typename F>
double
rate(F f, int calls, double coreops)
{
	double t0 = cputime();

	for (int i = 0; i < calls; i++)
		f();
	return (calls * coreops / (cputime() - t0));
}

double
walltime(void)
{

	return (seconds(CLOCK_MONOTONIC));
}

// One whole derivation, N = 2^range(0), r = 8, p = 1, through the public
// entry, as a fresh process makes it (every call maps a fresh table): its
// wall time against the processor time of the calling thread, which is
// what helper threads of the derivation must not add to.
void
BM_derive_fresh(benchmark::State & state)
{
	const uint64_t N = static_cast<uint64_t>(1) << state.range(0);
	const uint8_t passwd[] = "correct horse battery staple";
	const uint8_t salt[32] = { 1, 2, 3 };
	uint8_t key[64];
	double wall = 0, cpu = 0;

	for (auto _ : state) {
		const double w0 = walltime(), c0 = cputime();

		if (crypto_morvex(passwd, sizeof(passwd) - 1, salt,
		    sizeof(salt), N, 8, 1, key, sizeof(key)) != 0) {
			state.SkipWithError("derivation failed");
			return;
		}
		benchmark::DoNotOptimize(key);
		wall += walltime() - w0;
		cpu += cputime() - c0;
	}
	state.counters["wall_s"] = wall;
	state.counters["thread_cpu_s"] = cpu;
	state.counters["wall_vs_thread_cpu"] = wall / cpu;
	state.SetLabel(chosen_core());
	coreops_counter(state, 4.0 * static_cast<double>(N) * 8);
}

// Core operations per second of the processor time of one whole
// derivation, N = 2^logN, r = 8, p = 1, its table freshly mapped, through
// the public entry; failed is set if it fails.
double
kdf_rate(int logN, bool & failed)
{
	const uint8_t passwd[] = "correct horse battery staple";
	const uint8_t salt[32] = { 1, 2, 3 };
	const uint64_t N = static_cast<uint64_t>(1) << logN;
	uint8_t key[64];

	return (rate([&] {
		failed |= crypto_morvex(passwd, sizeof(passwd) - 1, salt,
		    sizeof(salt), N, 8, 1, key, sizeof(key)) != 0;
		benchmark::DoNotOptimize(key);
	}, 1, 4.0 * static_cast<double>(N) * 8));
}

// The speeds that matter, as ratios measured within one round: (a) the SSE2
// core on a touched table, N = 2^14, r = 8, to the ceiling; (b) the portable
// core likewise, to the SSE2 core; (c) a whole derivation at N = 2^20, r = 8,
// p = 1 with its table freshly allocated, as the program runs it (with the
// core it chose), to the ceiling; (d) the same at N = 2^21.  The ceiling is the faster of the two
// cores' Salsa20/8 chains.  The measurements alternate within each round,
// so that a drift of the machine touches them alike; the counters are
// medians over the rounds.
void
BM_kdf_ratios(benchmark::State & state)
{
	const int rounds = 5;
	const uint64_t chainlen = 1 << 18;
	const uint8_t passwd[] = "correct horse battery staple";
	const uint8_t salt[32] = { 1, 2, 3 };
	smix_areas A(14, 8);
	std::vector<double> ceil, sse2, port, kdf, kdf21, ra, rb, rc, rd;
	uint32_t W[16] = { 1 };
	uint8_t key[64];
	bool failed = false;

	if (!A.ok()) {
		state.SkipWithError("out of memory");
		return;
	}
	// Let the first call choose its core outside the measurements.
	if (crypto_morvex(passwd, 4, salt, 4, 16, 1, 1, key, 32) != 0) {
		state.SkipWithError("derivation failed");
		return;
	}
	for (auto _ : state) {
		for (int i = 0; i < rounds; i++) {
			const double smixops = 4.0 * static_cast<double>(A.N) * 8;

			ceil.push_back(std::max(rate([&] {
				salsa20_chain_sse2<8>(W, chainlen);
				benchmark::DoNotOptimize(W);
			}, 1, static_cast<double>(chainlen)), rate([&] {
				salsa20_chain<8>(W, chainlen);
				benchmark::DoNotOptimize(W);
			}, 1, static_cast<double>(chainlen))));
			sse2.push_back(rate([&] {
				A.run(crypto_morvex_smix_sse2);
			}, 3, smixops));
			port.push_back(rate([&] {
				A.run(crypto_morvex_smix);
			}, 2, smixops));
			kdf.push_back(kdf_rate(20, failed));
			kdf21.push_back(kdf_rate(21, failed));
			ra.push_back(sse2.back() / ceil.back());
			rb.push_back(port.back() / sse2.back());
			rc.push_back(kdf.back() / ceil.back());
			rd.push_back(kdf21.back() / ceil.back());
		}
	}
	if (failed) {
		state.SkipWithError("derivation failed");
		return;
	}
	state.counters["ceiling"] = median(ceil);
	state.counters["sse2"] = median(sse2);
	state.counters["portable"] = median(port);
	state.counters["kdf"] = median(kdf);
	state.counters["a:sse2/ceiling"] = median(ra);
	state.counters["b:portable/sse2"] = median(rb);
	state.counters["kdf21"] = median(kdf21);
	state.counters["c:kdf/ceiling"] = median(rc);
	state.counters["d:kdf21/ceiling"] = median(rd);
	state.SetLabel(chosen_core());
}

// Lanes on threads: a derivation of N = 2^16, r = 8, p = 16 with lanes on
// as many threads as there are processors (up to 16) against 16
// derivations of p = 1, alternating within each round; the counters are
// medians over the rounds of the speedup and of the speedup per thread.
void
BM_lanes(benchmark::State & state)
{
	const int rounds = 5;
	const uint8_t passwd[] = "correct horse battery staple";
	const uint8_t salt[32] = { 1, 2, 3 };
	std::vector<double> speedup;
	const double cores = std::min(16.0, static_cast<double>(
	    std::max(1u, std::thread::hardware_concurrency())));
	uint8_t key[64];
	bool failed = false;

	for (auto _ : state) {
		for (int i = 0; i < rounds; i++) {
			double t0 = walltime(), t1, t2;

			failed |= crypto_morvex_within(passwd,
			    sizeof(passwd) - 1, salt, sizeof(salt), 1 << 16, 8,
			    16, key, sizeof(key), SIZE_MAX) != 0;
			t1 = walltime();
			for (int k = 0; k < 16; k++)
				failed |= crypto_morvex(passwd,
				    sizeof(passwd) - 1, salt, sizeof(salt),
				    1 << 16, 8, 1, key, sizeof(key)) != 0;
			t2 = walltime();
			speedup.push_back((t2 - t1) / (t1 - t0));
			benchmark::DoNotOptimize(key);
		}
	}
	if (failed) {
		state.SkipWithError("derivation failed");
		return;
	}
	state.counters["threads"] = cores;
	state.counters["speedup"] = median(speedup);
	state.counters["speedup_per_thread"] = median(speedup) / cores;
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
BENCHMARK(BM_derive_fresh)->Arg(20)->Arg(21)->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_kdf_ratios)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_lanes)->Iterations(1)->Unit(benchmark::kSecond);
