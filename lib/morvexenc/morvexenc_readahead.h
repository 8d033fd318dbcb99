#ifndef LIB_MORVEXENC_MORVEXENC_READAHEAD_H
#define LIB_MORVEXENC_MORVEXENC_READAHEAD_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The reads of a body loop, run one chunk ahead of the loop on a thread of
// their own, so that the kernel's copy of the next chunk overlaps the
// cipher and hash of this one.  The reads are the ones the loop would make
// itself: the same sizes, in the same order, stopping at the first that
// returns nothing; the loop sees their results in that order.  The thread
// lives from readahead_start to readahead_finish, within one operation.

// Largest chunk, and largest room kept in front of it for the caller.
constexpr size_t READAHEAD_CAP = 65568;
constexpr size_t READAHEAD_KEEP = 32;

// Chunks in flight between the reader and the caller: enough that the
// reader, which is woken only when half of them are free again, never
// leaves the caller waiting for its wake-up.
constexpr int READAHEAD_SLOTS = 8;
constexpr size_t READAHEAD_SLOT_LEN = READAHEAD_KEEP + READAHEAD_CAP;

struct readahead {
	// Chunks: keep bytes of room, then the data read.  With the thread,
	// READAHEAD_SLOTS of them at ring (heap); without it, the one in
	// the object.
	uint8_t one[READAHEAD_SLOT_LEN];
	uint8_t * ring;
	size_t len[READAHEAD_SLOTS];
	FILE * f;
	size_t cap, keep, held;
	int rslot, cslot, nfull;
	bool stop, threaded, rwait, cwait;
	pthread_mutex_t mtx;
	pthread_cond_t rcv, ccv;
	pthread_t tid;
};

// readahead_start(R, f, cap, keep): starts reading f into R.  Each read asks
// for cap bytes less what the caller still holds back: the caller keeps up
// to keep (at most READAHEAD_KEEP) of the bytes it was given, and a chunk
// with more than that leaves it holding exactly keep.  cap is at most
// READAHEAD_CAP.  Reads run on a thread when readahead_use_thread_ptr says
// so for f and a thread and its chunks can be had, else inline in
// readahead_get.  Nothing can fail.
void readahead_start(struct readahead * R, FILE * f, size_t cap,
    size_t keep);

// readahead_get(R, data, len): waits for the next chunk and stores its
// start and length (0: the reads have ended) in *data and *len.  The keep
// bytes before *data are the caller's to use.  The chunk is the caller's
// until readahead_put; at most one chunk is out at a time, and none is asked
// for after an empty one.
void readahead_get(struct readahead * R, uint8_t ** data, size_t * len);

// readahead_put(R): gives the chunk from the last readahead_get back.
void readahead_put(struct readahead * R);

// readahead_finish(R): stops the reads (the one under way completes), joins
// the thread and wipes every chunk.  Called once for every readahead_start,
// on every path; afterwards f's indicators tell how the reads ended.
void readahead_finish(struct readahead * R);

namespace morvexenc_internal {

// readahead_use_thread_ptr: whether reads of f run on a thread.  By default
// only for regular files and pipes: a reader blocked on a terminal, waiting
// for a chunk the operation will never use, would hold up an operation that
// has already failed.  Tests replace it to run every stream through the
// thread.
extern bool (* readahead_use_thread_ptr)(FILE * f);

}

#endif
