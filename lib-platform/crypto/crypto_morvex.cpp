#include "lib-platform/crypto/crypto_morvex.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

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

int
always(void)
{

	return (1);
}

struct core {
	const char * name;
	int (* runs)(void);		// may this processor run it
	crypto_morvex_smix_t smix;	// null where not built
};

// Indexed by CRYPTO_MORVEX_SMIX_*, the portable core first.
constexpr core cores[] = {
	{"portable", always, crypto_morvex_smix},
#if defined(__x86_64__)
	{"sse2", cpusupport_x86_sse2, crypto_morvex_smix_sse2},
#else
	{"sse2", nullptr, nullptr},
#endif
};
static_assert(std::size(cores) == CRYPTO_MORVEX_NSMIX);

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

// A thread that populates the table's pages in the order the fill loop
// writes them.  Populating never changes what a page holds, so it may run
// alongside the writes of the derivation.
struct prefaulter {
	const table * t = nullptr;
	std::atomic<bool> stop{false};
	pthread_t tid{};
	bool running = false;
};

void *
prefault_main(void * arg)
{
#ifdef MADV_POPULATE_WRITE
	prefaulter * f = static_cast<prefaulter *>(arg);
	const table & t = *f->t;
	const struct sched_param idle = {};

	// Only on a processor that would be idle otherwise: on a busy machine
	// the thread must not take time from the derivation it serves, which
	// then faults its pages in itself.
	(void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);

	for (size_t off = 0; off < t.len; off += PREFAULT_STEP) {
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

// Starts the thread for a large table, with every signal blocked so that
// the caller's signals keep going to the caller's threads; without it
// (small table, or no thread to be had) the derivation faults the pages in
// itself.
void
prefault_start(prefaulter & f, const table & t)
{

	f.t = &t;
	if ((t.len >= TABLE_PREFAULT) && t.mapped)
		f.running = (quiet_thread_start(&f.tid, prefault_main, &f) == 0);
}

// Stops and joins the thread; errno is left as it was.
void
prefault_stop(prefaulter & f)
{
	int rc = errno;

	if (f.running) {
		f.stop.store(true, std::memory_order_relaxed);
		(void)pthread_join(f.tid, nullptr);
		f.running = false;
	}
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

int
testsmix(crypto_morvex_smix_t smix)
{
	uint8_t hbuf[64];

	if (_crypto_morvex(reinterpret_cast<const uint8_t *>(testcase.passwd),
	    strlen(testcase.passwd),
	    reinterpret_cast<const uint8_t *>(testcase.salt),
	    strlen(testcase.salt), testcase.N, testcase.r, testcase.p,
	    hbuf, sizeof(hbuf), smix))
		return (-1);
	return (memcmp(testcase.result, hbuf, sizeof(hbuf)));
}

// The choice of core by the known-answer test test: SSE2 if the processor
// has it and it passes, else the portable core, which must.
int
choose_core(int (* test)(crypto_morvex_smix_t))
{

#if defined(__x86_64__)
	if (cpusupport_x86_sse2()) {
		if (test(crypto_morvex_smix_sse2) == 0)
			return (CRYPTO_MORVEX_SMIX_SSE2);
		cpusupport_selftest_failed(
		    "Disabling broken SSE2 morvex support - please report bug!");
	}
#endif
	if (test(crypto_morvex_smix) == 0)
		return (CRYPTO_MORVEX_SMIX_PORTABLE);
	// A library must not abort its host: every derivation fails instead.
	cpusupport_selftest_failed(
	    "Generic morvex code is broken - please report bug!");
	return (CRYPTO_MORVEX_SMIX_NONE);
}

// Chooses the core once per process.
int
selectsmix(void)
{

	return (choose_core(testsmix));
}

}

int
_crypto_morvex(const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t N, uint32_t _r,
    uint32_t _p, uint8_t * buf, size_t buflen, crypto_morvex_smix_t smix)
{
	void * B0, * XY0;
	table V;
	prefaulter pf;
	uint8_t * B;
	size_t r = _r, p = _p;
	int rc;

	if ((rc = checkparams(N, r, p, buflen)) != 0) {
		errno = rc;
		return (-1);
	}

	// posix_memalign reports through its result, not errno.
	if ((errno = posix_memalign(&B0, 64, 128 * r * p)) != 0)
		goto err0;
	if ((errno = posix_memalign(&XY0, 64, 256 * r + 64)) != 0)
		goto err1;
	if ((errno = table_alloc(V, 128 * r * static_cast<size_t>(N))) != 0)
		goto err2;
	B = static_cast<uint8_t *>(B0);

	prefault_start(pf, V);
	PBKDF2_SHA256(passwd, passwdlen, salt, saltlen, 1, B, 128 * r * p);
	for (size_t i = 0; i < p; i++)
		smix(&B[128 * r * i], r, N, V.V, XY0);
	prefault_stop(pf);
	PBKDF2_SHA256(passwd, passwdlen, B, 128 * r * p, 1, buf, buflen);

	// B and XY hold passphrase-derived blocks and are small; a large
	// table goes back to the kernel as it is, since clearing it would
	// cost a sizeable part of the derivation.
	table_free(V);
	insecure_memzero(XY0, 256 * r + 64);
	free(XY0);
	insecure_memzero(B0, 128 * r * p);
	free(B0);
	return (0);

err2:
	rc = errno;
	free(XY0);
	errno = rc;
err1:
	rc = errno;
	free(B0);
	errno = rc;
err0:
	return (-1);
}

int
crypto_morvex(const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t N, uint32_t _r,
    uint32_t _p, uint8_t * buf, size_t buflen)
{
	int core = cpusupport_choose(smix_choice, selectsmix);
	crypto_morvex_smix_t smix;

	if (core == CRYPTO_MORVEX_SMIX_NONE) {
		errno = ENOTRECOVERABLE;
		return (-1);
	}
	smix = cores[core].smix;
	return (_crypto_morvex(passwd, passwdlen, salt, saltlen, N, _r, _p,
	    buf, buflen, smix));
}

int
crypto_morvex_testsmix(crypto_morvex_smix_t smix)
{

	return (testsmix(smix));
}

int
crypto_morvex_rechoose(int (* test)(crypto_morvex_smix_t))
{
	int v = choose_core(test);

	cpusupport_choice_set(smix_choice, v);
	return (v);
}

crypto_morvex_smix_t
crypto_morvex_smix_chosen(void)
{
	int v = smix_choice.value.load(std::memory_order_acquire);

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
