#include "main/output_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/quiet_thread.h"

using output_writer_internal::BUF_COUNT;
using output_writer_internal::BUF_LEN;

namespace {

// The write-back of the file is started every this many bytes, so that
// the final fsync finds little left to write.
constexpr off_t SYNC_STEP = off_t(8) << 20;

// Full buffers go to the disk directly (O_DIRECT), past the page cache,
// whose allocation and write-back cost more than the write itself and
// may stall; this is the alignment of buffers, lengths and offsets that
// asks of every device.  The last, partial buffer goes through the cache.
constexpr size_t DIRECT_ALIGN = 4096;

}

// The buffers form a ring: the caller fills buffer fill; the queued ones
// before it, oldest first, wait for the thread or are being written.
struct output_writer {
	int fd;
	uint8_t * mem;			// BUF_COUNT buffers of BUF_LEN bytes
	size_t len[BUF_COUNT];		// bytes in each buffer
	int fill;			// caller only: the buffer it fills
	int failed;			// caller only: an error it has seen
	int threaded;			// caller only: 1 started, -1 none
	pthread_t tid;
	pthread_mutex_t lock;
	pthread_cond_t work;		// to the thread: a buffer, or stop
	pthread_cond_t done;		// to the caller: a buffer written
	int queued;			// lock
	int stop;			// lock: discard the rest and end
	int err;			// lock: errno of the first failure
	// The writing side only (the thread once it runs):
	off_t off;			// bytes written
	off_t sent;			// bytes handed to write-back
	int range_sync;			// sync_file_range works here
	int direct;			// fd is open with O_DIRECT
};

namespace {

uint8_t *
buf_of(struct output_writer * w, int i)
{

	return (w->mem + size_t(i) * BUF_LEN);
}

// Starts the write-back of what was written since the last start.  An
// error is kept, since a later fsync may no longer see it.  Returns 0, or
// an errno.
int
start_writeback(struct output_writer * w)
{

	// Direct writes leave nothing to write back.
	if (w->direct || !w->range_sync || w->off - w->sent < SYNC_STEP)
		return (0);
	if (sync_file_range(w->fd, w->sent, w->off - w->sent,
	    SYNC_FILE_RANGE_WRITE) != 0) {
		// A file system without it is synced at the end alone.
		if (errno != EINVAL && errno != ENOSYS && errno != ESPIPE &&
		    errno != EOPNOTSUPP)
			return (errno);
		w->range_sync = 0;
	}
	w->sent = w->off;
	return (0);
}

// Writes through the page cache from now on.  Returns 0, or an errno.
int
end_direct(struct output_writer * w)
{
	int flags;

	if (!w->direct)
		return (0);
	if ((flags = fcntl(w->fd, F_GETFL)) == -1 ||
	    fcntl(w->fd, F_SETFL, flags & ~O_DIRECT) != 0)
		return (errno);
	w->direct = 0;
	return (0);
}

// Writes buffer i at the end of what is written, then wipes it.  Returns
// 0, or the errno of the failure.
int
write_buf(struct output_writer * w, int i)
{
	const uint8_t * p = buf_of(w, i);
	size_t put = 0;
	ssize_t n;
	int e = 0;

	while (put < w->len[i]) {
		if ((w->len[i] - put) % DIRECT_ALIGN != 0 ||
		    w->off % DIRECT_ALIGN != 0)
			e = end_direct(w);
		if (e != 0)
			break;
		if ((n = pwrite(w->fd, p + put, w->len[i] - put,
		    w->off)) < 0) {
			if (errno == EINTR)
				continue;
			// A file system may refuse direct writes, or these.
			if (errno == EINVAL && w->direct &&
			    (e = end_direct(w)) == 0)
				continue;
			if (e == 0)
				e = errno;
			break;
		}
		put += n;
		w->off += n;
	}
	if (e == 0)
		e = start_writeback(w);
	insecure_memzero(buf_of(w, i), w->len[i]);
	return (e);
}

// The thread: writes the queued buffers in order; once one write has
// failed, or the stream is closed, wipes the rest unwritten.
void *
run(void * cookie)
{
	struct output_writer * w = static_cast<struct output_writer *>(cookie);

	pthread_mutex_lock(&w->lock);
	for (;;) {
		while (w->queued == 0 && !w->stop)
			pthread_cond_wait(&w->work, &w->lock);
		if (w->queued == 0)
			break;
		const int i = (w->fill - w->queued + BUF_COUNT) % BUF_COUNT;
		const bool discard = (w->err != 0 || w->stop);
		int e = 0;

		pthread_mutex_unlock(&w->lock);
		if (discard)
			insecure_memzero(buf_of(w, i), w->len[i]);
		else
			e = write_buf(w, i);
		pthread_mutex_lock(&w->lock);
		if (w->err == 0)
			w->err = e;
		w->queued--;
		pthread_cond_signal(&w->done);
	}
	pthread_mutex_unlock(&w->lock);
	return (nullptr);
}

// Hands the buffer being filled to the thread and waits for a free one,
// or writes it here if no thread could be started.  Returns 0, or the
// errno of a write that has failed.
int
submit(struct output_writer * w)
{
	int e;

	if (w->threaded == 0)
		w->threaded = (quiet_thread_start(&w->tid, run, w) == 0) ? 1 :
		    -1;
	if (w->threaded < 0) {
		e = write_buf(w, w->fill);
		w->len[w->fill] = 0;
		return (e);
	}
	pthread_mutex_lock(&w->lock);
	w->queued++;
	w->fill = (w->fill + 1) % BUF_COUNT;
	pthread_cond_signal(&w->work);
	while (w->queued == BUF_COUNT)
		pthread_cond_wait(&w->done, &w->lock);
	e = w->err;
	pthread_mutex_unlock(&w->lock);
	// The thread is done with this one: it was wiped after its write.
	w->len[w->fill] = 0;
	return (e);
}

ssize_t
writer_write(void * cookie, const char * buf, size_t n)
{
	struct output_writer * w = static_cast<struct output_writer *>(cookie);
	size_t done = 0;

	while (done < n && w->failed == 0) {
		size_t k = std::min(BUF_LEN - w->len[w->fill], n - done);

		memcpy(buf_of(w, w->fill) + w->len[w->fill], buf + done, k);
		w->len[w->fill] += k;
		done += k;
		if (w->len[w->fill] == BUF_LEN)
			w->failed = submit(w);
	}
	if (w->failed != 0) {
		// Fewer bytes than asked set the stream's error indicator and
		// fail the fwrite; -1 would not fail an unbuffered one.
		errno = w->failed;
		return (0);
	}
	return (done);
}

int
writer_close(void * cookie)
{
	struct output_writer * w = static_cast<struct output_writer *>(cookie);
	int rc;

	if (w->threaded > 0) {
		pthread_mutex_lock(&w->lock);
		w->stop = 1;
		pthread_cond_signal(&w->work);
		pthread_mutex_unlock(&w->lock);
		pthread_join(w->tid, nullptr);
	}
	insecure_memzero(w->mem, size_t(BUF_COUNT) * BUF_LEN);
	free(w->mem);
	pthread_cond_destroy(&w->done);
	pthread_cond_destroy(&w->work);
	pthread_mutex_destroy(&w->lock);
	rc = close(w->fd);
	free(w);
	return (rc);
}

}

