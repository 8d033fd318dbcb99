#ifndef MAIN_PROGRESS_H
#define MAIN_PROGRESS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <pthread.h>
#include <time.h>

#include "libhollin/util/monoclock.h"

// A line on the terminal that says how far enc or dec has come, for a user
// who would otherwise watch a long key derivation or a large body in
// silence.  Nothing is ever written unless the descriptor given is a
// terminal, and nothing before the run has lasted a second; the line is
// rewritten in place by a thread of this module, named "morvex-progress"
// (the derivation blocks its caller), and erased at the end, so that
// whatever follows on the terminal shows as if the line had never been
// there.  No secret reaches this module.

enum progress_phase {
	PROGRESS_DERIVING = 0,	// deriving the key
	PROGRESS_ENCRYPTING,	// the body, encrypted
	PROGRESS_DECRYPTING,	// the body, decrypted
	PROGRESS_SILENT		// nothing: another display has the terminal
};

// The total of a run whose input size is not known.
constexpr int64_t PROGRESS_SIZE_UNKNOWN = -1;

// What one drawing of the line says.
struct progress_view {
	enum progress_phase phase;
	int64_t total;		// bytes, or PROGRESS_SIZE_UNKNOWN
	uint64_t done;		// bytes of the body done
	long elapsed_ms;	// since the start
	long body_ms;		// since the body phase began
};

// The state of one line.  Zero-initialised it is inactive, and every
// function below accepts it so.  The fields are the module's.
struct progress {
	int active;		// a thread is running
	int fd;
	monoclock_clock_fn * gettime;
	pthread_t tid;
	pthread_mutex_t lock;	// guards what follows
	pthread_cond_t wake;
	int stop;
	int drawn;		// something is on the terminal
	enum progress_phase phase;
	int64_t total;
	uint64_t done;
	struct timespec t0;	// the start
	struct timespec tbody;	// the start of the body phase
};

// progress_start(p, fd, total, phase): if fd is a terminal, starts the line
// of *p (which must be inactive) in phase, for an input of total bytes
// (PROGRESS_SIZE_UNKNOWN if not known) and makes *p active; the first
// drawing comes a second later (in a phase other than PROGRESS_SILENT),
// then a few each second, each fitted to the terminal's width.  If fd is
// not a terminal, or the clock or the thread fails, *p stays inactive and
// nothing is ever written.  Leaves errno as it was; prints no message
// (only a size that cannot be formatted for lack of memory is reported,
// by the thread).
void progress_start(struct progress * p, int fd, int64_t total,
    enum progress_phase phase);

// progress_start_with(p, fd, total, phase, gettime): progress_start()
// reading the time through gettime (the calling convention of
// clock_gettime, CLOCK_MONOTONIC asked) in this thread and the module's.
void progress_start_with(struct progress * p, int fd, int64_t total,
    enum progress_phase phase, monoclock_clock_fn * gettime);

// progress_phase(p, phase): the line of *p says phase from its next drawing
// on; a body phase counts its bytes and its rate from here.  Does nothing
// if *p is inactive.  Leaves errno as it was.
void progress_phase(struct progress * p, enum progress_phase phase);

// progress_bytes(arg, bytes_done): the body of the run of the struct
// progress at arg has bytes_done bytes done; a callback for a body copy,
// called on the thread that started the line.  Does nothing if the line
// is inactive.  Leaves errno as it was.
void progress_bytes(void * arg, uint64_t bytes_done);

// progress_finish(p): stops the line of *p, waits for its thread and, if a
// line was drawn, erases it ("\r\033[K") so that the cursor is back where
// the line began; *p is then inactive.  Call it before printing anything
// else on the terminal.  Does nothing if *p is inactive.  Leaves errno as it
// was.
void progress_finish(struct progress * p);

// progress_input_size(f, tail): if the stream f reads a regular file, the
// bytes it has left to give (the file's size less the stream's position,
// so that what f has buffered counts as not yet read) less the last tail
// bytes (tail >= 0), not below 0; else PROGRESS_SIZE_UNKNOWN.  Leaves errno
// as it was.
int64_t progress_input_size(FILE * f, int64_t tail);

// progress_format(buf, buflen, v, width): writes into buf (buflen bytes,
// at least 1) the text of the line for *v (nothing in PROGRESS_SILENT),
// NUL-terminated, cut to fit a
// terminal of width columns with the last column left free (so that the
// terminal never wraps it), and at most buflen - 1 bytes; the text is
// plain ASCII, one byte per column.  Returns its length, or -1 if a size
// could not be formatted (humansize has reported it; buf then holds "").
int progress_format(char * buf, size_t buflen,
    const struct progress_view * v, unsigned width);

#endif
