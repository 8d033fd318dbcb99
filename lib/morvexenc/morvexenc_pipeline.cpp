#include "lib/morvexenc/morvexenc_pipeline.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "lib/morvexenc/morvexenc.h"
#include "lib/morvexenc/morvexenc_hooks.h"
#include "libhollin/alg/sha256.h"
#include "libhollin/crypto/crypto_aes.h"
#include "libhollin/crypto/crypto_aesctr.h"
#include "libhollin/crypto/crypto_verify_bytes.h"
#include "libhollin/util/hooks.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/quiet_thread.h"

using namespace pipeline_internal;

int
pipeline_queue_init(struct pipeline_queue * q)
{

	q->head = q->count = 0;
	q->stopped = false;
	if (pthread_mutex_init(&q->lock, nullptr) != 0)
		return (-1);
	if (pthread_cond_init(&q->changed, nullptr) != 0) {
		pthread_mutex_destroy(&q->lock);
		return (-1);
	}
	return (0);
}

void
pipeline_queue_destroy(struct pipeline_queue * q)
{

	pthread_cond_destroy(&q->changed);
	pthread_mutex_destroy(&q->lock);
}

bool
pipeline_queue_push(struct pipeline_queue * q, int item)
{
	constexpr int CAP = sizeof(q->items) / sizeof(q->items[0]);
	bool ok;

	pthread_mutex_lock(&q->lock);
	while ((q->count == CAP) && !q->stopped)
		pthread_cond_wait(&q->changed, &q->lock);
	if ((ok = !q->stopped)) {
		q->items[(q->head + q->count) % CAP] = item;
		q->count++;
		pthread_cond_broadcast(&q->changed);
	}
	pthread_mutex_unlock(&q->lock);
	return (ok);
}

bool
pipeline_queue_pop(struct pipeline_queue * q, int * item)
{
	constexpr int CAP = sizeof(q->items) / sizeof(q->items[0]);
	bool ok;

	pthread_mutex_lock(&q->lock);
	while ((q->count == 0) && !q->stopped)
		pthread_cond_wait(&q->changed, &q->lock);
	if ((ok = !q->stopped)) {
		*item = q->items[q->head];
		q->head = (q->head + 1) % CAP;
		q->count--;
		pthread_cond_broadcast(&q->changed);
	}
	pthread_mutex_unlock(&q->lock);
	return (ok);
}

void
pipeline_queue_stop(struct pipeline_queue * q)
{

	pthread_mutex_lock(&q->lock);
	q->stopped = true;
	pthread_cond_broadcast(&q->changed);
	pthread_mutex_unlock(&q->lock);
}

