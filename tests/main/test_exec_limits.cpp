// End-to-end tests of the resource limits: what -M, -m, -t and -f do to
// dec, the warnings enc gives for explicit parameters, the available memory
// that -v shows, and containers whose blocks, not their table, are huge.
// Explicit parameters of logN 10 to 16 keep every derivation in
// milliseconds.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "lib-platform/util/memlimit.h"
#include "libhollin/alg/sha256.h"
#include "libhollin/util/humansize.h"
#include "libhollin/util/sysendian.h"
#include "tests/helpers/morvex_texts.h"
#include "tests/helpers/run_child.h"
#include "tests/helpers/scratch.h"

namespace {

using args_t = std::vector<std::string>;

const args_t PW_ENV = {"--passphrase", "env:MORVEX_PW"};
const std::string TOOBIG = "morvex: Decrypting file would require too much "
    "memory\n";
const std::string TOOSLOW = "morvex: Decrypting file would take too much "
    "CPU time\n";
const std::string MEMWARN = "morvex: Warning: Explicit parameters might "
    "exceed memory limit\n";
const std::string TIMEWARN = "morvex: Warning: Explicit parameters might "
    "exceed time limit\n";

// A table of 2^16 blocks of 128 bytes: 8.4 MB, far above the 1 MiB floor
// of the memory limit and far below what any test machine offers.
const args_t COST16 = {"--logN", "16", "-r", "1", "-p", "1"};

// The available memory that a measured display shows for these limits, as
// this process (whose limits the child inherits) measures it.
std::string
available(size_t maxmem, double maxmemfrac)
{
	size_t memlimit;
	char * s;
	std::string text;

	if (memtouse(maxmem, maxmemfrac, &memlimit) != 0)
		return ("(memtouse failed)");
	if ((s = humansize(memlimit)) == nullptr)
		return ("(humansize failed)");
	text = " (" + std::string(s) + " available)";
	free(s);
	return (text);
}

class ExecLimits : public ScratchDirTest {
protected:
	const std::string plain = pattern(300, 12);

	// morvex with the arguments in parts, one after the other, in the
	// scratch directory, MORVEX_PW holding the passphrase; run through
	// program with its arguments pre if program is not empty.
	child_result
	run(std::initializer_list<args_t> parts, const std::string & program =
	    "", const args_t & pre = {}) const
	{
		child_job job;
		child_result r;

		if (!program.empty()) {
			// In a cross build program runs the emulator.
			target_exec t = exec_target(MORVEX_BINARY,
			    MORVEX_BINARY);

			job.program = program;
			job.args = pre;
			job.args.insert(job.args.end(), t.argv.begin(),
			    t.argv.end());
		}
		for (const args_t & a : parts)
			job.args.insert(job.args.end(), a.begin(), a.end());
		job.cwd = dir;
		job.env = {{"MORVEX_PW", "limits pass"}};
		job.timeout_seconds = 30;
		if (run_child(job, &r) != 0)
			ADD_FAILURE() << "cannot run morvex: " <<
			    strerror(errno);
		return (r);
	}

	// Encrypts plain into name with cost, expecting success and silence.
	void
	encrypt(const std::string & name, const args_t & cost)
	{
		child_result r;

		put("plain", plain);
		r = run({{"enc"}, cost, PW_ENV, {"plain", name}});
		ASSERT_EQ(r.exit_status, 0) << r.err;
		ASSERT_EQ(r.err, "");
	}

