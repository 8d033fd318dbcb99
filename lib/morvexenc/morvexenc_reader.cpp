#include "lib/morvexenc/morvexenc_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

#include <cassert>
#include <cerrno>
#include <cstdlib>

#include "lib/morvexenc/morvexenc_hooks.h"
#include "libhollin/crypto/crypto_aesctr.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/quiet_thread.h"

namespace {

constexpr size_t RING_LEN = BODY_READER_SLOTS * BODY_READER_SLOT_LEN;

// How many bytes of input f's buffer holds, which a read takes without a
// system call; -1 where the C library gives no way to know.  Its stream
// structure is public for the sake of its own getc macros.
ptrdiff_t
stdio_buffered(FILE * f)
{

#if defined(__GLIBC__)
	return (f->_IO_read_end - f->_IO_read_ptr);
#elif defined(__FreeBSD__) || defined(__APPLE__)
	return (f->_r);
#else
	(void)f;
	return (-1);
#endif
}

// The descriptor whose reads can wait on another process, for a thread to
// poll: -1 for a regular file, whose reads end by themselves.  false if f
// is to be read inline: a thread could not give up its reads in time.
bool
thread_fd(FILE * f, int * fd)
{
	struct stat st;
	int rc = errno;
	bool yes = false;

	*fd = fileno(f);
	if ((*fd >= 0) && (fstat(*fd, &st) == 0)) {
		if (S_ISREG(st.st_mode))
			*fd = -1;
		yes = S_ISREG(st.st_mode) ||
		    (S_ISFIFO(st.st_mode) && (stdio_buffered(f) >= 0));
	}
	errno = rc;
	return (yes);
}

uint8_t *
slot(body_reader * R, int s)
{

	return (&R->ring[R->threaded ? s * BODY_READER_SLOT_LEN : 0]);
}

// How many bytes descriptor fd holds for a read, 0 if none or unknown.
size_t
waiting(int fd)
{
	int avail;

	return (((ioctl(fd, FIONREAD, &avail) == 0) && (avail > 0)) ?
	    static_cast<size_t>(avail) : 0);
}

// How many of the ask bytes a read may take without waiting for a writer:
// what the stream holds, else what the descriptor holds (waiting first
// until it holds some), or all of ask once it can be read but holds
// nothing (its end or its error, which a read gets at once).  0 when stop
// is asked for first.
size_t
readable(body_reader * R, size_t ask)
{
	struct pollfd p[2] = {{R->fd, POLLIN, 0}, {R->stopfd[0], POLLIN, 0}};
	ptrdiff_t held = stdio_buffered(R->f);
	size_t avail;

	if (held > 0)
		return (std::min(ask, static_cast<size_t>(held)));
	// A busy pipe holds bytes already: no need to wait.
	if ((avail = waiting(R->fd)) == 0) {
		while (poll(p, 2, -1) == -1) {
			if ((errno != EINTR) && (errno != EAGAIN))
				return (ask);
		}
		if (p[1].revents != 0)
			return (0);
		avail = waiting(R->fd);
	}
	return ((avail > 0) ? std::min(ask, avail) : ask);
}

// Reads up to want bytes at data, as one fread would: stopping short only
// at the input's end or error; *stopped tells whether stop cut it short.
size_t
read_chunk(body_reader * R, uint8_t * data, size_t want, bool * stopped)
{
	size_t got = 0, ask, n;

	*stopped = false;
	if (R->fd == -1)
		return (fread(data, 1, want, R->f));
	while (got < want) {
		if ((ask = readable(R, want - got)) == 0) {
			*stopped = true;
			break;
		}
		got += (n = fread(&data[got], 1, ask, R->f));
		if (n < ask)
			break;
	}
	return (got);
}

// One read into slot s, as the body loop would make it; true while reads
// go on.  Runs on the reader thread, or inline without one.
bool
read_one(body_reader * R, int s)
{
	uint8_t * data = &slot(R, s)[R->keep];
	bool stopped;
	size_t n;

	n = read_chunk(R, data, R->cap - R->held, &stopped);
	if (stopped)
		return (false);
	if (R->copies != nullptr)
		crypto_aesctr_stream(R->ctr, data,
		    &R->copies[s * BODY_READER_SLOT_LEN + R->keep], n);
	else if ((R->ctr != nullptr) && !R->copy)
		crypto_aesctr_stream(R->ctr, data, data, n);
	R->len[s] = n;
	R->held = (R->held + n <= R->keep) ? R->held + n : R->keep;
	return (n != 0);
}

void *
reader_main(void * arg)
{
	body_reader * R = static_cast<body_reader *>(arg);
	bool more = true;

	pthread_mutex_lock(&R->mtx);
	while (more) {
		if (R->nfull == BODY_READER_SLOTS) {
			R->rwait = true;
			while ((R->nfull > BODY_READER_SLOTS / 2) && !R->stop)
				pthread_cond_wait(&R->rcv, &R->mtx);
			R->rwait = false;
		}
		if (R->stop)
			break;
		pthread_mutex_unlock(&R->mtx);
		more = read_one(R, R->rslot);
		pthread_mutex_lock(&R->mtx);
		// A read given up for stop publishes nothing: the caller is
		// in body_reader_finish and asks for no more.
		if (R->stop)
			break;
		R->nfull++;
		R->rslot = (R->rslot + 1) % BODY_READER_SLOTS;
		if (R->cwait)
			pthread_cond_signal(&R->ccv);
	}
	pthread_mutex_unlock(&R->mtx);
	return (nullptr);
}

// Starts the reader, deaf to the caller's signals.
bool
reader_spawn(body_reader * R)
{

	return (quiet_thread_start(&R->tid, reader_main, R) == 0);
}

// Frees the chunks and copies, wiped.
void
free_chunks(body_reader * R, size_t len)
{

	if (R->copies != nullptr)
		insecure_memzero(R->copies, len);
	free(R->copies);
	R->copies = nullptr;
	if (R->ring != nullptr)
		insecure_memzero(R->ring, len);
	free(R->ring);
	R->ring = nullptr;
}

// Sets up the chunks, the lock, the wake-ups of the reader thread and
// starts it; false (and nothing to undo) if any of them cannot be had.
bool
threaded_start(body_reader * R)
{

	if ((R->ring = static_cast<uint8_t *>(malloc(RING_LEN))) == nullptr)
		return (false);
	if ((R->ctr != nullptr) && R->copy &&
	    ((R->copies = static_cast<uint8_t *>(malloc(RING_LEN))) ==
	    nullptr))
		goto err0;
	if (pipe2(R->stopfd, O_CLOEXEC) != 0)
		goto err0;
	if (pthread_mutex_init(&R->mtx, nullptr) != 0)
		goto err1;
	if (pthread_cond_init(&R->rcv, nullptr) != 0)
		goto err2;
	if (pthread_cond_init(&R->ccv, nullptr) != 0)
		goto err3;
	R->threaded = true;
	if (!reader_spawn(R))
		goto err4;
	return (true);

err4:
	R->threaded = false;
	pthread_cond_destroy(&R->ccv);
err3:
	pthread_cond_destroy(&R->rcv);
err2:
	pthread_mutex_destroy(&R->mtx);
err1:
	close(R->stopfd[0]);
	close(R->stopfd[1]);
err0:
	free(R->copies);
	R->copies = nullptr;
	free(R->ring);
	R->ring = nullptr;
	return (false);
}

// By default only regular files and pipes are read on a thread: a reader
// blocked on a terminal, waiting for a chunk the operation will never use,
// would hold up an operation that has already failed.
bool
use_thread(body_reader * R)
{
	bool yes = thread_fd(R->f, &R->fd);

	if (morvexenc_hooks_active.reader_thread != nullptr)
		return (morvexenc_hooks_active.reader_thread(R->f));
	return (yes);
}

}

