#include <gtest/gtest.h>

#include "tests/helpers/result_name.h"

#include <cerrno>
#include <cmath>
#include <cstdint>

#include "lib/morvexenc/morvexenc.h"
#include "lib/morvexenc/morvexenc_cpuperf.h"

namespace {

// A scripted machine: time advances by step_us with every derivation, and
// readings are rounded down to a multiple of tick_us.  Calls are counted
// so that any one of them can be made to fail.
struct fake_machine {
	int64_t now_us;
	int64_t step_us;
	int64_t tick_us;
	int gets, getres_calls;
	int kdf16, kdf128, kdf_bad;
	int fail_get;		// fail the get call with this number (from 1)
	int fail_kdf;		// fail the derivation with this number
	int fail_getres;
} m;

void
machine(int64_t now_us, int64_t step_us, int64_t tick_us)
{

	m = {};
	m.now_us = now_us;
	m.step_us = step_us;
	m.tick_us = tick_us;
}

int
fake_getres(double * resd)
{

	m.getres_calls++;
	if (m.fail_getres)
		return (-1);
	*resd = static_cast<double>(m.tick_us) * 0.000001;
	return (0);
}

int
fake_get(struct timeval * tv)
{
	int64_t t = m.now_us - m.now_us % m.tick_us;

	if (++m.gets == m.fail_get)
		return (-1);
	tv->tv_sec = t / 1000000;
	tv->tv_usec = t % 1000000;
	return (0);
}

int
fake_kdf(const uint8_t * passwd, size_t passwdlen, const uint8_t * salt,
    size_t saltlen, uint64_t N, uint32_t r, uint32_t p, uint8_t * buf,
    size_t buflen)
{

	// Only the empty, output-less derivation of r = p = 1 is expected.
	if (passwd != nullptr || passwdlen != 0 || salt != nullptr ||
	    saltlen != 0 || r != 1 || p != 1 || buf != nullptr || buflen != 0)
		m.kdf_bad++;
	if (N == 16)
		m.kdf16++;
	else if (N == 128)
		m.kdf128++;
	else
		m.kdf_bad++;
	if (m.kdf16 + m.kdf128 == m.fail_kdf) {
		errno = ENOMEM;
		return (-1);
	}
	m.now_us += m.step_us;
	return (0);
}

const morvexenc_cpuperf_ops fake_ops = {fake_getres, fake_get, fake_kdf};

TEST(Cpuperf, CountsFromATickUntilPastOneResolution)
{
	static const struct {
		const char * name;
		int64_t start_us, step_us, tick_us;
		int warmups, counted;
		double opps;
	} cases[] = {
		// One-second clock: the window opens at 11 s and closes at
		// the first reading past 12 s, which is 13 s.
		{"one-second clock", 10100000, 250000, 1000000, 4, 8,
		    8 * 512 / 2.0},
		// Already on a tick: still waits for the next one.
		{"start on a tick", 10000000, 250000, 1000000, 4, 8,
		    8 * 512 / 2.0},
		// Microsecond clock: one call each, across a second boundary.
		{"microsecond clock", 10900000, 250000, 1, 1, 1, 512 / 0.25},
		// Ten-millisecond clock, 3 ms per call: a reading exactly one
		// step after the start does not close the window.
		{"ten-millisecond clock", 5000000, 3000, 10000, 4, 6,
		    6 * 512 / 0.02},
	};

	for (const auto & c : cases) {
		double opps = -1.0;

		machine(c.start_us, c.step_us, c.tick_us);
		ASSERT_EQ(rcode(morvexenc_cpuperf_with(&fake_ops, &opps)),
		    RESULT_OK)
		    << c.name;
		EXPECT_EQ(m.kdf16, c.warmups) << c.name;
		EXPECT_EQ(m.kdf128, c.counted) << c.name;
		EXPECT_EQ(m.kdf_bad, 0) << c.name;
		EXPECT_DOUBLE_EQ(opps, c.opps) << c.name;
	}
}

TEST(Cpuperf, FirstFailureEndsTheMeasurement)
{
	// On the one-second clock from 10.1 s: get 1 is the first start,
	// gets 2-5 end the four warm-ups, get 6 is the second start, then
	// one get per counted derivation.  Derivations 1-4 are warm-ups.
	static const struct {
		const char * name;
		int fail_getres, fail_get, fail_kdf;
		int rc;
		int gets_made;		// including the failing one
	} cases[] = {
		{"resolution", 1, 0, 0, RESULT_ERR_CLOCK, 0},
		{"first start", 0, 1, 0, RESULT_ERR_CLOCK, 1},
		{"warm-up reading", 0, 3, 0, RESULT_ERR_CLOCK, 3},
		{"second start", 0, 6, 0, RESULT_ERR_CLOCK, 6},
		{"counting reading", 0, 9, 0, RESULT_ERR_CLOCK, 9},
		{"warm-up derivation", 0, 0, 2, RESULT_ERR_KDF, 2},
		{"counted derivation", 0, 0, 7, RESULT_ERR_KDF, 8},
	};

	for (const auto & c : cases) {
		double opps = -1.0;

		machine(10100000, 250000, 1000000);
		m.fail_getres = c.fail_getres;
		m.fail_get = c.fail_get;
		m.fail_kdf = c.fail_kdf;
		EXPECT_EQ(morvexenc_cpuperf_with(&fake_ops, &opps), c.rc)
		    << c.name;
		EXPECT_EQ(m.gets, c.gets_made) << c.name;
		EXPECT_EQ(opps, -1.0) << c.name;
	}
}

TEST(Cpuperf, ThisMachine)
{
	double opps = 0.0;

	ASSERT_EQ(rcode(morvexenc_cpuperf(&opps)), RESULT_OK);
	EXPECT_TRUE(std::isfinite(opps));
	EXPECT_GT(opps, 0.0);
}

}