FILE *
output_writer_open(int fd, struct output_writer ** wp)
{
	const cookie_io_functions_t io = {nullptr, writer_write, nullptr,
	    writer_close};
	struct output_writer * w;
	FILE * f;
	int flags;

	if ((w = static_cast<struct output_writer *>(calloc(1,
	    sizeof(*w)))) == nullptr)
		return (nullptr);
	if (posix_memalign(reinterpret_cast<void **>(&w->mem), DIRECT_ALIGN,
	    size_t(BUF_COUNT) * BUF_LEN) != 0) {
		free(w);
		errno = ENOMEM;
		return (nullptr);
	}
	w->fd = fd;
	w->range_sync = 1;
	if ((flags = fcntl(fd, F_GETFL)) != -1 &&
	    fcntl(fd, F_SETFL, flags | O_DIRECT) == 0)
		w->direct = 1;
	pthread_mutex_init(&w->lock, nullptr);
	pthread_cond_init(&w->work, nullptr);
	pthread_cond_init(&w->done, nullptr);
	// Unbuffered: every byte goes straight to the buffers above, which
	// are wiped, and none lingers in the stream's own.
	if ((f = fopencookie(w, "w", io)) == nullptr) {
		(void)end_direct(w);
		pthread_cond_destroy(&w->done);
		pthread_cond_destroy(&w->work);
		pthread_mutex_destroy(&w->lock);
		free(w->mem);
		free(w);
		errno = ENOMEM;
		return (nullptr);
	}
	(void)setvbuf(f, nullptr, _IONBF, 0);
	*wp = w;
	return (f);
}

int
output_writer_drain(struct output_writer * w)
{
	int e = w->failed;

	// What fits in one buffer is written here, without a thread.
	if (w->threaded == 0)
		w->threaded = -1;
	if (e == 0 && w->len[w->fill] > 0)
		e = w->failed = submit(w);
	if (e == 0 && w->threaded > 0) {
		pthread_mutex_lock(&w->lock);
		while (w->queued > 0)
			pthread_cond_wait(&w->done, &w->lock);
		e = w->err;
		pthread_mutex_unlock(&w->lock);
	}
	// The thread is idle: the file is the caller's to read and sync.
	if (e == 0)
		e = end_direct(w);
	if (e != 0) {
		w->failed = e;
		errno = e;
		return (-1);
	}
	return (0);
}