int
body_reader_start(body_reader * R, FILE * f, size_t cap, size_t keep,
    struct crypto_aesctr * ctr, bool copy)
{
	int rc = errno;

	assert((cap <= BODY_READER_CAP) && (keep <= BODY_READER_KEEP) &&
	    (keep < cap));
	R->ring = R->copies = nullptr;
	R->f = f;
	R->ctr = ctr;
	R->copy = copy;
	R->cap = cap;
	R->keep = keep;
	R->held = 0;
	R->rslot = R->cslot = R->nfull = 0;
	R->stop = R->threaded = R->rwait = R->cwait = false;
	if (!(use_thread(R) && threaded_start(R))) {
		// Inline reads wait on nothing but the input.
		R->fd = -1;
		if ((R->ring = static_cast<uint8_t *>(
		    malloc(BODY_READER_SLOT_LEN))) == nullptr)
			return (-1);
	}
	errno = rc;
	return (0);
}

void
body_reader_get(body_reader * R, uint8_t ** data, uint8_t ** copy,
    size_t * len)
{
	const int s = R->cslot;

	if (R->threaded) {
		pthread_mutex_lock(&R->mtx);
		if (R->nfull == 0) {
			R->cwait = true;
			while (R->nfull == 0)
				pthread_cond_wait(&R->ccv, &R->mtx);
			R->cwait = false;
		}
		pthread_mutex_unlock(&R->mtx);
	} else {
		// The caller asks for no chunk after the one that was empty.
		(void)read_one(R, s);
	}
	*data = &slot(R, s)[R->keep];
	*copy = (R->copies != nullptr) ?
	    &R->copies[s * BODY_READER_SLOT_LEN + R->keep] : nullptr;
	*len = R->len[s];
}

void
body_reader_put(body_reader * R)
{

	R->cslot = (R->cslot + 1) % BODY_READER_SLOTS;
	if (!R->threaded)
		return;
	pthread_mutex_lock(&R->mtx);
	R->nfull--;
	if (R->rwait && (R->nfull <= BODY_READER_SLOTS / 2))
		pthread_cond_signal(&R->rcv);
	pthread_mutex_unlock(&R->mtx);
}

void
body_reader_finish(body_reader * R)
{
	int rc = errno;

	if (R->threaded) {
		pthread_mutex_lock(&R->mtx);
		R->stop = true;
		pthread_cond_signal(&R->rcv);
		pthread_mutex_unlock(&R->mtx);
		// Wakes a reader that waits for its input; the byte stays in
		// the pipe, so that every later wait ends at once too.
		while ((write(R->stopfd[1], "", 1) == -1) && (errno == EINTR))
			continue;
		(void)pthread_join(R->tid, nullptr);
		pthread_cond_destroy(&R->ccv);
		pthread_cond_destroy(&R->rcv);
		pthread_mutex_destroy(&R->mtx);
		close(R->stopfd[0]);
		close(R->stopfd[1]);
		free_chunks(R, RING_LEN);
		R->threaded = false;
	} else {
		free_chunks(R, BODY_READER_SLOT_LEN);
	}
	errno = rc;
}
