#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "lib/morvexenc/morvexenc.h"
#include "tests/helpers/result_name.h"

using namespace morvexenc_internal;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Limits above what a 32-bit size type holds are left out there.
struct pick_case {
	uint64_t memlimit;
	double opps;
	double maxtime;
	int logN;
	uint32_t p;
};

TEST(PickparamsFit, ChoiceTable)
{
	// The whole derivation counts: at limits where the table alone fills
	// memlimit (2^30 for logN 20, 2^28 for 18, 2^20 for 10) logN is one
	// less and p takes up the time.  Exactly 1024 * (2^20 + 3) + 64 bytes
	// hold logN 20 with p = 1 and XY.
	constexpr size_t FIT20 = 1073744960;
	const pick_case cases[] = {
		{1073741824, 8388608, 5.0, 19, 2},
		{1073741824, 8388608, 300.0, 19, 150},
		{8589934592, 8388608, 5.0, 20, 1},	// time binds
		{268435456, 10000000, 1.0, 17, 2},
		{1048576, 8388608, 0.0, 9, 2},
		{1048576, 1e15, 0.0, 9, 2},
		{FIT20, 8388608, 5.0, 20, 1},
		// Time wants p 29802 but only one block of B fits beside the
		// table; a byte less and logN 19 leaves room for all of it.
		{FIT20, 1e12, 1.0, 20, 1},
		{FIT20 - 1, 1e12, 1.0, 19, 59604},
		// opslimit equal to memlimit / 32: memory binds (logN 20, p 1);
		// a little less: time binds (maxN just below 2^20, logN 19).
		{FIT20, FIT20 / 32, 1.0, 20, 1},
		{FIT20, 33554431, 1.0, 19, 1},
		// Unbounded time: p fills what memory the table leaves...
		{1048576, 1e18, 1e6, 9, 509},
		{1048576, 8388608, Inf, 9, 509},
		{10485760, 1e18, 1e6, 13, 2045},
		// ... and r * p stays below 2^30, so p at most 134217727.
		{UINT64_C(1) << 40, 1e18, 1e6, 29, 134217727},
		// A limit that is not a number gets the smallest work.
		{1048576, 8388608, NaN, 9, 2},
		{1048576, NaN, 1.0, 9, 2},
		{1048576, 8388608, -5.0, 9, 2},
	};

	for (const pick_case & c : cases) {
		int logN = -1;
		uint32_t r = 0, p = 0;

		if (c.memlimit > SIZE_MAX)
			continue;
		pickparams_fit(c.memlimit, c.opps, c.maxtime, &logN, &r, &p);
		EXPECT_EQ(logN, c.logN) << c.memlimit << " " << c.opps << " "
		    << c.maxtime;
		EXPECT_EQ(r, 8u);
		EXPECT_EQ(p, c.p) << c.memlimit << " " << c.opps << " "
		    << c.maxtime;
	}
}

TEST(PickparamsFit, ChoicePassesTheDecryptionLimits)
{
	// Whatever the limits, an automatic choice is one that decryption
	// under the same limits accepts, and it uses at least half of the
	// binding limit.
	for (uint64_t memlimit64 = 1048576; memlimit64 <= (UINT64_C(1) << 40) &&
	    memlimit64 <= SIZE_MAX; memlimit64 = memlimit64 * 3 + 12345) {
		size_t memlimit = static_cast<size_t>(memlimit64);
		for (double opps = 1e5; opps < 1e10; opps *= 7.3) {
			for (double maxtime : {0.01, 1.0, 5.0, 300.0, 1e6}) {
				int logN;
				uint32_t r, p;

				if (opps * maxtime < 32768)
					continue;
				pickparams_fit(memlimit, opps, maxtime, &logN,
				    &r, &p);
				ASSERT_EQ(rcode(checkparams_range(logN, r, p)),
				    RESULT_OK);
				EXPECT_EQ(rcode(checkparams_fit(memlimit, opps,
				    maxtime, logN, r, p)), RESULT_OK)
				    << memlimit << " " << opps << " "
				    << maxtime << " -> " << logN << " " << p;
				double N = std::ldexp(1.0, logN);
				double mem = 128.0 * r * (N + p);
				double ops = 4.0 * r * p * N;
				double memfloor = static_cast<double>(
				    memlimit / 1024 * 1024);
				EXPECT_TRUE((2 * mem > memfloor) ||
				    (2 * ops > opps * maxtime))
				    << memlimit << " " << opps << " "
				    << maxtime << " -> " << logN << " " << p;
			}
		}
	}
}

