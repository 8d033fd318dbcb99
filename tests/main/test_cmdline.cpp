// End-to-end tests of reading the command line: the usage text, the version,
// every diagnostic of the options and operands and their exit statuses.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "main/cmdline.h"
#include "tests/helpers/diagnostics.h"
#include "tests/helpers/morvex_texts.h"
#include "tests/helpers/run_child.h"

namespace {

// Checks the program from outside: child processes are run with chosen arguments, and exit status,
// standard output and standard error are compared as whole texts. Most tests hand a table of
// cmd_case rows to Cmdline::check(), which runs them one after another in the fixture's scratch
// directory. Accepted command lines are recognised by the later failure that passed() describes,
// so they end with status 1 too. CmdlineMaxmem alone calls the parser within the test process,
// because the value it looks at appears in no message.
const std::string & usage_text = USAGE_TEXT;

// What a command line that passes every check of the command line gives
// when it gets no terminal and empty standard input: enc and dec go on to
// read the passphrase (the default method falls back to standard input),
// info reads the plaintext file "in" or the empty input as a container.
std::string
passed(const std::string & command)
{

	// Only "info" is told apart; "enc" and "dec" share the other text. For "dec" this means the
	// passphrase is asked for before anything is said about "in" not being a container.
	if (command == "info")
		return (msg("Input is not valid morvex-encrypted block"));
	return (msg("EOF reading password"));
}

// Rows are filled by position, so the order of the fields matters to the tables below.
struct cmd_case {
	std::vector<std::string> args;
	int status;
	std::string out;
	std::string err;
	// Left empty, it makes a passphrase read from standard input fail at once, which passed()
	// relies on.
	std::string input = "";
};

// Runs each case in a scratch directory holding the readable file "in".
class Cmdline : public testing::Test {
protected:
	void
	SetUp() override
	{
		// mkdtemp writes the final name over the X's, so this has to be a writable array and not a
		// pointer to a literal.
		char tmpl[] = "/tmp/morvex-cmdline-XXXXXX";

		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		// The temporary stream is destroyed at the end of this statement, which flushes and closes
		// the file before a child can open it.
		std::ofstream(dir + "/in") << "plaintext\n";
	}

	void
	TearDown() override
	{

		// rmdir removes only an empty directory, so the file goes first. A new case that leaves
		// another file behind has to remove it as well, or the directory stays.
		unlink((dir + "/in").c_str());
		rmdir(dir.c_str());
	}

	// ASSERT_EQ returns from the enclosing function, which must therefore return void. A child
	// that cannot be run ends the table there, while a mismatch in the results is noted with its
	// label and the next row still runs.
	void
	check(const std::vector<cmd_case> & cases)
	{
		for (const auto & c : cases) {
			child_job job;
			child_result r;
			std::string label = "morvex";

			for (const auto & a : c.args)
				label += " '" + a + "'";
			job.args = c.args;
			job.stdin_kind = child_stdin::BYTES;
			job.input = c.input;
			// Relative names such as "in" and "missing" are looked up here, so the expected
			// messages need no varying path.
			job.cwd = dir;
			// The env:X row in PassphraseMethod expects no value for X, whatever the environment
			// of the test run holds.
			job.env = {{"X", std::nullopt}};
			ASSERT_EQ(run_child(job, &r), 0) << label;
			EXPECT_EQ(r.exit_status, c.status) << label;
			EXPECT_EQ(r.out, c.out) << label;
			EXPECT_EQ(r.err, c.err) << label;
		}
	}

