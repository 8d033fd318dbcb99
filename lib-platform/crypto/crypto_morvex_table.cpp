#include "lib-platform/crypto/crypto_morvex_table.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdlib>

#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/quiet_thread.h"

namespace {

// Tables at least this large are aligned to it and offered to the kernel for
// huge pages: a table is filled once and then read at random, so with small
// pages its first-touch faults and TLB misses cost a sizeable share of the
// derivation.
constexpr size_t TABLE_HUGE = 2 * 1024 * 1024;

// Tables at least this large are faulted in by threads of their own ahead
// of the fill loop, so that zeroing (and compacting) fresh pages does not
// stall the derivation; below it, starting a thread costs more than it
// saves.  Several threads pay where a fresh page is dear: on a virtual
// machine whose host hands memory out lazily, one thread populated 2 GiB in
// 6.4 s, four in 2.1 s, while the fill loop of such a table takes about 2 s.
constexpr size_t TABLE_PREFAULT = 32 * 1024 * 1024;

// Pages populated per request of a prefaulting thread: small enough that
// the fill loop, which follows it, soon finds populated pages.
constexpr size_t PREFAULT_STEP = 2 * 1024 * 1024;

// Tables at least this large are mapped straight from the kernel and
// returned to it, so that none of them survives in a heap that the calling
// program goes on to use, and are kept out of core dumps.  A smaller one
// comes from the heap and is wiped before it is freed: mapping it would
// cost more than the derivations it serves (the speed measurement runs
// thousands of them), wiping it costs next to nothing.
constexpr size_t TABLE_MAP = 64 * 1024;

// Maps a table of len bytes (aligned to at least 64 bytes, to TABLE_HUGE if
// that large) into t; returns 0 or the errno of the mapping.  The advice is
// only a hint: its failure changes nothing, errno included.
int
table_map(crypto_morvex_table & t, size_t len)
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

// The kernel's populating, where it has it.
int
populate_kernel(void *, void * addr, size_t len)
{
#ifdef MADV_POPULATE_WRITE
	return (madvise(addr, len, MADV_POPULATE_WRITE));
#else
	(void)addr;
	(void)len;
	return (-1);
#endif
}

void *
prefault_main(void * arg)
{
	const crypto_morvex_prefault_part & part =
	    *static_cast<crypto_morvex_prefault_part *>(arg);
	crypto_morvex_prefaulter * f = part.f;
	const crypto_morvex_table & t = *f->t;
	const size_t stride = PREFAULT_STEP * f->nthreads;
	const struct sched_param idle = {};

	// Only on a processor that would be idle otherwise: on a busy machine
	// the threads must not take time from the derivation they serve,
	// which then faults its pages in itself.
#ifdef SCHED_IDLE
	(void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
#else
	(void)idle;
#endif

	for (size_t off = part.first * PREFAULT_STEP; off < t.len;
	    off += stride) {
		if (f->stop.load(std::memory_order_relaxed))
			break;
		if (f->how.populate(f->how.ctx, t.V + off,
		    std::min(PREFAULT_STEP, t.len - off)) != 0)
			break;
	}
	return (nullptr);
}

}

int
crypto_morvex_table_alloc(crypto_morvex_table & t, size_t len)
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

void
crypto_morvex_table_free(crypto_morvex_table & t)
{
	int rc = errno;

	if (t.mapped) {
		(void)munmap(t.map, t.maplen);
	} else if (t.V != nullptr) {
		insecure_memzero(t.V, t.len);
		free(t.V);
	}
	t = crypto_morvex_table();
	errno = rc;
}

size_t
crypto_morvex_processors(void)
{
#if defined(__linux__)
	cpu_set_t set;

	if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
		return (static_cast<size_t>(CPU_COUNT(&set)));
#endif
	long n = sysconf(_SC_NPROCESSORS_ONLN);

	return ((n > 0) ? static_cast<size_t>(n) : 1);
}

void
crypto_morvex_prefault_start(crypto_morvex_prefaulter & f,
    const crypto_morvex_table & t, const crypto_morvex_populate & how)
{
	size_t n, started = 0;
	int rc = errno;

	f.t = &t;
	if ((t.len < TABLE_PREFAULT) || !t.mapped)
		return;
	f.how.populate = (how.populate != nullptr) ? how.populate :
	    populate_kernel;
	f.how.ctx = how.ctx;
	// Every thread is told the count before any starts; those that fail
	// to start leave their steps to the fill loop.
	n = std::min(CRYPTO_MORVEX_PREFAULT_THREADS,
	    std::max<size_t>(crypto_morvex_processors(), 2) - 1);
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
	errno = rc;
}

void
crypto_morvex_prefault_stop(crypto_morvex_prefaulter & f)
{
	int rc = errno;

	f.stop.store(true, std::memory_order_relaxed);
	for (size_t i = 0; i < f.running; i++)
		(void)pthread_join(f.tids[i], nullptr);
	f.running = 0;
	errno = rc;
}