TEST(CheckparamsRange, Bounds)
{
	const struct {
		int logN;
		uint32_t r, p;
		rcode rc;
	} cases[] = {
		{1, 1, 1, RESULT_OK},
		{63, 1, 1, RESULT_OK},
		{0, 1, 1, RESULT_ERR_INVALID},
		{64, 1, 1, RESULT_ERR_INVALID},
		{-1, 1, 1, RESULT_ERR_INVALID},
		{10, 0, 1, RESULT_ERR_INVALID},
		{10, 1, 0, RESULT_ERR_INVALID},
		{10, 1, 1073741823, RESULT_OK},
		{10, 3, 357913941, RESULT_OK},		// product 2^30 - 1
		{10, 1, 1073741824, RESULT_ERR_INVALID},
		{10, 32768, 32768, RESULT_ERR_INVALID},	// product 2^30
		{10, 65536, 65536, RESULT_ERR_INVALID},	// 0 if cut to 32 bits
		{10, 4294967295u, 4294967295u, RESULT_ERR_INVALID},
	};

	for (const auto & c : cases)
		EXPECT_EQ(rcode(checkparams_range(c.logN, c.r, c.p)), c.rc)
		    << c.logN << " " << c.r << " " << c.p;
}

TEST(MemMinimum, CountsTableBlocksAndScratchAndSaturates)
{
	const struct {
		int logN;
		uint32_t r, p;
		uint64_t bytes;
	} cases[] = {
		{10, 1, 1, 131520},		// 128 * (1024 + 1 + 2) + 64
		{20, 8, 1, 1073744960},
		{1, 1, 134217728, 17179869760},
		{56, 1, 1, 9223372036854776256u},
		{0, 0, 1, 64},			// r = 0 still counts the 64
		{255, 0, 7, 64},
		{57, 1, 1, UINT64_MAX},
		{63, 1073741823, 1, UINT64_MAX},
		{63, 1, 1073741823, UINT64_MAX},
		{64, 1, 1, UINT64_MAX},
		{255, 1, 1, UINT64_MAX},
	};

	for (const auto & c : cases)
		EXPECT_EQ(mem_minimum(c.logN, c.r, c.p), c.bytes)
		    << c.logN << " " << c.r << " " << c.p;
}

TEST(CheckparamsFit, MemoryAndTimeBoundaries)
{
	const struct {
		uint64_t memlimit;
		double opps, maxtime;
		int logN;
		uint32_t r, p;
		rcode rc;
	} cases[] = {
		// Memory: table, blocks and scratch exactly filling the limit
		// pass, a byte less fails; the table alone filling it fails.
		{1073744960, 1e15, 1.0, 20, 8, 1, RESULT_OK},
		{1073744959, 1e15, 1.0, 20, 8, 1, RESULT_ERR_TOOBIG},
		{1073744960, 1e15, 1.0, 20, 8, 2, RESULT_ERR_TOOBIG},
		{1073744960, 1e15, 1.0, 20, 9, 1, RESULT_ERR_TOOBIG},
		{1073741824, 1e15, 1.0, 20, 8, 1, RESULT_ERR_TOOBIG},
		{1048576, 1e15, 1.0, 63, 1, 1, RESULT_ERR_TOOBIG},
		// A tiny table with huge p: B is what needs the memory.
		{1048576, 1e15, 1.0, 1, 1, 8388608, RESULT_ERR_TOOBIG},
		{1048576, 1e15, 1.0, 1, 1, 134217728, RESULT_ERR_TOOBIG},
		{17179869760, 1e15, 1.0, 1, 1, 134217728, RESULT_OK},
		{17179869759, 1e15, 1.0, 1, 1, 134217728, RESULT_ERR_TOOBIG},
		// Sizes beyond 64 bits never wrap into a small figure.
		{SIZE_MAX, 1e300, 1.0, 57, 1, 1, RESULT_ERR_TOOBIG},
		{SIZE_MAX, 1e300, 1.0, 63, 1073741823, 1, RESULT_ERR_TOOBIG},
		{SIZE_MAX, 1e300, 1.0, 40, 1, 1073741823,
		    (SIZE_MAX > UINT32_MAX) ? RESULT_OK : RESULT_ERR_TOOBIG},
		// Time: 5.0 and exactly 4.0 pass, 2.5 fails.
		{2147483648, 8388608, 5.0, 20, 8, 1, RESULT_OK},
		{2147483648, 8388608, 4.0, 20, 8, 1, RESULT_OK},
		{2147483648, 8388607, 4.0, 20, 8, 1, RESULT_ERR_TOOSLOW},
		{2147483648, 8388608, 5.0, 20, 8, 2, RESULT_ERR_TOOSLOW},
		{2147483648, 8388608, 0.0, 10, 1, 1, RESULT_ERR_TOOSLOW},
		// Memory is tested first.
		{1048576, 8388608, 0.0, 20, 8, 1, RESULT_ERR_TOOBIG},
		// A time result that is not a number passes.
		{2147483648, 8388608, NaN, 20, 8, 1, RESULT_OK},
		{2147483648, Inf, 0.0, 20, 8, 1, RESULT_OK},
	};

	for (const auto & c : cases) {
		if (c.memlimit > SIZE_MAX)
			continue;
		EXPECT_EQ(rcode(checkparams_fit(c.memlimit, c.opps, c.maxtime,
		    c.logN, c.r, c.p)), c.rc) << c.memlimit << " " << c.opps <<
		    " " << c.maxtime << " " << c.logN << " " << c.r << " " <<
		    c.p;
	}
}

