#include "lib-platform/crypto/crypto_morvex.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/crypto/crypto_morvex_smix.h"
#include "lib/crypto/crypto_morvex_smix_sse2.h"
#include "lib-platform/util/memlimit.h"
#include "libhollin/alg/sha256.h"
#include "libhollin/cpusupport/cpusupport.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/quiet_thread.h"

namespace {

// The known answer that a mixing core must reproduce before it is used.
struct morvex_test {
	const char * passwd;
	const char * salt;
	uint64_t N;
	uint32_t r;
	uint32_t p;
	uint8_t result[64];
};

// result: the output for these inputs, computed once with the portable core.
constexpr morvex_test testcase = {
	"morvexkeytest",
	"selftestvector",
	16, 8, 1,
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

// The core chosen by the first call: -1 until then, else an index into
// cores.
cpusupport_choice smix_choice;

// Indexed by CRYPTO_MORVEX_SMIX_*, the portable core first.
constexpr crypto_morvex_impl cores[] = {
	{"portable", cpusupport_always, crypto_morvex_smix,
	    "Generic morvex code is broken - please report bug!"},
#if defined(__x86_64__)
	{"sse2", cpusupport_x86_sse2, crypto_morvex_smix_sse2,
	    "Disabling broken SSE2 morvex support - please report bug!"},
#else
	cpusupport_absent<crypto_morvex_impl>("sse2"),
#endif
};
static_assert(std::size(cores) == CRYPTO_MORVEX_NSMIX);

// The race between cores that passed: each mixes the self-test's block
// size (N = 16, r = 8: 512 core operations, tens of microseconds) once per
// round, the rounds alternating the cores, and the fastest round of each
// counts, so that an interruption on a busy machine costs a round, not the
// choice.  The table and scratch are in cache: the race weighs the
// arithmetic, which is all that differs between the cores.
constexpr int RACE_ROUNDS = 5;
constexpr uint64_t RACE_N = 16;
constexpr size_t RACE_R = 8;

// Lanes of fewer core operations than this are not given threads of their
// own unless asked: starting and joining a thread (tens of microseconds)
// would cost a sizeable share of what it saves.
constexpr uint64_t LANE_THREAD_OPS = 4096;

// The most cores a choice weighs.
constexpr int MAX_CANDIDATES = 8;
static_assert(CRYPTO_MORVEX_NSMIX <= MAX_CANDIDATES);

// Tables at least this large are aligned to it and offered to the kernel for
// huge pages: a table is filled once and then read at random, so with small
// pages its first-touch faults and TLB misses cost a sizeable share of the
// derivation.
constexpr size_t TABLE_HUGE = 2 * 1024 * 1024;

// Tables at least this large are faulted in by a second thread ahead of the
// fill loop, so that zeroing (and compacting) fresh pages does not stall the
// derivation; below it, starting a thread costs more than it saves.
constexpr size_t TABLE_PREFAULT = 32 * 1024 * 1024;

// Pages populated per request of the prefaulting thread: small enough that
// the fill loop, which follows it, soon finds populated pages.
constexpr size_t PREFAULT_STEP = 2 * 1024 * 1024;

// Tables at least this large are mapped straight from the kernel and
// returned to it, so that none of them survives in a heap that the calling
// program goes on to use, and are kept out of core dumps.  A smaller one
// comes from the heap and is wiped before it is freed: mapping it would
// cost more than the derivations it serves (the speed measurement runs
// thousands of them), wiping it costs next to nothing.
constexpr size_t TABLE_MAP = 64 * 1024;

// The table; [map, map + maplen) is what must be unmapped, if mapped.
struct table {
	void * map = nullptr;
	size_t maplen = 0;
	uint8_t * V = nullptr;
	size_t len = 0;
	bool mapped = false;
};

// Maps a table of len bytes (aligned to at least 64 bytes, to TABLE_HUGE if
// that large) into t; returns 0 or the errno of the mapping.  The advice is
// only a hint: its failure changes nothing, errno included.
int
table_map(table & t, size_t len)
{
	const size_t align = (len < TABLE_HUGE) ? 0 : TABLE_HUGE;
	uintptr_t base, start;
	void * m;
	int rc;

	if (len > SIZE_MAX - align)
		return (ENOMEM);
	if ((m = mmap(nullptr, len + align, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) == MAP_FAILED)
		return (errno);
	base = reinterpret_cast<uintptr_t>(m);
	start = (align != 0) ? (base + align - 1) &
	    ~static_cast<uintptr_t>(align - 1) : base;
	t.map = m;
	t.maplen = len + align;
	t.V = reinterpret_cast<uint8_t *>(start);
	t.len = len;
	t.mapped = true;

	rc = errno;
#ifdef MADV_DONTDUMP
	(void)madvise(m, t.maplen, MADV_DONTDUMP);
#endif
#ifdef MADV_HUGEPAGE
	if (align != 0)
		(void)madvise(t.V, len, MADV_HUGEPAGE);
#endif
	errno = rc;
	return (0);
}

// A table of len bytes in t, mapped or from the heap; 0 or an errno value.
int
table_alloc(table & t, size_t len)
{
	void * p;
	int rc;

	if (len >= TABLE_MAP)
		return (table_map(t, len));
	if ((rc = posix_memalign(&p, 64, len)) != 0)
		return (rc);
	t.V = static_cast<uint8_t *>(p);
	t.len = len;
	return (0);
}

// Returns the table: a mapped one to the kernel, which clears its pages
// before anyone else sees them, a small one wiped to the heap.  errno is
// left as it was.
void
table_free(table & t)
{
	int rc = errno;

	if (t.mapped) {
		(void)munmap(t.map, t.maplen);
	} else if (t.V != nullptr) {
		insecure_memzero(t.V, t.len);
		free(t.V);
	}
	t = table();
	errno = rc;
}

// Threads that populate the table's pages in the order the fill loop
// writes them, each taking every PREFAULT_THREADS-th step, so that they
// advance together ahead of it.  Populating never changes what a page
// holds, so it may run alongside the writes of the derivation.  Several
// threads pay where a fresh page is dear: on a virtual machine whose host
// hands memory out lazily, one thread populated 2 GiB in 6.4 s, four in
// 2.1 s, while the fill loop of such a table takes about 2 s.
constexpr size_t PREFAULT_THREADS = 4;

struct prefaulter;

// One thread's share: the steps first, first + nthreads, ...
struct prefault_part {
	prefaulter * f = nullptr;
	size_t first = 0;
};

struct prefaulter {
	const table * t = nullptr;
	std::atomic<bool> stop{false};
	size_t nthreads = 0;
	prefault_part parts[PREFAULT_THREADS];
	pthread_t tids[PREFAULT_THREADS]{};
	size_t running = 0;
};

void *
prefault_main(void * arg)
{
#ifdef MADV_POPULATE_WRITE
	const prefault_part & part = *static_cast<prefault_part *>(arg);
	prefaulter * f = part.f;
	const table & t = *f->t;
	const size_t stride = PREFAULT_STEP * f->nthreads;
	const struct sched_param idle = {};

	// Only on a processor that would be idle otherwise: on a busy machine
	// the threads must not take time from the derivation they serve,
	// which then faults its pages in itself.
	(void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);

	for (size_t off = part.first * PREFAULT_STEP; off < t.len;
	    off += stride) {
		if (f->stop.load(std::memory_order_relaxed))
			break;
		// A kernel without the request refuses the first one.
		if (madvise(t.V + off, std::min(PREFAULT_STEP, t.len - off),
		    MADV_POPULATE_WRITE) != 0)
			break;
	}
#else
	(void)arg;
#endif
	return (nullptr);
}

size_t processors(void);

// Starts the threads for a large table, as many as there are processors
// beside the caller's (at least one, at most PREFAULT_THREADS), with every
// signal blocked so that the caller's signals keep going to the caller's
// threads; without any (small table, or no thread to be had) the
// derivation faults the pages in itself.  Every thread is told the count
// before any starts; those that fail to start leave their steps to the
// fill loop.
void
prefault_start(prefaulter & f, const table & t)
{
	size_t n = std::min(PREFAULT_THREADS, std::max<size_t>(processors(),
	    2) - 1);
	size_t started = 0;

	f.t = &t;
	if ((t.len < TABLE_PREFAULT) || !t.mapped)
		return;
	f.nthreads = n;
	for (size_t i = 0; i < n; i++) {
		f.parts[i].f = &f;
		f.parts[i].first = i;
	}
	for (size_t i = 0; i < n; i++) {
		if (quiet_thread_start(&f.tids[started], prefault_main,
		    &f.parts[i]) == 0)
			started++;
	}
	f.running = started;
}

// Stops and joins the threads; errno is left as it was.
void
prefault_stop(prefaulter & f)
{
	int rc = errno;

	f.stop.store(true, std::memory_order_relaxed);
	for (size_t i = 0; i < f.running; i++)
		(void)pthread_join(f.tids[i], nullptr);
	f.running = 0;
	errno = rc;
}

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

// The known-answer test of the candidate core c: 0 if it passes.
int
testsmix(const crypto_morvex_impl & c)
{
	uint8_t hbuf[64];
	int rc;

	if (_crypto_morvex(reinterpret_cast<const uint8_t *>(testcase.passwd),
	    strlen(testcase.passwd),
	    reinterpret_cast<const uint8_t *>(testcase.salt),
	    strlen(testcase.salt), testcase.N, testcase.r, testcase.p,
	    hbuf, sizeof(hbuf), c.smix))
		return (-1);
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

// The working areas of the race, 64-byte aligned as the driver's are.
struct race_areas {
	alignas(64) uint8_t B[128 * RACE_R];
	alignas(64) uint8_t XY[256 * RACE_R + 64];
	alignas(64) uint8_t V[128 * RACE_R * RACE_N];
};

// Races the ncand cores at cand[] (indices into impls); returns the index
// of the fastest, the first if the clock fails.  Nothing secret is mixed.
int
race(const crypto_morvex_impl * impls, const int * cand, int ncand)
{
	race_areas * A;
	int64_t best[MAX_CANDIDATES];
	int win = 0;

	if ((ncand < 2) ||
	    ((A = static_cast<race_areas *>(aligned_alloc(64,
	    sizeof(race_areas)))) == nullptr))
		return (cand[0]);
	memset(A->B, 0x5c, sizeof(A->B));
	for (int k = 0; k < ncand; k++)
		best[k] = INT64_MAX;
	for (int i = 0; i < RACE_ROUNDS; i++) {
		for (int k = 0; k < ncand; k++) {
			int64_t t0 = race_clock(), t1;

			impls[cand[k]].smix(A->B, RACE_R, RACE_N, A->V, A->XY);
			if ((t1 = race_clock()) < 0 || t0 < 0) {
				free(A);
				return (cand[0]);
			}
			best[k] = std::min(best[k], t1 - t0);
		}
	}
	for (int k = 1; k < ncand; k++)
		if (best[k] < best[win])
			win = k;
	free(A);
	return (cand[win]);
}

// The choice over the n entries impls by the known-answer test test (0:
// the core passes): of the entries this processor runs and test passes, the
// fastest in the race; CRYPTO_MORVEX_SMIX_NONE if none passes.  Each entry
// that fails has its warning printed.
int
choose_among(const crypto_morvex_impl * impls, int n,
    int (* test)(crypto_morvex_smix_t))
{
	int cand[MAX_CANDIDATES];
	int ncand = 0;

	for (int i = 0; i < n && ncand < static_cast<int>(std::size(cand));
	    i++) {
		if ((impls[i].runs == nullptr) || !impls[i].runs())
			continue;
		if (test(impls[i].smix) == 0)
			cand[ncand++] = i;
		else
			(void)cpusupport_selftest_failed(impls[i].warning);
	}
	// Nothing computes the function; a library must not abort its host,
	// so every derivation fails instead.
	if (ncand == 0)
		return (CRYPTO_MORVEX_SMIX_NONE);
	return (race(impls, cand, ncand));
}

// The choice over cores[], once per process.
int
selectsmix(void)
{

	return (crypto_morvex_choose_from(cores, CRYPTO_MORVEX_NSMIX));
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
lane_areas_get(const lane_work & w, table & V, void ** XY)
{
	int rc;

	if ((rc = posix_memalign(XY, 64, 256 * w.r + 64)) != 0)
		return (rc);
	if ((rc = table_alloc(V, 128 * w.r * static_cast<size_t>(w.N))) != 0) {
		free(*XY);
		return (rc);
	}
	if (w.L->table_seen != nullptr)
		w.L->table_seen(w.L->ctx, 1);
	return (0);
}

// Returns them; errno is left as it was.  The scratch holds
// passphrase-derived blocks and is wiped; the table is not (see table_free).
void
lane_areas_put(const lane_work & w, table & V, void * XY)
{

	table_free(V);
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
	table V;
	void * XY;

	if (lane_areas_get(w, V, &XY) != 0)
		return (nullptr);
	lanes_run(w, V.V, XY);
	lane_areas_put(w, V, XY);
	return (nullptr);
}

// The processors this thread may run on (at least 1).
size_t
processors(void)
{
#if defined(__linux__)
	cpu_set_t set;

	if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
		return (static_cast<size_t>(CPU_COUNT(&set)));
#endif
	long n = sysconf(_SC_NPROCESSORS_ONLN);

	return ((n > 0) ? static_cast<size_t>(n) : 1);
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
		threads = processors();
	return (static_cast<size_t>(std::min({k, threads,
	    static_cast<uint64_t>(p)})));
}

// Mixes the p lanes of w: on the calling thread with V and XY, and on
// helper threads while memory and processors allow, each joined here.
void
lanes_mix(lane_work & w, table & V, void * XY)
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

const crypto_morvex_lanes one_lane = {0, 1, nullptr, nullptr};

}

int
_crypto_morvex_lanes(const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t N, uint32_t _r,
    uint32_t _p, uint8_t * buf, size_t buflen, crypto_morvex_smix_t smix,
    const struct crypto_morvex_lanes * L)
{
	void * B0, * XY0;
	table V;
	prefaulter pf;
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

	prefault_start(pf, V);
	PBKDF2_SHA256(passwd, passwdlen, salt, saltlen, 1, w.B, 128 * r * p);
	lanes_mix(w, V, XY0);
	prefault_stop(pf);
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
	const crypto_morvex_lanes L = {memlimit, 0, nullptr, nullptr};

	if ((impl < 0) || (impl >= CRYPTO_MORVEX_NSMIX) ||
	    (cores[impl].runs == nullptr) || !cores[impl].runs()) {
		errno = EINVAL;
		return (-1);
	}
	return (_crypto_morvex_lanes(passwd, passwdlen, salt, saltlen, N, _r,
	    _p, buf, buflen, cores[impl].smix, &L));
}

int
crypto_morvex_within(const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t N, uint32_t _r,
    uint32_t _p, uint8_t * buf, size_t buflen, size_t memlimit)
{

	int core = cpusupport_choose(smix_choice, selectsmix);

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

int
crypto_morvex_choose_from(const struct crypto_morvex_impl * impls, int n)
{

	return (choose_among(impls, n, crypto_morvex_testsmix));
}

int
crypto_morvex_rechoose(int (* test)(crypto_morvex_smix_t))
{
	int v = choose_among(cores, CRYPTO_MORVEX_NSMIX, test);

	cpusupport_choice_set(smix_choice, v);
	return (v);
}

int
crypto_morvex_testsmix(crypto_morvex_smix_t smix)
{
	const crypto_morvex_impl c = {"candidate", cpusupport_always, smix,
	    nullptr};

	return (testsmix(c));
}

int
crypto_morvex_impl_chosen(void)
{

	return (smix_choice.value.load(std::memory_order_acquire));
}

crypto_morvex_smix_t
crypto_morvex_smix_chosen(void)
{
	int v = crypto_morvex_impl_chosen();

	return (((v == -1) || (v == CRYPTO_MORVEX_SMIX_NONE)) ? nullptr :
	    cores[v].smix);
}

crypto_morvex_smix_t
crypto_morvex_smix_impl(int impl)
{

	assert((impl >= 0) && (impl < CRYPTO_MORVEX_NSMIX));
	if ((cores[impl].runs == nullptr) || !cores[impl].runs())
		return (nullptr);
	return (cores[impl].smix);
}

const char *
crypto_morvex_smix_name(int impl)
{

	assert((impl >= 0) && (impl < CRYPTO_MORVEX_NSMIX));
	return (cores[impl].name);
}