	// Rewrites the cost parameters of container name and mends its
	// checksum, as a hostile writer would; the header MAC then fails, but
	// only after a key derivation.
	void
	recost(const std::string & name, uint8_t logN, uint32_t r, uint32_t p)
	{
		std::string c = get(name).value_or("");
		uint8_t digest[32];

		ASSERT_GE(c.size(), 96u);
		auto * h = reinterpret_cast<uint8_t *>(c.data());
		h[7] = logN;
		libhollin_be32enc(&h[8], r);
		libhollin_be32enc(&h[12], p);
		libhollin_SHA256_Buf(h, 48, digest);
		memcpy(&h[48], digest, 16);
		put(name, c);
	}
};

TEST_F(ExecLimits, DecRefusedUnderEachLimitUnlessForced)
{
	const struct {
		const char * name;
		args_t opts;
		int status;
		std::string err;
	} cases[] = {
		{"default limits", {}, 0, ""},
		{"-M below the table", {"-M", "1M"}, 1, TOOBIG},
		{"-M above the table", {"-M", "16M"}, 0, ""},
		{"-m tiny: the 1 MiB floor", {"-m", "0.0000001"}, 1, TOOBIG},
		{"-t 0", {"-t", "0"}, 1, TOOSLOW},
		{"memory is tested first", {"-M", "1M", "-t", "0"}, 1, TOOBIG},
		{"-f over -M", {"-f", "-M", "1M"}, 0, ""},
		{"-f over -m", {"-f", "-m", "0.0000001"}, 0, ""},
		{"-f over -t", {"-f", "-t", "0"}, 0, ""},
	};

	encrypt("c16", COST16);
	for (const auto & c : cases) {
		unlink(path("out").c_str());
		child_result r = run({{"dec"}, c.opts, PW_ENV,
		    {"c16", "out"}});

		EXPECT_EQ(r.exit_status, c.status) << c.name;
		EXPECT_EQ(r.err, c.err) << c.name;
		// A refused container creates no output.
		if (c.status == 0)
			EXPECT_TRUE(get("out") == plain) << c.name;
		else
			EXPECT_FALSE(get("out").has_value()) << c.name;
	}
}

TEST_F(ExecLimits, EncWarnsOfExplicitParametersAndStillWrites)
{
	const struct {
		const char * name;
		args_t cost, opts;
		std::string err;
	} cases[] = {
		// The memory rows set a time limit far above the cost, so that
		// an emulator's slow speed measurement adds no time warning.
		{"-M below the table", COST16, {"-M", "1M", "-t", "1000"},
		    MEMWARN},
		{"-m tiny", COST16, {"-m", "0.0000001", "-t", "1000"}, MEMWARN},
		{"-t 0", COST, {"-t", "0"}, TIMEWARN},
		{"within both limits", COST16, {"-M", "16M", "-t", "1000"}, ""},
		{"-f: nothing tested", COST16, {"-f", "-M", "1M"}, ""},
	};

	put("plain", plain);
	for (const auto & c : cases) {
		child_result r = run({{"enc"}, c.cost, c.opts, PW_ENV,
		    {"plain", "ct"}});

		EXPECT_EQ(r.exit_status, 0) << c.name;
		EXPECT_EQ(r.err, c.err) << c.name;
		r = run({{"dec", "-f"}, PW_ENV, {"ct", "out"}});
		EXPECT_EQ(r.exit_status, 0) << c.name << ": " << r.err;
		EXPECT_TRUE(get("out") == plain) << c.name;
	}
}

TEST_F(ExecLimits, VerboseShowsTheAvailableMemoryOfTheLimits)
{
	const struct {
		const char * name;
		args_t opts;
		size_t maxmem;
		double maxmemfrac;
	} cases[] = {
		{"enc default", {"enc"}, 0, 0.125},
		{"enc -m 0.25", {"enc", "-m", "0.25"}, 0, 0.25},
		{"enc -M", {"enc", "-M", "30000000"}, 30000000, 0.125},
		{"dec default", {"dec"}, 0, 0.5},
		{"dec -m 0.125", {"dec", "-m", "0.125"}, 0, 0.125},
		{"dec -M", {"dec", "-M", "20M"}, 20000000, 0.5},
	};
	const std::string head = "Parameters used: N = 65536; r = 1; p = 1;\n"
	    "    Decrypting this file requires at least 8.3 MB bytes of "
	    "memory";

	encrypt("c16", COST16);
	put("plain", plain);
	for (const auto & c : cases) {
		bool enc = (c.opts[0] == "enc");
		// A time limit far above the cost, so that an emulator's slow
		// speed measurement adds no warning before the display.
		child_result r = run({c.opts, {"-v"}, enc ? COST16 :
		    args_t{}, enc ? args_t{"-t", "1000"} : args_t{}, PW_ENV,
		    {enc ? "plain" : "c16", "out"}});
		std::string want = head + available(c.maxmem, c.maxmemfrac) +
		    ",\n";

		EXPECT_EQ(r.exit_status, 0) << c.name << ": " << r.err;
		EXPECT_EQ(r.err.substr(0, want.size()), want) << c.name;
	}
}

TEST_F(ExecLimits, HugeBlocksBehindASmallTableAreRefused)
{
	const struct {
		uint32_t p;
		const char * maxmem;
		std::string shown;	// the memory info shows
	} cases[] = {
		{8388608, "1M", "1.0 GB"},
		{134217728, "1G", "17 GB"},
	};

	for (const auto & c : cases) {
		encrypt("huge", COST);
		recost("huge", 1, 1, c.p);

		// Refused at once, before any derivation could allocate B.
		child_result r = run({{"dec", "-M", c.maxmem}, PW_ENV,
		    {"huge", "out"}});
		EXPECT_EQ(r.exit_status, 1) << c.p;
		EXPECT_EQ(r.err, TOOBIG) << c.p;
		EXPECT_FALSE(get("out").has_value()) << c.p;

		r = run({{"info", "huge"}});
		EXPECT_EQ(r.exit_status, 0) << c.p;
		EXPECT_EQ(r.err, "Parameters used: N = 2; r = 1; p = " +
		    std::to_string(c.p) + ";\n    Decrypting this file requires"
		    " at least " + c.shown + " bytes of memory.\n");
	}
}

TEST_F(ExecLimits, AutomaticChoiceFitsADataLimit)
{
	const std::string prlimit = "/usr/bin/prlimit";
	const args_t data = {"--data=100000000"};

#ifdef __SANITIZE_ADDRESS__
	GTEST_SKIP() << "the sanitizer's shadow memory exceeds any data limit";
#endif
	if (access(prlimit.c_str(), X_OK) != 0)
		GTEST_SKIP() << prlimit << " is not installed";
#ifdef MORVEX_EMULATOR
	// The limit binds the emulator too, and its code buffer alone may
	// exceed it.
	if (run({{"--version"}}, prlimit, data).exit_status != 0)
		GTEST_SKIP() << "the emulator cannot start under " << data[0];
#endif

	put("plain", plain);
	child_result r = run({{"enc", "-t", "1"}, PW_ENV,
	    {"plain", "ct"}}, prlimit, data);
	ASSERT_EQ(r.exit_status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	r = run({{"dec"}, PW_ENV, {"ct", "out"}}, prlimit, data);
	EXPECT_EQ(r.exit_status, 0) << r.err;
	EXPECT_TRUE(get("out") == plain);
}

}