// With maxmem 1 the measured memory limit is the 1 MiB floor and with
// maxtime 0 every time test fails, whatever this machine is: this makes the
// measuring paths deterministic.
constexpr size_t TINY_MAXMEM = 1;

TEST(Checkparams, MeasuredLimits)
{
	const struct {
		size_t maxmem;
		double maxtime;
		int logN;
		uint32_t r, p;
		int force;
		rcode rc;
	} cases[] = {
		// 2^14 blocks of 128 bytes need 2 MiB, over the 1 MiB floor.
		{TINY_MAXMEM, 300.0, 14, 1, 1, 0, RESULT_ERR_TOOBIG},
		{TINY_MAXMEM, 0.0, 10, 1, 1, 0, RESULT_ERR_TOOSLOW},
		{TINY_MAXMEM, 300.0, 10, 1, 1, 0, RESULT_OK},
		// force skips both tests but not the range rule.
		{TINY_MAXMEM, 0.0, 14, 1, 1, 1, RESULT_OK},
		{0, 300.0, 0, 1, 1, 0, RESULT_ERR_INVALID},
		{0, 300.0, 0, 1, 1, 1, RESULT_ERR_INVALID},
		{0, 300.0, 64, 1, 1, 0, RESULT_ERR_INVALID},
		{0, 300.0, 64, 1, 1, 1, RESULT_ERR_INVALID},
		{0, 300.0, 10, 0, 1, 0, RESULT_ERR_INVALID},
		{0, 300.0, 10, 0, 1, 1, RESULT_ERR_INVALID},
		{0, 300.0, 10, 1, 0, 0, RESULT_ERR_INVALID},
		{0, 300.0, 10, 1, 0, 1, RESULT_ERR_INVALID},
		{0, 300.0, 10, 32768, 32768, 0, RESULT_ERR_INVALID},
		{0, 300.0, 10, 32768, 32768, 1, RESULT_ERR_INVALID},
	};

	for (const auto & c : cases)
		EXPECT_EQ(rcode(checkparams(c.maxmem, 0.5, c.maxtime, c.logN,
		    c.r, c.p, 0, c.force)), c.rc) << c.maxmem << " " <<
		    c.maxtime << " " << c.logN << " " << c.r << " " << c.p <<
		    " " << c.force;
}

