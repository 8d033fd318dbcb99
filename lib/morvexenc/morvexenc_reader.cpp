#include "lib/morvexenc/morvexenc_reader.h"

#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>

#include "libhollin/crypto/crypto_aesctr.h"
#include "libhollin/util/hooks.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/quiet_thread.h"

namespace {

bool
regular_or_pipe(FILE * f)
{
	struct stat st;
	int fd, rc = errno;
	bool yes;

	yes = ((fd = fileno(f)) >= 0) && (fstat(fd, &st) == 0) &&
	    (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode));
	errno = rc;
	return (yes);
}

uint8_t *
slot(body_reader * R, int s)
{

	return (R->threaded ? &R->ring[s * BODY_READER_SLOT_LEN] : R->one);
}

// One read into slot s, as the body loop would make it; true while reads
// go on.  Runs on the reader thread, or inline without one.
bool
read_one(body_reader * R, int s)
{
	size_t n;

	uint8_t * data = &slot(R, s)[R->keep];

	n = fread(data, 1, R->cap - R->held, R->f);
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

// Sets up the lock, the wake-ups and the chunks of the reader thread and
// starts it; false (and nothing to undo) if any of them cannot be had.
bool
threaded_start(body_reader * R)
{

	const size_t ringlen = BODY_READER_SLOTS * BODY_READER_SLOT_LEN;

	if ((R->ring = static_cast<uint8_t *>(malloc(ringlen))) == nullptr)
		return (false);
	if ((R->ctr != nullptr) && R->copy &&
	    ((R->copies = static_cast<uint8_t *>(malloc(ringlen))) ==
	    nullptr))
		goto err0;
	if (pthread_mutex_init(&R->mtx, nullptr) != 0)
		goto err0;
	if (pthread_cond_init(&R->rcv, nullptr) != 0)
		goto err1;
	if (pthread_cond_init(&R->ccv, nullptr) != 0)
		goto err2;
	R->threaded = true;
	if (!reader_spawn(R))
		goto err3;
	return (true);

err3:
	R->threaded = false;
	pthread_cond_destroy(&R->ccv);
err2:
	pthread_cond_destroy(&R->rcv);
err1:
	pthread_mutex_destroy(&R->mtx);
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
use_thread(FILE * f)
{

	if (hooks_active.reader_thread != nullptr)
		return (hooks_active.reader_thread(f));
	return (regular_or_pipe(f));
}

}

void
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
	if (use_thread(f))
		(void)threaded_start(R);
	errno = rc;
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
		(void)pthread_join(R->tid, nullptr);
		pthread_cond_destroy(&R->ccv);
		pthread_cond_destroy(&R->rcv);
		pthread_mutex_destroy(&R->mtx);
		insecure_memzero(R->ring, BODY_READER_SLOTS * BODY_READER_SLOT_LEN);
		free(R->ring);
		R->ring = nullptr;
		if (R->copies != nullptr)
			insecure_memzero(R->copies,
			    BODY_READER_SLOTS * BODY_READER_SLOT_LEN);
		free(R->copies);
		R->copies = nullptr;
		R->threaded = false;
	}
	insecure_memzero(R->one, sizeof(R->one));
	errno = rc;
}
