#include "lib-platform/crypto/crypto_morvex.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <iterator>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "lib-platform/crypto/crypto_morvex_choice.h"
#include "lib-platform/crypto/crypto_morvex_internal.h"
#include "lib-platform/crypto/crypto_morvex_table.h"
#include "lib-platform/util/memlimit.h"
#include "libhollin/alg/sha256.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/quiet_thread.h"

namespace {

// Lanes of fewer core operations than this are not given threads of their
// own unless asked: starting and joining a thread (tens of microseconds)
// would cost a sizeable share of what it saves.
constexpr uint64_t LANE_THREAD_OPS = 4096;

// The parameter tests, in their order of precedence; 0 or an errno value.
int
checkparams(uint64_t N, size_t r, size_t p, size_t buflen)
{
	const size_t M = SIZE_MAX / 128;

	if (r == 0 || p == 0)
		return (EINVAL);
	if (static_cast<uint64_t>(buflen) >
	    ((static_cast<uint64_t>(1) << 32) - 1) * 32)
		return (EFBIG);
	if (static_cast<uint64_t>(r) * static_cast<uint64_t>(p) >=
	    (static_cast<uint64_t>(1) << 30))
		return (EFBIG);
	if (((N & (N - 1)) != 0) || (N < 2))
		return (EINVAL);
	if ((r > M / p) || (N > M / r))
		return (ENOMEM);
	return (0);
}

// The lanes of one call: the blocks and the core, and the next lane not
// yet claimed.  Each lane is claimed by one thread, which alone writes its
// block; the threads are joined before the blocks are read.
struct lane_work {
	uint8_t * B;
	size_t r;
	uint64_t N;
	size_t p;
	crypto_morvex_smix_t smix;
	const crypto_morvex_lanes * L;
	std::atomic<size_t> next{0};
};

// A table and scratch of one thread; 0 or an errno value.
int
lane_areas_get(const lane_work & w, crypto_morvex_table & V, void ** XY)
{
	int rc;

	if ((rc = posix_memalign(XY, 64, 256 * w.r + 64)) != 0)
		return (rc);
	if ((rc = crypto_morvex_table_alloc(V,
	    128 * w.r * static_cast<size_t>(w.N))) != 0) {
		free(*XY);
		return (rc);
	}
	if (w.L->table_seen != nullptr)
		w.L->table_seen(w.L->ctx, 1);
	return (0);
}

// Returns them; errno is left as it was.  The scratch holds
// passphrase-derived blocks and is wiped; the table is not (see
// crypto_morvex_table_free).
void
lane_areas_put(const lane_work & w, crypto_morvex_table & V, void * XY)
{

	crypto_morvex_table_free(V);
	if (w.L->table_seen != nullptr)
		w.L->table_seen(w.L->ctx, -1);
	insecure_memzero(XY, 256 * w.r + 64);
	free(XY);
}

// Mixes lanes until none is left unclaimed.
void
lanes_run(lane_work & w, uint8_t * V, void * XY)
{
	size_t i;

	while ((i = w.next.fetch_add(1, std::memory_order_relaxed)) < w.p)
		w.smix(&w.B[128 * w.r * i], w.r, w.N, V, XY);
}

// A helper thread: with areas of its own, if it gets them, it mixes lanes
// beside the calling thread; without, it leaves them to the others.
void *
lane_main(void * arg)
{
	lane_work & w = *static_cast<lane_work *>(arg);
	crypto_morvex_table V;
	void * XY;

	if (lane_areas_get(w, V, &XY) != 0)
		return (nullptr);
	lanes_run(w, V.V, XY);
	lane_areas_put(w, V, XY);
	return (nullptr);
}

// How many lanes may be mixed at once: the working memory of one lane at a
// time (the 128 * r * (N + p + 2) + 64 bytes that the memory rules count)
// plus a table and scratch for each further lane must stay within
// memlimit; and no more than p lanes, nor threads than allowed.
size_t
lanes_at_once(uint64_t N, size_t r, size_t p, const crypto_morvex_lanes & L)
{
	// checkparams keeps 128 * r * N within 64 bits and r * p below
	// 2^30, so with a table below 2^62 bytes (none larger can be mapped)
	// these sums do not wrap.
	const uint64_t tablelen = 128 * static_cast<uint64_t>(r) * N;
	const uint64_t lane = tablelen + 256 * r + 64;
	const uint64_t counted = lane + 128 * static_cast<uint64_t>(r) * p;
	uint64_t k, threads;

	// Asked before any processor count: the speed measurement runs
	// thousands of one-lane derivations.
	if (p == 1 || tablelen >= (static_cast<uint64_t>(1) << 62) ||
	    L.memlimit <= counted)
		return (1);
	k = 1 + (L.memlimit - counted) / lane;
	if (L.threads != 0)
		threads = L.threads;
	else if (4 * N * r < LANE_THREAD_OPS)
		return (1);
	else
		threads = crypto_morvex_processors();
	return (static_cast<size_t>(std::min({k, threads,
	    static_cast<uint64_t>(p)})));
}

// Mixes the p lanes of w: on the calling thread with V and XY, and on
// helper threads while memory and processors allow, each joined here.
void
lanes_mix(lane_work & w, crypto_morvex_table & V, void * XY)
{
	const size_t k = lanes_at_once(w.N, w.r, w.p, *w.L);
	pthread_t tid[64];
	size_t started = 0;

	// A helper at most per further processor, and never more than the
	// array holds: past that the lanes still run, just fewer at once.
	while (started + 1 < std::min(k, std::size(tid) + 1) &&
	    quiet_thread_start(&tid[started], lane_main, &w) == 0)
		started++;
	lanes_run(w, V.V, XY);
	for (size_t i = 0; i < started; i++)
		(void)pthread_join(tid[i], nullptr);
}

const crypto_morvex_lanes one_lane = {0, 1, nullptr, nullptr, nullptr};

}

