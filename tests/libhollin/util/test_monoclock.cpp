/*
 * Tests the clock functions against a scripted clock, then once against the system's. Tests set up
 * the three global fakes, pass fake_gettime to the _with functions and check the result, the
 * output, errno or stderr. What they pin down is a chain of fallbacks: CPU time gives way to the
 * monotonic clock and that to real time, but only on EINVAL or ENOSYS; other errors are printed
 * and return -1. Since the fakes are shared, fake_reset has to come before a test scripts its
 * errors, and warnp_setprogname before printed text is compared with msg.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "libhollin/util/monoclock.h"
#include "libhollin/util/warnp.h"

namespace {

// A scripted system clock: each clock either answers with a fixed time or
// fails with a fixed errno.  Calls are counted per clock.
struct fake_clock {
	int err;			// 0: answer with ts
	struct timespec ts;
	int calls;
};

fake_clock fake_mono, fake_real, fake_cpu;

void
fake_reset(void)
{

	// The seconds 3, 100 and 1700000000 differ so that a result shows which clock supplied it.
	fake_mono = {0, {100, 999999999}, 0};
	fake_real = {0, {1700000000, 999}, 0};
	fake_cpu = {0, {3, 5000}, 0};
}

// Stands in for both clock_gettime and clock_getres, which take the same arguments; for the
// latter, ts holds a resolution.
int
fake_gettime(clockid_t clk, struct timespec * ts)
{
	fake_clock * c;

	if (clk == CLOCK_MONOTONIC)
		c = &fake_mono;
	else if (clk == CLOCK_REALTIME)
		c = &fake_real;
	else if (clk == CLOCK_PROCESS_CPUTIME_ID)
		c = &fake_cpu;
	else {
		// The failure is recorded here because the caller might take EINVAL for a refusal, fall
		// back and hide the wrong clock.
		ADD_FAILURE() << "unexpected clock " << clk;
		errno = EINVAL;
		return (-1);
	}
	// Counted before the error check, so refused calls count as well.
	c->calls++;
	if (c->err != 0) {
		errno = c->err;
		return (-1);
	}
	*ts = c->ts;
	return (0);
}

std::string
msg(const char * what, int err)
{
	std::string s = std::string("monoclock-test: ") + what;

	if (err != 0)
		s += std::string(": ") + strerror(err);
	return (s + "\n");
}

TEST(Monoclock, TimespecConversionDropsSubMicroseconds)
{
	// Nanoseconds are divided by 1000 and cut: 999 gives 0 and 999999999 gives 999999, so tv_usec
	// stays below 1000000.
	static const struct {
		time_t sec;
		long nsec;
		suseconds_t usec;
	} cases[] = {
		{0, 0, 0},
		{5, 999, 0},
		{5, 1000, 1},
		{7, 999999999, 999999},
		{1700000000, 123456789, 123456},
	};

	for (const auto & c : cases) {
		struct timespec ts = {c.sec, c.nsec};
		struct timeval tv;

		monoclock_timespec_to_timeval(&ts, &tv);
		EXPECT_EQ(tv.tv_sec, c.sec) << c.nsec;
		EXPECT_EQ(tv.tv_usec, c.usec) << c.nsec;
	}
}

TEST(Monoclock, ResolutionInSeconds)
{
	struct timespec ns1 = {0, 1}, ms10 = {0, 10000000}, s1 = {1, 0};

	EXPECT_DOUBLE_EQ(monoclock_timespec_to_double(&ns1), 0.000000001);
	EXPECT_DOUBLE_EQ(monoclock_timespec_to_double(&ms10), 0.01);
	EXPECT_DOUBLE_EQ(monoclock_timespec_to_double(&s1), 1.0);
}

// Which clock is read, what is returned and what is printed, for each way
// the monotonic and real-time clocks can answer.
TEST(Monoclock, GetFallsBackOnlyWhenMonotonicIsRefused)
{
	// The report names the clock that ended the chain. With EINVAL then EIO that is real time;
	// with EPERM it is the monotonic clock, although real time is scripted to fail too, because
	// EPERM is no refusal and nothing further is tried.
	static const struct {
		int mono_err, real_err;
		int rc;
		time_t sec;		// when rc == 0
		const char * report;	// when rc == -1
		int report_err;
	} cases[] = {
		{0, 0, 0, 100, nullptr, 0},
		{EINVAL, 0, 0, 1700000000, nullptr, 0},
		{ENOSYS, 0, 0, 1700000000, nullptr, 0},
		{EINVAL, EIO, -1, 0, "clock_gettime(CLOCK_REALTIME)", EIO},
		{EFAULT, 0, -1, 0, "clock_gettime(CLOCK_MONOTONIC)", EFAULT},
		{EPERM, EINVAL, -1, 0, "clock_gettime(CLOCK_MONOTONIC)", EPERM},
	};

	warnp_setprogname("monoclock-test");
	for (const auto & c : cases) {
		// No fake answers with -1, so an output that was not written can be recognised.
		struct timeval tv = {-1, -1};

		fake_reset();
		fake_mono.err = c.mono_err;
		fake_real.err = c.real_err;
		// errno must still be 0 after the call, even in the failing rows: the error appears in the
		// printed line and is not left behind for the caller.
		errno = 0;
		testing::internal::CaptureStderr();
		int rc = monoclock_get_with(&tv, fake_gettime);
		std::string out = testing::internal::GetCapturedStderr();

		SCOPED_TRACE(testing::Message() << c.mono_err << "/" << c.real_err);
		EXPECT_EQ(rc, c.rc);
		EXPECT_EQ(errno, 0);
		if (c.rc == 0) {
			EXPECT_EQ(out, "");
			EXPECT_EQ(tv.tv_sec, c.sec);
		} else {
			EXPECT_EQ(out, msg(c.report, c.report_err));
			// The output is left alone on failure.
			EXPECT_EQ(tv.tv_sec, -1);
			EXPECT_EQ(tv.tv_usec, -1);
		}
		// Real time is consulted only after a refusal.
		EXPECT_EQ(fake_real.calls,
		    (c.mono_err == EINVAL || c.mono_err == ENOSYS) ? 1 : 0);
	}
}

TEST(Monoclock, FailureWithoutErrnoIsReportedPlainly)
{
	struct timeval tv;

	warnp_setprogname("monoclock-test");
	fake_reset();
	// A failure that leaves errno at 0 gets no error text.
	fake_mono.err = EINVAL;
	fake_real.err = EINVAL;
	testing::internal::CaptureStderr();
	// The monotonic call still goes through fake_gettime and is refused with EINVAL, which brings
	// the code to the real-time branch of this lambda.
	EXPECT_EQ(monoclock_get_with(&tv, [](clockid_t clk,
	    struct timespec * ts) -> int {
		if (clk == CLOCK_REALTIME) {
			// Cleared explicitly, since the refused monotonic call set errno to EINVAL just
			// before.
			errno = 0;
			return (-1);
		}
		return (fake_gettime(clk, ts));
	}), -1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	    msg("clock_gettime(CLOCK_REALTIME)", 0));
}

TEST(Monoclock, SuccessfulFallbackKeepsCallersErrno)
{
	struct timeval tv;
	double res;

	fake_reset();
	fake_mono.err = EINVAL;
	// No clock is scripted with ERANGE, so finding it afterwards shows that the error of the
	// refused call did not leak out.
	errno = ERANGE;
	EXPECT_EQ(monoclock_get_with(&tv, fake_gettime), 0);
	EXPECT_EQ(errno, ERANGE);
	EXPECT_EQ(monoclock_getres_with(&res, fake_gettime), 0);
	EXPECT_EQ(errno, ERANGE);
	// fake_mono still refuses, so this call passes two refusals, ENOSYS and then EINVAL, before
	// real time answers.
	fake_cpu.err = ENOSYS;
	EXPECT_EQ(monoclock_get_cputime_with(&tv, fake_gettime), 0);
	EXPECT_EQ(errno, ERANGE);
}

TEST(Monoclock, CputimeFallsBackToElapsedTime)
{
	// One refusal moves one step: EINVAL from the CPU clock gives the monotonic 100, and a second
	// refusal gives 1700000000. A failure further down is reported under the name of the clock
	// that failed, not as a CPU time error.
	static const struct {
		int cpu_err, mono_err, real_err;
		int rc;
		time_t sec;
		const char * report;
		int report_err;
	} cases[] = {
		{0, 0, 0, 0, 3, nullptr, 0},
		{EINVAL, 0, 0, 0, 100, nullptr, 0},
		{ENOSYS, EINVAL, 0, 0, 1700000000, nullptr, 0},
		{ENOSYS, EINVAL, EIO, -1, 0, "clock_gettime(CLOCK_REALTIME)",
		    EIO},
		{EINVAL, EIO, 0, -1, 0, "clock_gettime(CLOCK_MONOTONIC)", EIO},
		{EPERM, 0, 0, -1, 0,
		    "clock_gettime(CLOCK_PROCESS_CPUTIME_ID)", EPERM},
	};

	warnp_setprogname("monoclock-test");
	for (const auto & c : cases) {
		struct timeval tv = {-1, -1};

		fake_reset();
		fake_cpu.err = c.cpu_err;
		fake_mono.err = c.mono_err;
		fake_real.err = c.real_err;
		testing::internal::CaptureStderr();
		int rc = monoclock_get_cputime_with(&tv, fake_gettime);
		std::string out = testing::internal::GetCapturedStderr();

		SCOPED_TRACE(testing::Message() << c.cpu_err << "/" <<
		    c.mono_err << "/" << c.real_err);
		EXPECT_EQ(rc, c.rc);
		if (c.rc == 0) {
			EXPECT_EQ(out, "");
			EXPECT_EQ(tv.tv_sec, c.sec);
		} else {
			EXPECT_EQ(out, msg(c.report, c.report_err));
			EXPECT_EQ(tv.tv_sec, -1);
		}
	}
}

TEST(Monoclock, GetresFallsBackOnlyWhenMonotonicIsRefused)
{
	static const struct {
		int mono_err, real_err;
		int rc;
		double res;
		const char * report;
		int report_err;
	} cases[] = {
		{0, 0, 0, 0.000000001, nullptr, 0},
		{EINVAL, 0, 0, 0.01, nullptr, 0},
		{ENOSYS, EIO, -1, 0, "clock_getres(CLOCK_REALTIME)", EIO},
		{EIO, 0, -1, 0, "clock_getres(CLOCK_MONOTONIC)", EIO},
	};

	warnp_setprogname("monoclock-test");
	for (const auto & c : cases) {
		double res = -1.0;

		fake_reset();
		// Resolutions of 1 ns and 10 ms replace the times set by fake_reset, so res tells which
		// clock answered.
		fake_mono.ts = {0, 1};
		fake_real.ts = {0, 10000000};
		fake_mono.err = c.mono_err;
		fake_real.err = c.real_err;
		testing::internal::CaptureStderr();
		int rc = monoclock_getres_with(&res, fake_gettime);
		std::string out = testing::internal::GetCapturedStderr();

		SCOPED_TRACE(testing::Message() << c.mono_err << "/" << c.real_err);
		EXPECT_EQ(rc, c.rc);
		if (c.rc == 0) {
			EXPECT_EQ(out, "");
			EXPECT_DOUBLE_EQ(res, c.res);
		} else {
			EXPECT_EQ(out, msg(c.report, c.report_err));
			// An exact comparison is right here, as res must still hold the very value assigned
			// above.
			EXPECT_EQ(res, -1.0);
		}
	}
}

double
seconds(const struct timeval & tv)
{

	return (static_cast<double>(tv.tv_sec) + tv.tv_usec * 0.000001);
}

TEST(Monoclock, SystemClocksAreOrderedAndSane)
{
	struct timeval a, b, ca, cb;
	double res;
	// volatile forces each addition to be carried out, so the loop cannot be optimised away and
	// spends CPU time between the readings.
	volatile unsigned sink = 0;

	ASSERT_EQ(monoclock_get(&a), 0);
	ASSERT_EQ(monoclock_get_cputime(&ca), 0);
	for (unsigned i = 0; i < 1000000; i++)
		sink = sink + i;
	ASSERT_EQ(monoclock_get_cputime(&cb), 0);
	ASSERT_EQ(monoclock_get(&b), 0);

	for (const struct timeval * tv : {&a, &b, &ca, &cb}) {
		EXPECT_GE(tv->tv_usec, 0);
		EXPECT_LT(tv->tv_usec, 1000000);
	}
	// Equal readings are allowed, because a coarse clock may not tick between them.
	EXPECT_LE(seconds(a), seconds(b));
	EXPECT_LE(seconds(ca), seconds(cb));
	// The process has run for some CPU time by now.
	EXPECT_GT(seconds(cb), 0.0);

	ASSERT_EQ(monoclock_getres(&res), 0);
	EXPECT_GT(res, 0.0);
	EXPECT_LE(res, 1.0);
}

}