namespace {

// One chunk: body bytes read into its slot behind the bytes held back, the
// bytes to write from the start of its slot, and whether the reads ended
// with it.
struct chunk {
	size_t used;		// the bytes of the slot that may hold data
	size_t len;
	size_t outlen;
	bool last;
};

// The state of one body.  The chunks go free -> reader -> (full) caller
// -> (done) writer -> free; each is in one queue or with one thread.
struct pipeline {
	void * raw;		// the allocation
	uint8_t * mem;		// the first slot, aligned
	struct chunk chunks[SLOTS];
	struct pipeline_queue q[3];
	FILE * src;
	size_t keep;		// the bytes the caller holds back at most
	const struct morvexenc_sink * sink;
	int stopfd[2];		// a byte in it: stop reading
	// The writer's, for a regular file: where the write-back started
	// last, and the bytes written since; the descriptor's own flags, and
	// whether writes go past the page cache, at offset at.
	bool writeback;
	off_t sent;
	size_t unsent;
	int fdflags;
	bool direct;
	off_t at;
	pthread_t tid[THREADS];
	int started;
	// The first failure, with its errno, and the errno of a read that
	// ended the reads.  lock.
	pthread_mutex_t lock;
	int rc, err, read_err;
};

enum { FREE = 0, FULL = 1, DONE = 2 };

uint8_t *
slot(struct pipeline * pl, int s)
{

	return (&pl->mem[size_t(s) * SLOT_LEN]);
}

// Stops every stage: queues, and a read waiting for its input.
void
stop_all(struct pipeline * pl)
{

	for (auto & q : pl->q)
		pipeline_queue_stop(&q);
	// The byte stays in the pipe, so that every later wait ends too.
	while ((write(pl->stopfd[1], "", 1) == -1) && (errno == EINTR))
		continue;
}

// Records the failure rc with its errno, unless one came first, and stops
// every stage.
void
fail(struct pipeline * pl, int rc, int err)
{

	pthread_mutex_lock(&pl->lock);
	if (pl->rc == RESULT_OK) {
		pl->rc = rc;
		pl->err = err;
	}
	pthread_mutex_unlock(&pl->lock);
	stop_all(pl);
}

// Waits up to timeout milliseconds (-1: for ever) until fd can be read (or
// holds its end or error); false if it cannot yet, or if stop is asked for
// (*stopped set).
bool
wait_readable(struct pipeline * pl, int fd, int timeout, bool * stopped)
{
	struct pollfd p[2] = {{fd, POLLIN, 0}, {pl->stopfd[0], POLLIN, 0}};
	int n;

	while ((n = poll(p, 2, timeout)) == -1) {
		// Nothing to wait on: the read says what is wrong.
		if ((errno != EINTR) && (errno != EAGAIN))
			return (true);
	}
	if (p[1].revents != 0) {
		*stopped = true;
		return (false);
	}
	return (n > 0);
}

// The bytes that the buffer of the stream f holds, into at most cap bytes
// at data, without a read of its descriptor fd: for the while, fd is a
// pipe whose writer is gone, so that fread takes the buffer and then finds
// the end.  The descriptor, its flags and f's indicators are put back.
// Returns the count, or -1 with errno set (fd then untouched).
ssize_t
take_buffered(FILE * f, int fd, uint8_t * data, size_t cap)
{
	int eof[2], saved, fdflags, e;
	size_t n;

	if (pipe2(eof, O_CLOEXEC) != 0)
		return (-1);
	close(eof[1]);
	if (((fdflags = fcntl(fd, F_GETFD)) == -1) ||
	    ((saved = fcntl(fd, F_DUPFD_CLOEXEC, 0)) == -1)) {
		e = errno;
		close(eof[0]);
		errno = e;
		return (-1);
	}
	while ((dup2(eof[0], fd) == -1) && ((errno == EINTR) ||
	    (errno == EBUSY)))
		continue;
	close(eof[0]);
	n = fread(data, 1, cap, f);
	while ((dup2(saved, fd) == -1) && ((errno == EINTR) ||
	    (errno == EBUSY)))
		continue;
	(void)fcntl(fd, F_SETFD, fdflags);
	close(saved);
	clearerr(f);
	return (static_cast<ssize_t>(n));
}

// How one chunk's reads ended.
struct read_end {
	bool eof = false;
	bool stopped = false;
	int err = 0;		// the errno of a failed read
};

// Reads up to want bytes from fd into data: as many as have arrived once
// one read has given some, so that a chunk never waits for bytes that a
// writer has not sent yet.
size_t
read_fd(struct pipeline * pl, int fd, uint8_t * data, size_t want,
    struct read_end * end)
{
	size_t got = 0;
	ssize_t n;

	while (got < want) {
		if (!wait_readable(pl, fd, (got > 0) ? 0 : -1, &end->stopped))
			break;
		if ((n = read(fd, &data[got], want - got)) == 0) {
			end->eof = true;
			break;
		}
		if (n < 0) {
			if ((errno == EINTR) || (errno == EAGAIN))
				continue;
			end->err = errno;
			break;
		}
		got += static_cast<size_t>(n);
	}
	return (got);
}

// One chunk's read of want bytes from the source of pl; the first takes
// what the buffer of a stream holds before its descriptor is read.
size_t
read_chunk(struct pipeline * pl, uint8_t * data, size_t want,
    struct read_end * end, bool * first)
{
	FILE * f = pl->src;
	size_t got = 0;
	ssize_t n;
	int fd;