	std::string dir;
};

TEST(CmdlineUsage, TextIs221Bytes)
{

	// The other tests compare the program with this same constant. The fixed length makes a change
	// of the text show here even when the program's output changes along with it.
	EXPECT_EQ(usage_text.size(), 221u);
}

TEST_F(Cmdline, CommandWordAndVersion)
{
	const std::string first =
	    msg("First argument must be 'enc', 'dec', or 'info'.") +
	    usage_text;

	// The command word has to match exactly, in case and in length. Without arguments there is
	// only the usage text, with no message before it. --version counts only as the first argument:
	// what follows it is ignored, while after "enc" it is an illegal option.
	check({
		{{}, 1, "", usage_text},
		{{"ENC", "in"}, 1, "", first},
		{{"-v", "enc", "in"}, 1, "", first},
		{{"encrypt", "in"}, 1, "", first},
		{{""}, 1, "", first},
		{{"--versio"}, 1, "", first},
		{{"--version"}, 0, "morvex 1.4.0\n", ""},
		{{"--version", "extra", "-x"}, 0, "morvex 1.4.0\n", ""},
		{{"enc", "--version", "in"}, 1, "",
		    msg("illegal option -- --version") + usage_text},
	});
}

TEST_F(Cmdline, ProgramNameIsTheBaseNameOfArgv0)
{
	const char * names[][2] = {
		{"/no/such/dir/othername", "othername"},
		{"plain", "plain"},
	};

	for (const auto & n : names) {
		child_job job;
		child_result r;

		// The path need not exist, since argv[0] is only a string handed to the program.
		job.argv0 = n[0];
		job.args = {"bogus"};
		ASSERT_EQ(run_child(job, &r), 0);
		EXPECT_EQ(r.exit_status, 1);
		// Put together by hand because the prefix differs per row, and msg() is given only the
		// message.
		EXPECT_EQ(r.err, std::string(n[1]) + ": First argument must be "
		    "'enc', 'dec', or 'info'.\n" + usage_text);
	}
}

// The version is not reported as printed when it could not be written.
TEST_F(Cmdline, VersionWriteFailureFails)
{
	child_job job;
	child_result r;

	job.args = {"--version"};
	// On Linux a write to /dev/full fails with ENOSPC. A text this short may sit in a stdio buffer
	// until it is flushed, so an error at that point has to count as well.
	job.output_path = "/dev/full";
	ASSERT_EQ(run_child(job, &r), 0);
	EXPECT_EQ(r.exit_status, 1);
	EXPECT_EQ(r.err, msg_errno("Error writing file: standard output",
	    ENOSPC));
}

TEST_F(Cmdline, UndeclaredAndIncompleteOptions)
{

	// In a bundle the message names the single letter, so "-vx" is reported as -x and "-vM" as -M.
	// Long names are neither abbreviated nor matched without regard to case, and "--logN16" is a
	// different name, not a name with a value. Options are handled from left to right with each
	// value checked on the way, so the last two rows, with the same options in another order, fail
	// differently. A value out of range brings no usage text.
	check({
		{{"enc", "-x", "in"}, 1, "",
		    msg("illegal option -- -x") + usage_text},
		{{"enc", "-vx", "in"}, 1, "",
		    msg("illegal option -- -x") + usage_text},
		{{"enc", "--logn", "16", "in"}, 1, "",
		    msg("illegal option -- --logn") + usage_text},
		{{"enc", "--log", "16", "in"}, 1, "",
		    msg("illegal option -- --log") + usage_text},
		{{"enc", "--logN16", "in"}, 1, "",
		    msg("illegal option -- --logN16") + usage_text},
		{{"dec", "--verbose", "in"}, 1, "",
		    msg("illegal option -- --verbose") + usage_text},
		{{"enc", "-t"}, 1, "",
		    msg("Missing argument to -t") + usage_text},
		{{"enc", "--logN"}, 1, "",
		    msg("Missing argument to --logN") + usage_text},
		{{"dec", "-vM"}, 1, "",
		    msg("Missing argument to -M") + usage_text},
		{{"info", "--passphrase"}, 1, "",
		    msg("Missing argument to --passphrase") + usage_text},
		// The first bad option ends the run.
		{{"enc", "-x", "--logN", "9", "in"}, 1, "",
		    msg("illegal option -- -x") + usage_text},
		{{"enc", "--logN", "9", "-x", "in"}, 1, "",
		    msg("--logN must be between 10 and 40 (inclusive)")},
	});
}

TEST_F(Cmdline, NumericArguments)
{
	// A number too large for 64 bits still gets this message, whereas "12x" or an empty value
	// counts as no number and gives EINVAL.
	const std::string logn = msg("--logN must be between 10 and 40 "
	    "(inclusive)");
	const std::string r = msg("-r must be between 1 and 32 (inclusive)");
	const std::string p = msg("-p must be between 1 and 32 (inclusive)");
	// One message covers every refusal of -M. 19E is 19 * 10^18, above the 64-bit limit of about
	// 18.4 * 10^18.
	const std::string big_m = msg("Could not parse the parameter to -M.");

	// The values sit close to the limits: 9 and 41 for --logN, and 0x21, which is 33, for -r. For
	// -m and -t, "nan" parses as a number and so fails with ERANGE, not EINVAL. An infinite -t is
	// accepted, and 0x1p-1 is a hexadecimal way to write 0.5.
	check({
		{{"enc", "--logN", "9", "in"}, 1, "", logn},
		{{"enc", "--logN", "41", "in"}, 1, "", logn},
		{{"enc", "--logN=9", "in"}, 1, "", logn},
		{{"enc", "--logN", "99999999999999999999", "in"}, 1, "", logn},
		{{"enc", "--logN", "12x", "in"}, 1, "",
		    msg_errno("Invalid option: --logN 12x", EINVAL)},
		{{"enc", "--logN=", "in"}, 1, "",
		    msg_errno("Invalid option: --logN ", EINVAL)},
		{{"enc", "-r", "0", "in"}, 1, "", r},
		{{"enc", "-r", "-1", "in"}, 1, "", r},
		{{"enc", "-r0x21", "in"}, 1, "", r},
		{{"enc", "-p", "33", "in"}, 1, "", p},
		{{"enc", "-p", "1x", "in"}, 1, "",
		    msg_errno("Invalid option: -p 1x", EINVAL)},
		{{"enc", "-r", "", "in"}, 1, "",
		    msg_errno("Invalid option: -r ", EINVAL)},
		{{"enc", "-m", "1.5", "in"}, 1, "",
		    msg_errno("Invalid option: -m 1.5", ERANGE)},
		{{"enc", "-m", "-0.5", "in"}, 1, "",
		    msg_errno("Invalid option: -m -0.5", ERANGE)},
		{{"enc", "-m", "half", "in"}, 1, "",
		    msg_errno("Invalid option: -m half", EINVAL)},
		{{"enc", "-m", "nan", "in"}, 1, "",
		    msg_errno("Invalid option: -m nan", ERANGE)},
		{{"enc", "-t", "-1", "in"}, 1, "",
		    msg_errno("Invalid option: -t -1", ERANGE)},
		{{"enc", "-t", "2s", "in"}, 1, "",
		    msg_errno("Invalid option: -t 2s", EINVAL)},
		{{"enc", "-t", "nan", "in"}, 1, "",
		    msg_errno("Invalid option: -t nan", ERANGE)},
		{{"enc", "-M", "1K", "in"}, 1, "", big_m},
		{{"enc", "-M", "", "in"}, 1, "", big_m},
		{{"enc", "-M", "19E", "in"}, 1, "", big_m},
		{{"enc", "-M", "1 kB ", "in"}, 1, "", big_m},
		// Accepted values.
		{{"enc", "-M", "256M", "in"}, 1, "", passed("enc")},
		{{"enc", "-M", "1GB", "in"}, 1, "", passed("enc")},
		{{"enc", "-M", "1 GB", "in"}, 1, "", passed("enc")},
		{{"enc", "-M0", "in"}, 1, "", passed("enc")},
		{{"enc", "-m", "0", "-t", "inf", "in"}, 1, "", passed("enc")},
		{{"enc", "-m1", "-t0", "in"}, 1, "", passed("enc")},
		{{"dec", "-t", "1e3", "-m", "0x1p-1", "in"}, 1, "",
		    passed("dec")},
	});
}

// -M values that a 32-bit size type cannot hold cap at SIZE_MAX instead of
// wrapping: 5G would become a cap of 705032704 bytes, 2^32 none at all,
// 2^32 + 1 MiB a cap of 1 MiB.
TEST(CmdlineMaxmem, ValuesAboveSizeMaxSaturate)
{
	static const struct {
		const char * arg;
		// Holds the full value even where size_t has 32 bits, so the comparison with SIZE_MAX
		// below is made before anything is narrowed.
		uint64_t bytes;
	} cases[] = {
		{"4G", 4000000000},
		{"4294967295", 4294967295},
		{"4294967296", UINT64_C(4294967296)},
		{"4296015872", UINT64_C(4296015872)},
		{"5G", UINT64_C(5000000000)},
		{"18E", UINT64_C(18000000000000000000)},
	};

	for (const auto & c : cases) {
		// argv needs writable strings, hence the copies. They are declared before cl and so
		// outlive it, should it keep pointers into them.
		std::string prog = "morvex", cmd = "enc", opt = "-M";
		std::string arg = c.arg, in = "in";
		char * argv[] = {prog.data(), cmd.data(), opt.data(), arg.data(),
		    in.data(), nullptr};
		struct cmdline cl;

		ASSERT_EQ(cmdline_parse(5, argv, &cl), 0) << c.arg;
		// With a 64-bit size_t no row exceeds SIZE_MAX and each value is expected unchanged. With
		// 32 bits, 4G and 4294967295 still fit, and the remaining rows become SIZE_MAX.
		EXPECT_EQ(cl.params.maxmem, (c.bytes > SIZE_MAX) ? SIZE_MAX :
		    static_cast<size_t>(c.bytes)) << c.arg;
	}
}

TEST_F(Cmdline, ExplicitParametersAllOrNone)
{
	const std::string logn = msg("If --logN is set, -r and -p must also "
	    "be set");
	const std::string r = msg("If -r is set, --logN and -p must also be "
	    "set");
	const std::string p = msg("If -p is set, --logN and -r must also be "
	    "set");

	// An incomplete set is reported under the first option present in the order --logN, -r, -p:
	// "-r 8 -p 1" gets the message for -r. The rows naming "missing" expect the parameter message,
	// not an open error, which fixes the order of the checks. Unlike dec, info accepts the full
	// set.
	check({
		{{"enc", "--logN", "16", "in"}, 1, "", logn},
		{{"enc", "--logN", "16", "-r", "8", "in"}, 1, "", logn},
		{{"enc", "--logN", "16", "-p", "1", "in"}, 1, "", logn},
		{{"enc", "-r", "8", "-p", "1", "in"}, 1, "", r},
		{{"enc", "-r", "8", "in"}, 1, "", r},
		{{"enc", "-p", "1", "in"}, 1, "", p},
		// Checked after the operands, before the input is opened.
		{{"enc", "-r", "8"}, 1, "", usage_text},
		{{"enc", "-p", "1", "missing"}, 1, "", p},
		{{"enc", "--logN", "16", "-r", "8", "-p", "1", "in"}, 1, "",
		    passed("enc")},
		{{"enc", "--logN=0x10", "-r8", "-p", "010", "in"}, 1, "",
		    passed("enc")},
		// Decryption takes the container's parameters.
		{{"dec", "--logN", "40", "-r", "32", "-p", "32", "in"}, 1, "",
		    msg("Cannot use --logN, -r or -p when decrypting")},
		{{"dec", "--logN", "10", "-r", "1", "-p", "1", "missing"}, 1,
		    "", msg("Cannot use --logN, -r or -p when decrypting")},
		{{"info", "--logN", "10", "-r", "1", "-p", "1", "in"}, 1, "",
		    passed("info")},
	});
}

TEST_F(Cmdline, PassphraseMethod)
{
	const std::string one = msg("You can only enter one --passphrase or "
	    "-P argument");
	const std::string both = msg("Cannot read both passphrase and input "
	    "file from standard input");

	// A second method is refused before its value is looked at, so "nonsense" after -P gives the
	// message about two arguments. With "-" as input, dev:tty-stdin is refused because it would
	// fall back to standard input, while dev:tty-once insists on the terminal and fails to open
	// it. info refuses "-P -" too, although "info -P in" goes through without reading a
	// passphrase. In "file:/a:b" only the first colon separates, and the path keeps the second.
	check({
		{{"enc", "-P", "-P", "in"}, 1, "", one},
		{{"enc", "-PP", "in"}, 1, "", one},
		{{"enc", "-P", "--passphrase", "env:X", "in"}, 1, "", one},
		{{"enc", "--passphrase", "env:X", "--passphrase", "file:y",
		    "in"}, 1, "", one},
		{{"enc", "-P", "--passphrase", "nonsense", "in"}, 1, "", one},
		{{"enc", "--passphrase", "dev:tty-stdin", "-P", "in"}, 1, "",
		    one},
		{{"enc", "--passphrase", "dev:tty", "in"}, 1, "",
		    msg("Invalid option: --passphrase dev:tty")},
		{{"enc", "--passphrase", "DEV:tty-once", "in"}, 1, "",
		    msg("Invalid option: --passphrase DEV:tty-once")},
		{{"enc", "--passphrase", "dev:TTY-ONCE", "in"}, 1, "",
		    msg("Invalid option: --passphrase dev:TTY-ONCE")},
		{{"enc", "--passphrase", "tty-once", "in"}, 1, "",
		    msg("Invalid option: --passphrase tty-once")},
		{{"enc", "--passphrase", "stdin", "in"}, 1, "",
		    msg("Invalid option: --passphrase stdin")},
		{{"enc", "--passphrase=dev:", "in"}, 1, "",
		    msg("Invalid option: --passphrase dev:")},
		{{"enc", "--passphrase", "Env:X", "in"}, 1, "",
		    msg("Invalid option: --passphrase Env:X")},
		{{"enc", "--passphrase", "", "in"}, 1, "",
		    msg("Invalid option: --passphrase ")},
		// Standard input cannot carry both.
		{{"enc", "-P", "-"}, 1, "", both},
		{{"enc", "-vP", "-", "out"}, 1, "", both},
		{{"info", "-P", "-"}, 1, "", both},
		{{"dec", "--passphrase", "dev:stdin-once", "-"}, 1, "", both},
		{{"enc", "-P", "missing"}, 1, "",
		    msg_errno("Cannot open input file: missing", ENOENT)},
		// Accepted methods.
		{{"info", "-P", "in"}, 1, "", passed("info")},
		// No terminal: the passphrase would come from the data.
		{{"enc", "--passphrase", "dev:tty-stdin", "-"}, 1, "", both},
		{{"enc", "--passphrase", "dev:tty-once", "-"}, 1, "",
		    msg_errno("fopen(/dev/tty)", ENXIO)},
		{{"dec", "--passphrase", "dev:stdin-once", "in"}, 1, "",
		    passed("dec")},
		{{"enc", "--passphrase", "env:", "in"}, 1, "",
		    msg("Failed to read from ${}")},
		{{"enc", "--passphrase=env:X", "-"}, 1, "",
		    msg("Failed to read from ${X}")},
		{{"enc", "--passphrase", "file:/a:b", "in"}, 1, "",
		    msg_errno("fopen(/a:b)", ENOENT)},
	});
}

TEST_F(Cmdline, OperandsAndInput)
{

	// After "--" or the first operand, "-v" is a plain name: as input it gives an open error, as a
	// third operand the usage text. The accepted enc rows with an output name stop at the
	// passphrase. The row with "data\n" has something to read, so taking it as the passphrase
	// would not end in the expected message. "in/x" gives ENOTDIR because "in" is a regular file.
	check({
		{{"enc"}, 1, "", usage_text},
		{{"enc", "-v"}, 1, "", usage_text},
		{{"enc", "in", "out", "x"}, 1, "", usage_text},
		{{"enc", "in", "out", "-v"}, 1, "", usage_text},
		{{"enc", "--"}, 1, "", usage_text},
		{{"enc", "missing"}, 1, "",
		    msg_errno("Cannot open input file: missing", ENOENT)},
		{{"enc", "--", "-v"}, 1, "",
		    msg_errno("Cannot open input file: -v", ENOENT)},
		{{"enc", "no/such/dir/f", "out"}, 1, "",
		    msg_errno("Cannot open input file: no/such/dir/f",
		    ENOENT)},
		{{"enc", "in/x"}, 1, "",
		    msg_errno("Cannot open input file: in/x", ENOTDIR)},
		// Options after the first operand are operands.
		{{"enc", "in", "-v"}, 1, "", passed("enc")},
		{{"enc", "in", "-"}, 1, "", passed("enc")},
		// No terminal: the data is never read as the passphrase.
		{{"enc", "-", "out"}, 1, "",
		    msg("Cannot read both passphrase and input file from "
		    "standard input"), "data\n"},
		{{"enc", "-vf", "--", "in"}, 1, "", passed("enc")},
		{{"dec", "in"}, 1, "", passed("dec")},
		{{"info", "in", "out"}, 1, "", passed("info")},
		{{"info", "-"}, 1, "", passed("info")},
	});
}

}