TEST(Checkparams, DisplaysOnlyWhenPassing)
{
	testing::internal::CaptureStderr();
	EXPECT_EQ(rcode(checkparams(TINY_MAXMEM, 0.5, 0.0, 10, 1, 1, 1, 0)),
	    RESULT_ERR_TOOSLOW);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

	// Under force nothing is measured: no available memory, no time.
	testing::internal::CaptureStderr();
	EXPECT_EQ(rcode(checkparams(TINY_MAXMEM, 0.5, 0.0, 14, 1, 1, 1, 1)),
	    RESULT_OK);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	    "Parameters used: N = 16384; r = 1; p = 1;\n"
	    "    Decrypting this file requires at least 2.0 MB bytes of "
	    "memory.\n");

	// Measured: the available memory is the 1 MiB floor.
	testing::internal::CaptureStderr();
	EXPECT_EQ(rcode(checkparams(TINY_MAXMEM, 0.5, 300.0, 10, 1, 1, 1, 0)),
	    RESULT_OK);
	std::string out = testing::internal::GetCapturedStderr();
	EXPECT_EQ(out.rfind("Parameters used: N = 1024; r = 1; p = 1;\n"
	    "    Decrypting this file requires at least 131 kB bytes of "
	    "memory (1.0 MB available),\n    and will take approximately ", 0),
	    0u) << out;
	EXPECT_NE(out.find(" seconds (limit: 300.0 seconds).\n"),
	    std::string::npos) << out;
}

std::string
display(int logN, uint32_t r, uint32_t p, size_t memlimit, double opps,
    double maxtime)
{

	testing::internal::CaptureStderr();
	display_params(logN, r, p, memlimit, opps, maxtime);
	return (testing::internal::GetCapturedStderr());
}

TEST(DisplayParams, Wording)
{
	EXPECT_EQ(display(20, 8, 1, 1073741824, 8388608, 5.0),
	    "Parameters used: N = 1048576; r = 8; p = 1;\n"
	    "    Decrypting this file requires at least 1.0 GB bytes of memory"
	    " (1.0 GB available),\n"
	    "    and will take approximately 4.0 seconds (limit: 5.0 "
	    "seconds).\n");
	EXPECT_EQ(display(14, 8, 1, 0, 0, 0),
	    "Parameters used: N = 16384; r = 8; p = 1;\n"
	    "    Decrypting this file requires at least 16 MB bytes of "
	    "memory.\n");
	EXPECT_EQ(display(10, 1, 3, 268435456, 0, 5.0),
	    "Parameters used: N = 1024; r = 1; p = 3;\n"
	    "    Decrypting this file requires at least 131 kB bytes of memory"
	    " (268 MB available).\n");
	EXPECT_EQ(display(17, 8, 2, 0, 1e6, 300.0),
	    "Parameters used: N = 131072; r = 8; p = 2;\n"
	    "    Decrypting this file requires at least 134 MB bytes of "
	    "memory,\n"
	    "    and will take approximately 8.4 seconds (limit: 300.0 "
	    "seconds).\n");
}

TEST(DisplayParams, FiguresBeyondSixtyFourBits)
{
	// A header may claim any logN from 0 to 255 and any r; N is shown
	// exactly and the memory as at least the largest size.
	EXPECT_EQ(display(0, 1, 1, 0, 0, 0),
	    "Parameters used: N = 1; r = 1; p = 1;\n"
	    "    Decrypting this file requires at least 576 B bytes of "
	    "memory.\n");
	// The blocks count: a small table does not hide a huge p.
	EXPECT_EQ(display(1, 1, 134217728, 0, 0, 0),
	    "Parameters used: N = 2; r = 1; p = 134217728;\n"
	    "    Decrypting this file requires at least 17 GB bytes of "
	    "memory.\n");
	EXPECT_EQ(display(64, 1, 1, 0, 0, 0),
	    "Parameters used: N = 18446744073709551616; r = 1; p = 1;\n"
	    "    Decrypting this file requires at least 18 EB bytes of "
	    "memory.\n");
	EXPECT_EQ(display(255, 0, 0, 0, 0, 0),
	    "Parameters used: N = 578960446186580977117854925043439539266349"
	    "92332820282019728792003956564819968; r = 0; p = 0;\n"
	    "    Decrypting this file requires at least 64 B bytes of "
	    "memory.\n");
	EXPECT_EQ(display(40, 4294967295u, 1, 0, 0, 0),
	    "Parameters used: N = 1099511627776; r = 4294967295; p = 1;\n"
	    "    Decrypting this file requires at least 18 EB bytes of "
	    "memory.\n");

	for (int logN = 0; logN < 64; logN++) {
		std::string want = "Parameters used: N = " +
		    std::to_string(uint64_t{1} << logN) + "; r = 1; p = 1;\n";
		EXPECT_EQ(display(logN, 1, 1, 0, 0, 0).substr(0, want.size()),
		    want);
	}
}

struct step_case {
	size_t maxmem;
	double maxtime;
	int logN;
	uint32_t r, p;
	int force;
	rcode rc;
	const char * warning;	// null: nothing printed
};