	if ((fd = fileno(f)) == -1) {
		errno = 0;
		got = fread(data, 1, want, f);
		end->eof = (got < want);
		if (ferror(f))
			end->err = (errno != 0) ? errno : EIO;
		return (got);
	}
	if (*first) {
		*first = false;
		if ((n = take_buffered(f, fd, data, want)) < 0) {
			end->err = errno;
			return (0);
		}
		got = static_cast<size_t>(n);
	}
	return (got + read_fd(pl, fd, &data[got], want - got, end));
}

void *
reader_main(void * arg)
{
	struct pipeline * pl = static_cast<struct pipeline *>(arg);
	struct read_end end;
	bool first = true, last = false;
	size_t held = 0;
	int s;

	while (!last && pipeline_queue_pop(&pl->q[FREE], &s)) {
		struct chunk & c = pl->chunks[s];

		// What the chunk held last is wiped here, just before the
		// read that takes its lines anyway.
		insecure_memzero(slot(pl, s), c.used);
		c.len = read_chunk(pl, &slot(pl, s)[held],
		    CHUNK_LEN + pl->keep - held, &end, &first);
		if (end.stopped)
			break;
		// The caller puts what it held back in front of the bytes.
		c.used = KEEP_LEN + c.len;
		held = std::min(held + c.len, pl->keep);
		c.last = last = end.eof || (end.err != 0);
		if (end.err != 0) {
			pthread_mutex_lock(&pl->lock);
			pl->read_err = end.err;
			pthread_mutex_unlock(&pl->lock);
		}
		if (!pipeline_queue_push(&pl->q[FULL], s))
			break;
	}
	return (nullptr);
}

// Writes the len bytes at p to the sink.  Returns 0, or an errno.
int
write_out(const struct morvexenc_sink * sink, const uint8_t * p, size_t len)
{
	struct pollfd w = {sink->fd, POLLOUT, 0};
	ssize_t n;

	if (sink->fd == -1) {
		errno = 0;
		if (fwrite(p, 1, len, sink->f) == len)
			return (0);
		return ((errno != 0) ? errno : EIO);
	}
	while (len > 0) {
		if ((n = write(sink->fd, p, len)) < 0) {
			if (errno == EAGAIN)
				(void)poll(&w, 1, -1);
			else if (errno != EINTR)
				return (errno);
			continue;
		}
		p += n;
		len -= static_cast<size_t>(n);
	}
	return (0);
}

// Every this many bytes written to a regular file, their write-back to the
// disk is started, so that the page cache never fills with them (the
// kernel then stalls the writes) and the caller's final sync finds little
// left to do.
constexpr size_t WRITEBACK_STEP = size_t(8) << 20;

// Starts the write-back of the bytes that the writer of pl has written to
// its sink's descriptor since the last start, once they are
// WRITEBACK_STEP.  A file system that cannot is left to its own pace.
// Returns 0, or an errno, kept since a later sync may no longer see it.
int
start_writeback(struct pipeline * pl, size_t written)
{
	off_t at;

	if (!pl->writeback || ((pl->unsent += written) < WRITEBACK_STEP))
		return (0);
	pl->unsent = 0;
#ifdef SYNC_FILE_RANGE_WRITE
	if (((at = lseek(pl->sink->fd, 0, SEEK_CUR)) != -1) &&
	    (sync_file_range(pl->sink->fd, pl->sent, at - pl->sent,
	    SYNC_FILE_RANGE_WRITE) == 0)) {
		pl->sent = at;
		return (0);
	}
	if ((at != -1) && (errno != EINVAL) && (errno != ENOSYS) &&
	    (errno != ESPIPE) && (errno != EOPNOTSUPP))
		return (errno);
#else
	(void)at;
#endif
	pl->writeback = false;
	return (0);
}

// Writes through the page cache from now on, with the descriptor's own
// flags.  Returns 0, or an errno.
int
end_direct(struct pipeline * pl)
{

	if (!pl->direct)
		return (0);
	pl->direct = false;
	return ((fcntl(pl->sink->fd, F_SETFL, pl->fdflags) == 0) ? 0 : errno);
}

// Writes the len bytes at p: past the page cache while the writes are
// whole aligned blocks at aligned offsets (a decryption's chunks), through
// it from the first that is not, or where the file system refuses.
// Returns 0, or an errno.
int
write_chunk(struct pipeline * pl, const uint8_t * p, size_t len)
{
	int e;

	if (pl->direct && (((len | static_cast<size_t>(pl->at) |
	    reinterpret_cast<uintptr_t>(p)) % ALIGN) != 0) &&
	    ((e = end_direct(pl)) != 0))
		return (e);
	if (((e = write_out(pl->sink, p, len)) == EINVAL) && pl->direct &&
	    ((e = end_direct(pl)) == 0))
		e = write_out(pl->sink, p, len);
	pl->at += static_cast<off_t>(len);
	return (e);
}

// The writer: writes each done chunk and frees it for the reader, which
// wipes it.  After a failed write it writes nothing more.
void *
writer_main(void * arg)
{
	struct pipeline * pl = static_cast<struct pipeline *>(arg);
	bool last = false;
	int s, e;

	while (!last && pipeline_queue_pop(&pl->q[DONE], &s)) {
		struct chunk & c = pl->chunks[s];

		if ((e = write_chunk(pl, slot(pl, s), c.outlen)) == 0)
			e = start_writeback(pl, c.outlen);
		last = c.last;
		if (e != 0) {
			fail(pl, RESULT_ERR_WRITE, e);
			break;
		}
		if (!pipeline_queue_push(&pl->q[FREE], s))
			break;
	}
	return (nullptr);
}

// Stops (after a failure) or ends the body, joins the threads and wipes
// and releases every chunk.  Returns the first failure, else RESULT_OK or
// RESULT_ERR_READ if the reads ended in an error; errno is its cause.
int
pipeline_end(struct pipeline * pl, bool stop)
{
	int rc, err;

	if (stop)
		stop_all(pl);
	for (int i = 0; i < pl->started; i++)
		(void)pthread_join(pl->tid[i], nullptr);
	for (auto & q : pl->q)
		pipeline_queue_destroy(&q);
	close(pl->stopfd[0]);
	close(pl->stopfd[1]);
	pthread_mutex_destroy(&pl->lock);
	if (((err = end_direct(pl)) != 0) && (pl->rc == RESULT_OK)) {
		pl->rc = RESULT_ERR_WRITE;
		pl->err = err;
	}
	insecure_memzero(pl->raw, CHUNKS_LEN);
	hooks_release_by(morvexenc_hooks_active.release, pl->raw,
	    MORVEXENC_CHUNKS);
	rc = pl->rc;
	err = pl->err;
	if ((rc == RESULT_OK) && (pl->read_err != 0)) {
		rc = RESULT_ERR_READ;
		err = pl->read_err;
	}
	// A write into a pipe without a reader, or past the file size limit,
	// would have signalled the thread that made it; the writer's signals
	// are blocked, so the caller's thread gets the signal, as if it had
	// written itself.
	if ((rc == RESULT_ERR_WRITE) && ((err == EPIPE) || (err == EFBIG)))
		(void)raise((err == EPIPE) ? SIGPIPE : SIGXFSZ);
	errno = err;
	return (rc);
}

// Whether fd is a regular file; errno is kept.
bool
regular_fd(int fd)
{
	struct stat st;
	int e = errno;
	bool yes = (fd != -1) && (fstat(fd, &st) == 0) && S_ISREG(st.st_mode);

	errno = e;
	return (yes);
}

// A pipe's writer wakes its reader every time the pipe is full: one whose
// buffer holds a chunk wakes it a fourth as often as the default.  Where
// the system refuses, the pipe stays as it is.
void
widen_pipe(FILE * src)
{
#ifdef F_SETPIPE_SZ
	int fd = fileno(src);
	struct stat st;
	int e = errno;

	if ((fd != -1) && (fstat(fd, &st) == 0) && S_ISFIFO(st.st_mode) &&
	    (fcntl(fd, F_GETPIPE_SZ) < static_cast<int>(CHUNK_LEN)))
		(void)fcntl(fd, F_SETPIPE_SZ, static_cast<int>(CHUNK_LEN));
	errno = e;
#else
	(void)src;
#endif
}

// A regular file is written past the page cache (O_DIRECT) where it can
// be: a large output through the cache makes the kernel reclaim and write
// back the cache as it goes, which stalled the writes here now and then.
// The descriptor gets its own flags back at the end of the body.
void
start_direct(struct pipeline * pl)
{
#ifdef O_DIRECT
	int e = errno;

	pl->direct = pl->writeback &&
	    ((pl->fdflags = fcntl(pl->sink->fd, F_GETFL)) != -1) &&
	    ((pl->fdflags & O_DIRECT) == 0) &&
	    (fcntl(pl->sink->fd, F_SETFL, pl->fdflags | O_DIRECT) == 0);
	errno = e;
#else
	(void)pl;
#endif
}

// Sets up the chunks, queues and stop pipe of pl and starts its threads.
// Returns RESULT_OK, or RESULT_ERR_NOMEM with nothing left to end.
int
pipeline_start(struct pipeline * pl, FILE * src,
    size_t keep, const struct morvexenc_sink * sink)
{
	void * (* const mains[THREADS])(void *) = {reader_main, writer_main};
	int n = 0;

	pl->src = src;
	pl->keep = keep;
	pl->sink = sink;
	pl->writeback = regular_fd(sink->fd) &&
	    ((pl->sent = lseek(sink->fd, 0, SEEK_CUR)) != -1);
	pl->unsent = 0;
	pl->at = pl->sent;
	pl->direct = false;
	pl->rc = RESULT_OK;
	pl->err = pl->read_err = 0;
	pl->started = 0;
	if ((pl->raw = hooks_alloc_by(morvexenc_hooks_active.alloc,
	    CHUNKS_LEN, MORVEXENC_CHUNKS)) == nullptr)
		return (RESULT_ERR_NOMEM);
	pl->mem = static_cast<uint8_t *>(pl->raw) + (ALIGN -
	    reinterpret_cast<uintptr_t>(pl->raw) % ALIGN) % ALIGN;
	if (pipe2(pl->stopfd, O_CLOEXEC) != 0)
		goto err0;
	if (pthread_mutex_init(&pl->lock, nullptr) != 0)
		goto err1;
	for (; n < 3; n++)
		if (pipeline_queue_init(&pl->q[n]) != 0)
			goto err2;
	for (int s = 0; s < SLOTS; s++) {
		pl->chunks[s].used = 0;
		(void)pipeline_queue_push(&pl->q[FREE], s);
	}
	widen_pipe(src);
	start_direct(pl);
	for (; pl->started < THREADS; pl->started++) {
		if (quiet_thread_start(&pl->tid[pl->started],
		    mains[pl->started], pl) != 0) {
			stop_all(pl);
			(void)pipeline_end(pl, false);
			return (RESULT_ERR_NOMEM);
		}
	}
	return (RESULT_OK);

err2:
	while (n-- > 0)
		pipeline_queue_destroy(&pl->q[n]);
	pthread_mutex_destroy(&pl->lock);
err1:
	close(pl->stopfd[0]);
	close(pl->stopfd[1]);
err0:
	hooks_release_by(morvexenc_hooks_active.release, pl->raw,
	    MORVEXENC_CHUNKS);
	return (RESULT_ERR_NOMEM);
}

// The body cipher and MAC of one operation, keyed from dk, the MAC over
// header first.
struct body_keys {
	morvexenc_internal::body_cipher c;
	wiped<libhollin_HMAC_SHA256_CTX> hctx;
};

int
keys_start(body_keys & k, const uint8_t header[96], const uint8_t dk[64])
{
	using namespace morvexenc_internal;
	int rc;

	if ((rc = cipher_start(k.c, dk)) != RESULT_OK)
		return (rc);
	libhollin_HMAC_SHA256_Init(&k.hctx.v, key_hmac(dk), KEY_LEN);
	libhollin_HMAC_SHA256_Update(&k.hctx.v, header, HEADER_LEN);
	return (RESULT_OK);
}

void
report_progress(const struct morvexenc_sink * sink, uint64_t done)
{

	if (sink->progress != nullptr)
		sink->progress(sink->progress_arg, done);
}

// The caller's part of one body: takes each chunk read, runs step on it
// (which returns the bytes to write from the start of the slot) and hands
// it to the writer, until the last.
// Returns the body's result, threads joined and chunks released.
template <typename Step>
int
pipeline_run(struct pipeline * pl, Step step)
{
	uint64_t done = 0;
	bool last = false;
	int s;

	while (!last) {
		if (!pipeline_queue_pop(&pl->q[FULL], &s))
			return (pipeline_end(pl, true));
		struct chunk & c = pl->chunks[s];

		c.outlen = step(slot(pl, s), c);
		done += c.outlen;
		last = c.last;
		report_progress(pl->sink, done);
		if (!pipeline_queue_push(&pl->q[DONE], s))
			return (pipeline_end(pl, true));
	}
	return (pipeline_end(pl, false));
}

int
commit(const struct morvexenc_sink * sink)
{

	if ((sink->commit != nullptr) && (sink->commit(sink->commit_arg) != 0))
		return (RESULT_ERR_WRITE);
	return (RESULT_OK);
}

}

