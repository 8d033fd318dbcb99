#ifndef LIB_PLATFORM_CRYPTO_CRYPTO_MORVEX_TABLE_H
#define LIB_PLATFORM_CRYPTO_CRYPTO_MORVEX_TABLE_H

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// The table of a key derivation (128 * r * N bytes, the memory-hard part of
// its working memory) and the threads that fault a large one in ahead of
// the fill loop.  Internal to the derivation driver.

// A table: V (len bytes) lies in [map, map + maplen) if mapped, else it
// came from the heap.
struct crypto_morvex_table {
	void * map = nullptr;
	size_t maplen = 0;
	uint8_t * V = nullptr;
	size_t len = 0;
	bool mapped = false;
};

// crypto_morvex_table_alloc(t, len): gets a table of len bytes, aligned to
// at least 64 bytes, into the empty t.  One of 64 KiB or more is mapped
// from the kernel, kept out of core dumps and, from 2 MiB, aligned to
// 2 MiB and offered for huge pages; a smaller one comes from the heap.
// Returns 0 (errno unchanged), or an errno value with t left empty.
int crypto_morvex_table_alloc(struct crypto_morvex_table & t, size_t len);

// crypto_morvex_table_free(t): returns the table t (empty: nothing) and
// empties t: a mapped one to the kernel as it is, since the kernel clears
// its pages before anyone else sees them, a heap one wiped.  errno is left
// as it was.
void crypto_morvex_table_free(struct crypto_morvex_table & t);

// crypto_morvex_processors(): the processors this thread may run on (at
// least 1).
size_t crypto_morvex_processors(void);

// How a prefaulter populates pages: populate(ctx, addr, len) returns 0, or
// nonzero to end that thread's work (null: the kernel's
// MADV_POPULATE_WRITE, which a kernel without it refuses).
struct crypto_morvex_populate {
	int (* populate)(void * ctx, void * addr, size_t len);
	void * ctx;
};

// The threads that populate a table's pages in the order the fill loop
// writes them, each taking every nthreads-th step of 2 MiB, so that they
// advance together ahead of it; at most PREFAULT_THREADS.
constexpr size_t CRYPTO_MORVEX_PREFAULT_THREADS = 4;

struct crypto_morvex_prefaulter;

struct crypto_morvex_prefault_part {
	struct crypto_morvex_prefaulter * f = nullptr;
	size_t first = 0;
};

struct crypto_morvex_prefaulter {
	const struct crypto_morvex_table * t = nullptr;
	struct crypto_morvex_populate how = {nullptr, nullptr};
	std::atomic<bool> stop{false};
	size_t nthreads = 0;
	crypto_morvex_prefault_part parts[CRYPTO_MORVEX_PREFAULT_THREADS];
	pthread_t tids[CRYPTO_MORVEX_PREFAULT_THREADS]{};
	size_t running = 0;
};

// crypto_morvex_prefault_start(f, t, how): for a mapped table t of 32 MiB
// or more, starts threads into the fresh f that populate its pages by how,
// one per processor beside the caller's (at least one, at most
// CRYPTO_MORVEX_PREFAULT_THREADS), at idle priority and with every signal
// blocked; populating never changes what a page holds, so they may run
// beside the derivation's writes.  For any other table, or where no thread
// starts, the derivation faults its pages in itself.  t must stay until
// crypto_morvex_prefault_stop(f).  errno is left as it was.
void crypto_morvex_prefault_start(struct crypto_morvex_prefaulter & f,
    const struct crypto_morvex_table & t,
    const struct crypto_morvex_populate & how);

// crypto_morvex_prefault_stop(f): tells the threads of f to stop and joins
// every one of them; f may be one that started none.  errno is left as it
// was.
void crypto_morvex_prefault_stop(struct crypto_morvex_prefaulter & f);

#endif