TEST(ParamsStep, ExplicitParameters)
{
	const char * memwarn =
	    ": Warning: Explicit parameters might exceed memory limit\n";
	const char * timewarn =
	    ": Warning: Explicit parameters might exceed time limit\n";
	const step_case cases[] = {
		{TINY_MAXMEM, 300.0, 14, 1, 1, 0, RESULT_OK, memwarn},
		{TINY_MAXMEM, 0.0, 10, 1, 1, 0, RESULT_OK, timewarn},
		{TINY_MAXMEM, 0.0, 14, 1, 1, 1, RESULT_OK, nullptr},
		{0, 300.0, 10, 1, 1, 0, RESULT_OK, nullptr},
		{0, 300.0, 64, 1, 1, 0, RESULT_ERR_PARAMS, nullptr},
		{0, 300.0, -3, 1, 1, 1, RESULT_ERR_PARAMS, nullptr},
		{0, 300.0, 10, 65536, 65536, 0, RESULT_ERR_PARAMS, nullptr},
		{0, 300.0, 10, 65536, 65536, 1, RESULT_ERR_PARAMS, nullptr},
	};

	for (const step_case & c : cases) {
		morvexenc_params P = {c.maxmem, 0.5, c.maxtime, c.logN, c.r,
		    c.p};

		// verbose is set: after a warning nothing is displayed.
		testing::internal::CaptureStderr();
		errno = 0;
		EXPECT_EQ(rcode(params_step(&P, 1, c.force)), c.rc) << c.logN;
		std::string out = testing::internal::GetCapturedStderr();
		EXPECT_EQ(P.logN, c.logN);
		EXPECT_EQ(P.r, c.r);
		EXPECT_EQ(P.p, c.p);
		if (c.warning != nullptr) {
			std::string w = c.warning;
			ASSERT_GE(out.size(), w.size()) << out;
			EXPECT_EQ(out.substr(out.size() - w.size()), w);
			EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
			EXPECT_EQ(errno, 0);
		} else if (c.rc == RESULT_OK) {
			EXPECT_EQ(out.rfind("Parameters used: ", 0), 0u) << out;
		} else {
			EXPECT_EQ(out, "");
		}
	}
}

TEST(ParamsStep, AutomaticChoiceIsWrittenBack)
{
	// The smallest choice there is: 1 MiB and the floor of 2^15 core
	// operations; a table of 2^10 blocks would leave no room for B.
	morvexenc_params P = {TINY_MAXMEM, 0.5, 0.0, 0, 0, 0};

	testing::internal::CaptureStderr();
	EXPECT_EQ(rcode(params_step(&P, 0, 0)), RESULT_OK);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(P.logN, 9);
	EXPECT_EQ(P.r, 8u);
	EXPECT_EQ(P.p, 2u);

	// On this machine, with real limits, the choice fits them.
	morvexenc_params Q = {0, 0.125, 0.3, 0, 0, 0};
	testing::internal::CaptureStderr();
	EXPECT_EQ(rcode(params_step(&Q, 1, 0)), RESULT_OK);
	std::string out = testing::internal::GetCapturedStderr();
	EXPECT_EQ(rcode(checkparams_range(Q.logN, Q.r, Q.p)), RESULT_OK);
	EXPECT_EQ(Q.r, 8u);
	EXPECT_EQ(out.rfind("Parameters used: N = " +
	    std::to_string(uint64_t{1} << Q.logN) + "; r = 8; p = " +
	    std::to_string(Q.p) + ";\n", 0), 0u) << out;
	EXPECT_NE(out.find("(limit: 0.3 seconds).\n"), std::string::npos)
	    << out;
}

TEST(Pickparams, OutputsOnlyOnSuccessAndAlwaysRIsEight)
{
	int logN = 99;
	uint32_t r = 99, p = 99;

	EXPECT_EQ(rcode(pickparams(TINY_MAXMEM, 0.5, 1.0, &logN, &r, &p, 0)),
	    RESULT_OK);
	// 1 MiB holds 2^10 blocks of 1 KiB: the table gets 2^9 of them,
	// B and XY fit in the rest.
	EXPECT_EQ(logN, 9);
	EXPECT_EQ(r, 8u);
	EXPECT_GE(p, 1u);
	EXPECT_LE(mem_minimum(logN, r, p), 1048576u);
}

}