int
pipeline_encrypt(const uint8_t header[96], const uint8_t dk[64],
    FILE * src, const struct morvexenc_sink * sink)
{
	using namespace morvexenc_internal;
	wiped<uint8_t[TRAILER_LEN]> trailer;
	struct pipeline pl;
	body_keys k;
	int rc, e;

	if ((e = write_out(sink, header, HEADER_LEN)) != 0) {
		errno = e;
		return (RESULT_ERR_WRITE);
	}
	if (((rc = keys_start(k, header, dk)) != RESULT_OK) ||
	    ((rc = pipeline_start(&pl, src, 0, sink)) != RESULT_OK))
		return (rc);
	rc = pipeline_run(&pl, [&](uint8_t * p, struct chunk & c) {
		crypto_aesctr_stream_then_hmac(k.c.ctr, &k.hctx.v, p, c.len);
		return (c.len);
	});
	if (rc != RESULT_OK)
		return (rc);

	libhollin_HMAC_SHA256_Final(trailer.v, &k.hctx.v);
	if ((e = write_out(sink, trailer.v, TRAILER_LEN)) != 0) {
		errno = e;
		return (RESULT_ERR_WRITE);
	}
	return (commit(sink));
}

int
pipeline_decrypt(const uint8_t header[96], const uint8_t dk[64],
    FILE * src, const struct morvexenc_sink * sink)
{
	using namespace morvexenc_internal;
	wiped<uint8_t[MAC_LEN]> mac;	// over damaged data it is a forgery
	uint8_t held[TRAILER_LEN];
	size_t hlen = 0;
	struct pipeline pl;
	body_keys k;
	int rc;

	if (((rc = keys_start(k, header, dk)) != RESULT_OK) ||
	    ((rc = pipeline_start(&pl, src, TRAILER_LEN, sink)) != RESULT_OK))
		return (rc);
	// The end of the body is known only at the end of the input, so the
	// last 32 bytes read are always held back as the possible trailer, in
	// front of the next chunk.
	rc = pipeline_run(&pl, [&](uint8_t * p, struct chunk & c) {
		size_t total = hlen + c.len, n = 0;

		memcpy(p, held, hlen);
		if (total > TRAILER_LEN) {
			n = total - TRAILER_LEN;
			crypto_aesctr_hmac_then_stream(k.c.ctr, &k.hctx.v, p,
			    n);
		}
		hlen = total - n;
		memcpy(held, &p[n], hlen);
		return (n);
	});
	if (rc != RESULT_OK)
		return (rc);
	if (hlen != TRAILER_LEN)
		return (RESULT_ERR_INVALID);

	libhollin_HMAC_SHA256_Final(mac.v, &k.hctx.v);
	if (crypto_verify_bytes(mac.v, held, TRAILER_LEN) != 0)
		return (RESULT_ERR_INVALID);
	return (commit(sink));
}
