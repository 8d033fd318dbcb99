#ifndef LIB_MORVEXENC_MORVEXENC_PIPELINE_H
#define LIB_MORVEXENC_MORVEXENC_PIPELINE_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "include/morvex/morvexenc.h"

// The body of a stream operation, from its source to its sink, and nothing
// else: the one place where a container's body is read, ciphered, hashed
// and written.  Fixed-size chunks on the heap go round three bounded
// queues: free chunks to the reader thread, which wipes what each held
// before it reads into it, read ones to the caller's thread, which runs
// the direction's one transform on each (the combined
// counter-mode-and-HMAC call), ciphered ones to the writer thread, which
// writes each and hands it back.  All of them are wiped when the body
// ends, however it ends.  The same two helper threads run for every kind
// of source and sink; they live within one call.

// A bounded first-in, first-out queue of chunk numbers between two
// threads.  stop ends every wait at once: afterwards pushes and pops fail.
struct pipeline_queue {
	pthread_mutex_t lock;
	pthread_cond_t changed;
	int items[4];
	int head;		// lock: the oldest item
	int count;		// lock
	bool stopped;		// lock
};

// pipeline_queue_init(q): an empty queue.  Returns 0, or -1 if its lock
// cannot be had (nothing then to destroy).
int pipeline_queue_init(struct pipeline_queue * q);

// pipeline_queue_destroy(q): releases what init took; no thread waits on q.
void pipeline_queue_destroy(struct pipeline_queue * q);

// pipeline_queue_push(q, item): appends item, waiting while q is full.
// false, with item not queued, once q is stopped.
bool pipeline_queue_push(struct pipeline_queue * q, int item);

// pipeline_queue_pop(q, item): takes the oldest item into *item, waiting
// while q is empty.  false, with *item unwritten, once q is stopped.
bool pipeline_queue_pop(struct pipeline_queue * q, int * item);

// pipeline_queue_stop(q): stops q and wakes every thread waiting on it.
void pipeline_queue_stop(struct pipeline_queue * q);

namespace pipeline_internal {

// Body bytes written per chunk, and the bytes a decryption holds back (the
// possible trailer): they go in front of the next chunk, whose read asks
// for as many more as it did not hold yet, so that every chunk but the
// last writes CHUNK_LEN bytes from the start of its slot.  Slots, and the
// chunks' memory, are aligned to ALIGN, as a write past the page cache
// (O_DIRECT) asks.  Chunks in flight.
constexpr size_t CHUNK_LEN = size_t(1) << 20;
constexpr size_t KEEP_LEN = 32;
constexpr size_t ALIGN = 4096;
constexpr size_t SLOT_LEN = CHUNK_LEN + ALIGN;
static_assert(KEEP_LEN <= ALIGN);
constexpr int SLOTS = 4;
static_assert(SLOTS == sizeof(pipeline_queue::items) / sizeof(int));

// The helper threads of one body: a reader and a writer, whatever the
// source and sink are.
constexpr int THREADS = 2;

// The bytes of every chunk of one body, with the room to align them: one
// allocation, through the MORVEXENC_CHUNKS site of the allocation hook.
constexpr size_t CHUNKS_LEN = SLOTS * SLOT_LEN + ALIGN;

}

// pipeline_encrypt(header, dk, src, sink): writes the container of header
// (96 bytes) and the key dk (64 bytes) for the stream src, read to its end
// (through its descriptor once the bytes its buffer holds are taken, or
// with fread where it has none), to sink:
// header, body, trailer.  Returns RESULT_OK or RESULT_ERR_CIPHER,
// RESULT_ERR_NOMEM (also when a helper thread cannot be started),
// RESULT_ERR_READ, RESULT_ERR_WRITE with errno the cause.  On failure sink
// holds no trailer; a failed write is the last one made.
int pipeline_encrypt(const uint8_t header[96], const uint8_t dk[64],
    FILE * src, const struct morvexenc_sink * sink);

// pipeline_decrypt(header, dk, src, sink): decrypts the body that follows
// header on src to sink, holding back the last 32 bytes read, and compares
// them with the HMAC under dk of header and body at the end.  Returns as
// pipeline_encrypt, or RESULT_ERR_INVALID when fewer than 32 bytes follow
// the header or the trailer does not match (all plaintext written then).
// sink's commit runs only after a match.
int pipeline_decrypt(const uint8_t header[96], const uint8_t dk[64],
    FILE * src, const struct morvexenc_sink * sink);

#endif
