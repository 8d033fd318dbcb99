#ifndef LIB_MORVEXENC_MORVEXENC_READER_H
#define LIB_MORVEXENC_MORVEXENC_READER_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct crypto_aesctr;

// Its one job: to hand a body loop the chunks of its input, each read as
// the loop would read it itself (the same sizes, in the same order,
// stopping at the first read that returns nothing), ahead of the loop on a
// thread of its own where one can be had, so that the kernel's copy of the
// next chunks overlaps the hash of this one.  Running the body's cipher on
// a chunk belongs to that job only as far as body_reader_start says: an
// encryption's chunks are always ciphered here, a decryption's only where
// reads run on the thread (inline, the loop ciphers them).  The thread
// lives from body_reader_start to body_reader_finish, within one operation.

// Largest chunk, and largest room kept in front of it for the caller.
constexpr size_t BODY_READER_CAP = 65568;
constexpr size_t BODY_READER_KEEP = 32;

// Chunks in flight between the reader and the caller: enough that the
// reader, which is woken only when half of them are free again, never
// leaves the caller waiting for its wake-up.
constexpr int BODY_READER_SLOTS = 8;
constexpr size_t BODY_READER_SLOT_LEN = BODY_READER_KEEP + BODY_READER_CAP;

struct body_reader {
	// Chunks, on the heap (a small thread stack must not hold them): keep
	// bytes of room, then the data read.  BODY_READER_SLOTS of them with
	// the thread, one without.
	uint8_t * ring;
	// With the thread and a copy asked for: the decrypted copy of each
	// chunk, at the same place in a second ring.
	uint8_t * copies;
	size_t len[BODY_READER_SLOTS];
	FILE * f;
	struct crypto_aesctr * ctr;
	bool copy;
	size_t cap, keep, held;
	int rslot, cslot, nfull;
	bool stop, threaded, rwait, cwait;
	// With the thread: the descriptor whose reads may block (-1 for a
	// regular file), and a pipe that wakes the reader up to stop.
	int fd;
	int stopfd[2];
	pthread_mutex_t mtx;
	pthread_cond_t rcv, ccv;
	pthread_t tid;
};

// body_reader_start(R, f, cap, keep, ctr, copy): starts reading f into R.
// If ctr is not null, the reader runs each chunk through that counter-mode
// stream as soon as it has read it: in place if copy is false; into a copy
// beside the chunk if copy is true and reads run on a thread (without one,
// ctr is left alone and the caller gets no copy).  ctr is the reader's
// until body_reader_finish.  Each read asks for cap bytes less what the
// caller still holds back: the caller keeps up to keep (at most
// BODY_READER_KEEP) of the bytes it was given, and a chunk with more than
// that leaves it holding exactly keep.  cap is at most BODY_READER_CAP.
// Reads run on a thread when f is a regular file, or a pipe whose stdio
// buffer this C library lets us see (or the reader_thread hook says so,
// lib/morvexenc/morvexenc_hooks.h), and a thread, its chunks and its
// wake-up can be had, else inline in body_reader_get.  Returns 0, or -1 if
// not even one chunk could be allocated (then nothing is to be finished).
int body_reader_start(struct body_reader * R, FILE * f, size_t cap,
    size_t keep, struct crypto_aesctr * ctr, bool copy);

// body_reader_get(R, data, copy, len): waits for the next chunk and stores
// its start, the start of its copy (null if there is none) and its length
// (0: the reads have ended) in *data, *copy and *len.  The keep bytes before
// *data (and before *copy) are the caller's to use.  The chunk is the
// caller's until body_reader_put; at most one chunk is out at a time, and
// none is asked for after an empty one.
void body_reader_get(struct body_reader * R, uint8_t ** data,
    uint8_t ** copy, size_t * len);

// body_reader_put(R): gives the chunk from the last body_reader_get back.
void body_reader_put(struct body_reader * R);

// body_reader_finish(R): stops the reads, joins the thread and wipes and
// frees every chunk and copy.  A read that is waiting for a pipe's writer
// is given up at once, whatever the writer does; one under way on a regular
// file completes.  Called once for every successful body_reader_start, on
// every path; afterwards f's indicators tell how the reads ended, unless
// they were given up.
void body_reader_finish(struct body_reader * R);

#endif