int
_crypto_morvex_lanes(const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t N, uint32_t _r,
    uint32_t _p, uint8_t * buf, size_t buflen, crypto_morvex_smix_t smix,
    const struct crypto_morvex_lanes * L)
{
	void * B0, * XY0;
	crypto_morvex_table V;
	crypto_morvex_prefaulter pf;
	size_t r = _r, p = _p;
	int rc;

	if ((rc = checkparams(N, r, p, buflen)) != 0) {
		errno = rc;
		return (-1);
	}

	// posix_memalign reports through its result, not errno.
	if ((errno = posix_memalign(&B0, 64, 128 * r * p)) != 0)
		return (-1);
	lane_work w{static_cast<uint8_t *>(B0), r, N, p, smix, L};
	if ((errno = lane_areas_get(w, V, &XY0)) != 0) {
		rc = errno;
		free(B0);
		errno = rc;
		return (-1);
	}

	crypto_morvex_prefault_start(pf, V, {L->populate, L->ctx});
	PBKDF2_SHA256(passwd, passwdlen, salt, saltlen, 1, w.B, 128 * r * p);
	lanes_mix(w, V, XY0);
	crypto_morvex_prefault_stop(pf);
	PBKDF2_SHA256(passwd, passwdlen, w.B, 128 * r * p, 1, buf, buflen);

	// B and XY hold passphrase-derived blocks and are small; a large
	// table goes back to the kernel as it is, since clearing it would
	// cost a sizeable part of the derivation.
	lane_areas_put(w, V, XY0);
	insecure_memzero(B0, 128 * r * p);
	free(B0);
	return (0);
}

int
_crypto_morvex(const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t N, uint32_t _r,
    uint32_t _p, uint8_t * buf, size_t buflen, crypto_morvex_smix_t smix)
{

	return (_crypto_morvex_lanes(passwd, passwdlen, salt, saltlen, N, _r,
	    _p, buf, buflen, smix, &one_lane));
}

int
crypto_morvex_with(int impl, const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t N, uint32_t _r,
    uint32_t _p, uint8_t * buf, size_t buflen, size_t memlimit)
{
	const crypto_morvex_lanes L = {memlimit, 0, nullptr, nullptr, nullptr};

	if ((impl < 0) || (impl >= CRYPTO_MORVEX_NSMIX) ||
	    !crypto_morvex_impl_runs(impl)) {
		errno = EINVAL;
		return (-1);
	}
	return (_crypto_morvex_lanes(passwd, passwdlen, salt, saltlen, N, _r,
	    _p, buf, buflen, crypto_morvex_impl_entry(impl).smix, &L));
}

int
crypto_morvex_within(const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t N, uint32_t _r,
    uint32_t _p, uint8_t * buf, size_t buflen, size_t memlimit)
{
	const int core = crypto_morvex_choose();

	if (core == CRYPTO_MORVEX_SMIX_NONE) {
		errno = ENOTRECOVERABLE;
		return (-1);
	}
	return (crypto_morvex_with(core, passwd, passwdlen, salt, saltlen, N,
	    _r, _p, buf, buflen, memlimit));
}

int
crypto_morvex(const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t N, uint32_t _r,
    uint32_t _p, uint8_t * buf, size_t buflen)
{

	return (crypto_morvex_within(passwd, passwdlen, salt, saltlen, N, _r,
	    _p, buf, buflen, 0));
}

size_t
crypto_morvex_memlimit(size_t maxmem, double maxmemfrac)
{
	int rc = errno;
	size_t memlimit;

	if (memtouse(maxmem, maxmemfrac, &memlimit) != 0)
		memlimit = 0;
	errno = rc;
	return (memlimit);
}
