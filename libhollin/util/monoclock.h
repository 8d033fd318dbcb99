#ifndef LIBHOLLIN_UTIL_MONOCLOCK_H
#define LIBHOLLIN_UTIL_MONOCLOCK_H

#include <sys/time.h>

#include <ctime>

// Clock readings for measurements.  A reading is whole seconds and
// microseconds; the nanoseconds the system reports are divided by 1000 and
// the remainder dropped.  On failure each function has printed one
// diagnostic naming the call and the clock that failed last, leaves errno
// at 0 and does not write its output; on success errno is as on entry.

// monoclock_get(tv): stores in *tv the time of CLOCK_MONOTONIC, or of
// CLOCK_REALTIME if the system refuses the monotonic clock (ENOSYS or
// EINVAL).  Returns 0 on success or -1 on failure.
int monoclock_get(struct timeval * tv);

// monoclock_get_cputime(tv): stores in *tv the CPU time used by this
// process, or the time of monoclock_get() if the system refuses the
// process CPU-time clock (ENOSYS or EINVAL).  Returns 0 on success or -1
// on failure.
int monoclock_get_cputime(struct timeval * tv);

// monoclock_getres(resd): stores in *resd the resolution, in seconds, of
// CLOCK_MONOTONIC, or of CLOCK_REALTIME if the system refuses the
// monotonic clock (ENOSYS or EINVAL).  Returns 0 on success or -1 on
// failure.
int monoclock_getres(double * resd);

// Internal entry points: the same operations with the
// system's clock_gettime (or clock_getres) replaced by fn, which has its
// calling convention (0 and *ts set, or -1 with errno set).
typedef int monoclock_clock_fn(clockid_t clk, struct timespec * ts);

// monoclock_get_with(tv, gettime): monoclock_get() reading through gettime.
int monoclock_get_with(struct timeval * tv, monoclock_clock_fn * gettime);

// monoclock_get_cputime_with(tv, gettime): monoclock_get_cputime() reading
// through gettime, also for its fallback.
int monoclock_get_cputime_with(struct timeval * tv,
    monoclock_clock_fn * gettime);

// monoclock_getres_with(resd, getres): monoclock_getres() asking getres.
int monoclock_getres_with(double * resd, monoclock_clock_fn * getres);

// monoclock_timespec_to_timeval(ts, tv): stores in *tv the seconds of *ts
// and its nanoseconds divided by 1000, rounded down.
void monoclock_timespec_to_timeval(const struct timespec * ts,
    struct timeval * tv);

// monoclock_timespec_to_double(ts): returns *ts in seconds.
double monoclock_timespec_to_double(const struct timespec * ts);

#endif
