/*
 * Creates a thread while the caller's signals are briefly blocked, then restores the caller's mask
 * and errno.
 */
#include "libhollin/util/quiet_thread.h"

#include <cerrno>
#include <csignal>

int
quiet_thread_start(pthread_t * tid, void * (* fn)(void *), void * arg)
{
	sigset_t all, old;
	int saved = errno;
	int rc = -1;

	sigfillset(&all);
	if (pthread_sigmask(SIG_SETMASK, &all, &old) == 0) {
		// The new thread inherits the mask in force here, so fn starts with signals already
		// blocked.
		if (pthread_create(tid, nullptr, fn, arg) == 0)
			rc = 0;
		(void)pthread_sigmask(SIG_SETMASK, &old, nullptr);
	}
	errno = saved;
	return (rc);
}
