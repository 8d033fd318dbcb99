#include "lib-platform/crypto/crypto_morvex_choice.h"

#include <time.h>

#include <algorithm>
#include <iterator>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/crypto/crypto_morvex_smix_sse2.h"
#include "libhollin/alg/sha256.h"
#include "libhollin/cpusupport/cpusupport.h"
#include "libhollin/util/insecure_memzero.h"

namespace {

// The known answer that a mixing core must reproduce before it is used:
// the derivation of passwd and salt with N = TEST_N, r = TEST_R and p = 1,
// computed once with the portable core.
constexpr uint64_t TEST_N = 16;
constexpr size_t TEST_R = 8;
constexpr struct {
	const char * passwd;
	const char * salt;
	uint8_t result[64];
} testcase = {
	"morvexkeytest",
	"selftestvector",
	{
		0x32, 0xc7, 0x03, 0xb1, 0xe8, 0x22, 0x24, 0x82,
		0x8e, 0xe4, 0x7e, 0x92, 0xb0, 0x5f, 0x26, 0xa5,
		0xc5, 0x82, 0xff, 0xf3, 0x79, 0x64, 0x82, 0x2d,
		0x8a, 0x6e, 0xb8, 0x18, 0xe3, 0xf3, 0x98, 0xea,
		0x2e, 0x60, 0x82, 0x3a, 0xf7, 0x9d, 0x29, 0x7f,
		0xea, 0xe9, 0xc9, 0xda, 0x9f, 0xc0, 0x58, 0x44,
		0x40, 0x20, 0x9a, 0x24, 0xd6, 0x5a, 0x81, 0x4d,
		0xd8, 0x69, 0xb5, 0x1e, 0x47, 0xa7, 0x13, 0x64,
	}
};

// -1 until made, then an index into cores or CRYPTO_MORVEX_SMIX_NONE.
cpusupport_choice smix_choice;

// Indexed by CRYPTO_MORVEX_SMIX_*, the portable core first.
constexpr crypto_morvex_impl cores[] = {
	{"portable", cpusupport_always,
	    "Generic morvex code is broken - please report bug!",
	    crypto_morvex_smix},
#if defined(__x86_64__)
	{"sse2", cpusupport_x86_sse2,
	    "Disabling broken SSE2 morvex support - please report bug!",
	    crypto_morvex_smix_sse2},
#else
	cpusupport_absent<crypto_morvex_impl>("sse2"),
#endif
};
static_assert(std::size(cores) == CRYPTO_MORVEX_NSMIX);

// The race between cores that passed: each mixes the self-test's block
// size (512 core operations, tens of microseconds) once per round, the
// rounds alternating the cores, and the fastest round of each counts, so
// that an interruption on a busy machine costs a round, not the choice.
// The table and scratch are in cache: the race weighs the arithmetic,
// which is all that differs between the cores.
constexpr int RACE_ROUNDS = 5;

// The working areas of the self-tests and the race, 64-byte aligned as
// the driver's are.  Nothing in them is secret.
struct areas {
	alignas(64) uint8_t B[128 * TEST_R];
	alignas(64) uint8_t XY[256 * TEST_R + 64];
	alignas(64) uint8_t V[128 * TEST_R * TEST_N];
};

// The known-answer test of entry c in A (null: no areas, a failure); 0 if
// it passes.
int
selftest(const crypto_morvex_impl & c, areas * A)
{
	uint8_t hbuf[64];
	int rc;

	if (A == nullptr)
		return (-1);
	PBKDF2_SHA256(reinterpret_cast<const uint8_t *>(testcase.passwd),
	    strlen(testcase.passwd),
	    reinterpret_cast<const uint8_t *>(testcase.salt),
	    strlen(testcase.salt), 1, A->B, sizeof(A->B));
	c.smix(A->B, TEST_R, TEST_N, A->V, A->XY);
	PBKDF2_SHA256(reinterpret_cast<const uint8_t *>(testcase.passwd),
	    strlen(testcase.passwd), A->B, sizeof(A->B), 1, hbuf,
	    sizeof(hbuf));
	rc = memcmp(testcase.result, hbuf, sizeof(hbuf));
	insecure_memzero(hbuf, sizeof(hbuf));
	return (rc);
}

// Nanoseconds on the monotonic clock, or -1 if it cannot be read.
int64_t
race_clock(void)
{
	struct timespec ts;

	if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
		return (-1);
	return (static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec);
}

// Races the n entries cand[] in A; returns the position in cand of the
// fastest (ties: the earlier), 0 if the clock fails.
int
race(const crypto_morvex_impl * const * cand, int n, areas & A)
{
	int64_t best[CRYPTO_MORVEX_NSMIX];
	int win = 0;

	memset(A.B, 0x5c, sizeof(A.B));
	for (int k = 0; k < n; k++)
		best[k] = INT64_MAX;
	for (int i = 0; i < RACE_ROUNDS; i++) {
		for (int k = 0; k < n; k++) {
			int64_t t0 = race_clock(), t1;

			cand[k]->smix(A.B, TEST_R, TEST_N, A.V, A.XY);
			if ((t1 = race_clock()) < 0 || t0 < 0)
				return (0);
			best[k] = std::min(best[k], t1 - t0);
		}
	}
	for (int k = 1; k < n; k++)
		if (best[k] < best[win])
			win = k;
	return (win);
}

// The choice over cores[], with stand_in (if not null) in place of entry
// at: of the entries this processor runs that pass the self-test, the
// fastest; CRYPTO_MORVEX_SMIX_NONE if none passes.
int
decide_with(int at, const crypto_morvex_impl * stand_in)
{
	const crypto_morvex_impl * cand[CRYPTO_MORVEX_NSMIX];
	int index[CRYPTO_MORVEX_NSMIX];
	areas * A = static_cast<areas *>(aligned_alloc(64, sizeof(areas)));
	int n = 0, v;

	for (int i = 0; i < CRYPTO_MORVEX_NSMIX; i++) {
		const crypto_morvex_impl & e = ((stand_in != nullptr) &&
		    (i == at)) ? *stand_in : cores[i];

		if (!e.runs())
			continue;
		if (selftest(e, A) == 0) {
			cand[n] = &e;
			index[n++] = i;
		} else {
			(void)cpusupport_selftest_failed(e.warning);
		}
	}
	// Nothing computes the function; a library must not abort its host,
	// so every derivation fails instead.
	v = (n == 0) ? CRYPTO_MORVEX_SMIX_NONE :
	    index[(n == 1) ? 0 : race(cand, n, *A)];
	free(A);
	return (v);
}

int
decide(void)
{

	return (decide_with(-1, nullptr));
}

}

int
crypto_morvex_choose(void)
{

	return (cpusupport_choose(smix_choice, decide));
}

int
crypto_morvex_impl_chosen(void)
{

	return (smix_choice.value.load(std::memory_order_acquire));
}

const char *
crypto_morvex_impl_name(int impl)
{

	return (cpusupport_impl(cores, impl).name);
}

int
crypto_morvex_impl_runs(int impl)
{

	return (cpusupport_impl(cores, impl).runs());
}

const crypto_morvex_impl &
crypto_morvex_impl_entry(int impl)
{

	return (cpusupport_impl(cores, impl));
}

int
crypto_morvex_rechoose(int impl, const crypto_morvex_impl & stand_in)
{

	cpusupport_choice_set(smix_choice, -1);
	cpusupport_choice_set(smix_choice, decide_with(impl, &stand_in));
	return (crypto_morvex_impl_chosen());
}
