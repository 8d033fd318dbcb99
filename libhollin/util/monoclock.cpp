#include "libhollin/util/monoclock.h"

#include <cerrno>

#include "libhollin/util/warnp.h"

namespace {

// The system refuses a clock it does not provide with one of these; any
// other error is a real failure of a clock it does provide.
bool
clock_refused(int err)
{

	return (err == ENOSYS || err == EINVAL);
}

}

void
monoclock_timespec_to_timeval(const struct timespec * ts, struct timeval * tv)
{

	tv->tv_sec = ts->tv_sec;
	tv->tv_usec = static_cast<suseconds_t>(ts->tv_nsec / 1000);
}

double
monoclock_timespec_to_double(const struct timespec * ts)
{

	return (static_cast<double>(ts->tv_nsec) * 0.000000001 +
	    static_cast<double>(ts->tv_sec));
}

int
monoclock_get_with(struct timeval * tv, monoclock_clock_fn * gettime)
{
	struct timespec ts;
	int saved_errno = errno;

	if (gettime(CLOCK_MONOTONIC, &ts) != 0) {
		if (!clock_refused(errno)) {
			warnp_errno("clock_gettime(CLOCK_MONOTONIC)");
			return (-1);
		}

		// No monotonic clock here: real time is the best we have.
		if (gettime(CLOCK_REALTIME, &ts) != 0) {
			warnp_errno("clock_gettime(CLOCK_REALTIME)");
			return (-1);
		}
		errno = saved_errno;
	}

	monoclock_timespec_to_timeval(&ts, tv);
	return (0);
}

int
monoclock_get_cputime_with(struct timeval * tv, monoclock_clock_fn * gettime)
{
	struct timespec ts;
	int saved_errno = errno;

	if (gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) == 0) {
		monoclock_timespec_to_timeval(&ts, tv);
		return (0);
	}
	if (!clock_refused(errno)) {
		warnp_errno("clock_gettime(CLOCK_PROCESS_CPUTIME_ID)");
		return (-1);
	}

	// Elapsed time is an upper bound on CPU time; measure that instead.
	errno = saved_errno;
	return (monoclock_get_with(tv, gettime));
}

int
monoclock_getres_with(double * resd, monoclock_clock_fn * getres)
{
	struct timespec ts;
	int saved_errno = errno;

	if (getres(CLOCK_MONOTONIC, &ts) != 0) {
		if (!clock_refused(errno)) {
			warnp_errno("clock_getres(CLOCK_MONOTONIC)");
			return (-1);
		}
		if (getres(CLOCK_REALTIME, &ts) != 0) {
			warnp_errno("clock_getres(CLOCK_REALTIME)");
			return (-1);
		}
		errno = saved_errno;
	}

	*resd = monoclock_timespec_to_double(&ts);
	return (0);
}

int
monoclock_get(struct timeval * tv)
{

	return (monoclock_get_with(tv, clock_gettime));
}

int
monoclock_get_cputime(struct timeval * tv)
{

	return (monoclock_get_cputime_with(tv, clock_gettime));
}

int
monoclock_getres(double * resd)
{

	return (monoclock_getres_with(resd, clock_getres));
}
