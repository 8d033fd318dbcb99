#ifndef LIBHOLLIN_UTIL_QUIET_THREAD_H
#define LIBHOLLIN_UTIL_QUIET_THREAD_H

#include <pthread.h>

// quiet_thread_start(tid, fn, arg): starts a thread running fn(arg) with
// every signal blocked, so that a library's helper thread never takes a
// signal meant for the calling program's threads, and stores its id in
// *tid.  The caller's signal mask is left as it was; so is errno.  Returns
// 0, or -1 if no thread could be started.
int quiet_thread_start(pthread_t * tid, void * (* fn)(void *), void * arg);

#endif
