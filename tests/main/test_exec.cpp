// End-to-end tests of running the commands: each passphrase method, round
// trips through files and pipes, info, and what every failure leaves behind
// in the output.  Small cost parameters keep each run to milliseconds.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/helpers/diagnostics.h"
#include "tests/helpers/morvex_texts.h"
#include "tests/helpers/output_cases.h"
#include "tests/helpers/run_child.h"
#include "tests/helpers/scratch.h"

namespace {

using args_t = std::vector<std::string>;
using env_t = std::vector<std::pair<std::string, std::optional<std::string>>>;

const args_t PW_ENV = {"--passphrase", "env:MORVEX_PW"};
const std::string PASSPHRASE = "correct horse";

// The parameter display of a container made with COST, as info shows it.
const std::string PARAMS_SHOWN =
    "Parameters used: N = 1024; r = 1; p = 1;\n"
    "    Decrypting this file requires at least 131 kB bytes of memory.\n";

constexpr auto & cat = args_cat;

// Each test runs in a scratch directory of its own.
class Exec : public ScratchDirTest {
protected:
	// morvex with args in the scratch directory, standard input fed from
	// input through a pipe, MORVEX_PW holding PASSPHRASE unless env says
	// otherwise.
	child_result
	run(const args_t & args, const std::string & input = "",
	    const env_t & env = {}) const
	{
		child_job job;
		child_result r;

		job.args = args;
		job.stdin_kind = child_stdin::BYTES;
		job.input = input;
		job.cwd = dir;
		job.env = {{"MORVEX_PW", PASSPHRASE}};
		job.env.insert(job.env.end(), env.begin(), env.end());
		if (run_child(job, &r) != 0)
			ADD_FAILURE() << "cannot run morvex: " <<
			    strerror(errno);
		return (r);
	}

	// The container of plain under PASSPHRASE, made through files.
	std::string
	encrypt(const std::string & plain)
	{
		child_result r;

		put("enc-in", plain);
		r = run(cat({{"enc"}, COST, PW_ENV, {"enc-in", "enc-out"}}));
		EXPECT_EQ(r.exit_status, 0) << r.err;
		return (get("enc-out").value_or(""));
	}

	// Decrypts the file name under PASSPHRASE and expects plain.
	void
	expect_decrypts(const std::string & name, const std::string & plain,
	    const std::string & pass = PASSPHRASE)
	{
		child_result r = run({"dec", "--passphrase", "env:P", name,
		    "dec-out"}, "", {{"P", pass}});

		EXPECT_EQ(r.exit_status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(get("dec-out") == plain);
	}
};

const std::string MISMATCH = "Passwords mismatch, please try again\n";

TEST_F(Exec, EachPassphraseMethodGivesItsPassphrase)
{
	struct method_case {
		const char * name;
		args_t args;		// passphrase option and operands
		std::string input;	// standard input
		env_t env;
		std::string pass;	// the passphrase that must result
		std::string err;	// what enc writes on standard error
	};
	const std::string plain = "method test\n";
	int fds[2];

	// A pipe the child inherits, holding one line.
	ASSERT_EQ(pipe(fds), 0);
	ASSERT_EQ(write(fds[1], "fd pass\n", 8), 8);
	close(fds[1]);
	put("plain", plain);
	put("pwfile", "file pass\n");

	const method_case cases[] = {
		{"env set", {"--passphrase", "env:V", "plain", "ct"}, "",
		    {{"V", "env pass"}}, "env pass", ""},
		{"env empty", {"--passphrase", "env:V", "plain", "ct"}, "",
		    {{"V", ""}}, "", ""},
		{"file", {"--passphrase", "file:pwfile", "plain", "ct"}, "",
		    {}, "file pass", ""},
		{"file from standard input",
		    {"--passphrase", "file:/dev/fd/0", "plain", "ct"},
		    "stdin pass\n", {}, "stdin pass", ""},
		{"file from an inherited pipe",
		    {"--passphrase", "file:/dev/fd/" + std::to_string(fds[0]),
		    "plain", "ct"}, "", {}, "fd pass", ""},
		{"-P", {"-P", "plain", "ct"}, "p pass\nnot this\n", {},
		    "p pass", ""},
		{"stdin-once", {"--passphrase", "dev:stdin-once", "plain",
		    "ct"}, "once\n", {}, "once", ""},
		// No terminal: the default method reads two lines of
		// standard input and asks again on a mismatch.
		{"default", {"plain", "ct"}, "dflt\ndflt\n", {}, "dflt", ""},
		{"default, mismatch first", {"plain", "ct"},
		    "one\ntwo\nthree\nthree\n", {}, "three", MISMATCH},
	};

	for (const auto & c : cases) {
		SCOPED_TRACE(c.name);
		unlink(path("ct").c_str());
		child_result r = run(cat({{"enc"}, COST, c.args}), c.input,
		    c.env);
		EXPECT_EQ(r.exit_status, 0);
		EXPECT_EQ(r.err, c.err);
		ASSERT_TRUE(get("ct").has_value());
		expect_decrypts("ct", plain, c.pass);

		// Any other passphrase is refused.
		r = run({"dec", "--passphrase", "env:P", "ct", "dec-out2"}, "",
		    {{"P", c.pass + "x"}});
		EXPECT_EQ(r.exit_status, 1);
		EXPECT_EQ(r.err, msg("Passphrase is incorrect"));
	}
	close(fds[0]);
}

// Without a terminal, the default method would take the passphrase from
// the first lines of the data; it refuses as -P with "-" does.  (With a
// terminal the passphrase comes from it: ExecTty.EncAsksTwiceWithEchoOff.)
TEST_F(Exec, DataOnStandardInputIsNeverThePassphrase)
{
	const std::string both = "Cannot read both passphrase and input file "
	    "from standard input";
	const args_t dflt = {};
	const args_t named = {"--passphrase", "dev:tty-stdin"};
	const std::string plain = pattern(70000);

	put("plain", plain);
	ASSERT_EQ(run(cat({{"enc"}, COST, {"--passphrase", "env:P", "plain",
	    "ct"}}), "", {{"P", "line pw"}}).exit_status, 0);
	const std::string ct = *get("ct");
	const std::string inputs[] = {
		"line pw\nline pw\n" + plain,
		// tar's padding once gave an empty passphrase.
		std::string(1024, '\0'),
		"\n\nnotes\n",
		"line pw\n" + ct,
	};

	for (const args_t & method : {dflt, named}) {
		for (const char * cmd : {"enc", "dec"}) {
			for (const std::string & in : inputs) {
				SCOPED_TRACE(std::string(cmd) + (method.empty() ?
				    "" : " " + method[1]) + ", input of " +
				    std::to_string(in.size()) + " bytes");
				for (bool to_file : {true, false}) {
					args_t a = cat({{cmd}, (cmd[0] == 'e') ?
					    COST : args_t{}, method, {"-"}});
					if (to_file)
						a.push_back("out");
					child_result r = run(a, in);
					EXPECT_EQ(r.exit_status, 1);
					EXPECT_EQ(r.err, msg(both));
					EXPECT_EQ(r.out, "");
					EXPECT_FALSE(get("out").has_value());
				}
			}
		}
	}
}

TEST_F(Exec, MethodFailuresCreateNoOutput)
{
	struct fail_case {
		const char * name;
		args_t args;
		std::string input;
		env_t env;
		std::string err;
	};
	const fail_case cases[] = {
		{"env unset", {"--passphrase", "env:V", "plain", "out"}, "",
		    {{"V", std::nullopt}}, msg("Failed to read from ${V}")},
		{"file missing", {"--passphrase", "file:nofile", "plain",
		    "out"}, "", {}, msg_errno("fopen(nofile)", ENOENT)},
		{"file of two lines", {"--passphrase", "file:two", "plain",
		    "out"}, "", {},
		    msg("line too long, or more than 1 line in two")},
		{"default, no confirmation", {"plain", "out"}, "pw\n", {},
		    msg("EOF reading password")},
		{"default, never agreeing", {"plain", "out"}, "a\nb\n", {},
		    MISMATCH + msg("EOF reading password")},
	};

	put("plain", "x");
	put("two", "a\nb\n");
	for (const auto & c : cases) {
		SCOPED_TRACE(c.name);
		child_result r = run(cat({{"enc"}, COST, c.args}), c.input,
		    c.env);
		EXPECT_EQ(r.exit_status, 1);
		EXPECT_EQ(r.err, c.err);
		EXPECT_FALSE(get("out").has_value());
	}
}

TEST_F(Exec, RoundTripsThroughFilesAndPipes)
{
	const size_t sizes[] = {0, 1, 65535, 65536, 65537, 1048576 + 13};

	for (size_t n : sizes) {
		const std::string plain = pattern(n);
		child_result r;

		SCOPED_TRACE(n);
		// Files both ways.
		put("plain", plain);
		r = run(cat({{"enc"}, COST, PW_ENV, {"plain", "ct"}}));
		ASSERT_EQ(r.exit_status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, "");
		std::string ct = get("ct").value_or("");
		ASSERT_EQ(ct.size(), n + 128);
		EXPECT_EQ(ct.compare(0, 7, std::string("morvex\0", 7)), 0);
		expect_decrypts("ct", plain);

		// Pipes both ways.
		r = run(cat({{"enc"}, COST, PW_ENV, {"-"}}), plain);
		ASSERT_EQ(r.exit_status, 0) << r.err;
		ASSERT_EQ(r.out.size(), n + 128);
		EXPECT_NE(r.out, ct);	// a fresh salt every time
		const std::string piped = r.out;
		r = run(cat({{"dec"}, PW_ENV, {"-"}}), piped);
		EXPECT_EQ(r.exit_status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(r.out == plain);

		// A file container through a pipe, and the reverse.
		r = run(cat({{"dec"}, PW_ENV, {"-"}}), ct);
		EXPECT_EQ(r.exit_status, 0) << r.err;
		EXPECT_TRUE(r.out == plain);
		put("piped", piped);
		expect_decrypts("piped", plain);
	}
}

TEST_F(Exec, EmptyInputMakesAnEmptyOutputFile)
{
	child_result r;

	put("empty", "");
	r = run(cat({{"enc"}, COST, PW_ENV, {"empty", "ct"}}));
	ASSERT_EQ(r.exit_status, 0) << r.err;
	ASSERT_EQ(get("ct").value_or("").size(), 128u);
	put("out", "old contents");
	r = run(cat({{"dec"}, PW_ENV, {"ct", "out"}}));
	EXPECT_EQ(r.exit_status, 0) << r.err;
	EXPECT_TRUE(get("out") == std::string());
}

TEST_F(Exec, InfoShowsParametersOnly)
{
	std::string ct = encrypt("info test");
	std::string v1 = ct;
	child_result r;

	put("ct", ct);
	// No passphrase is read and no output is opened.
	r = run({"info", "-P", "ct", "out"}, "never read\n");
	EXPECT_EQ(r.exit_status, 0);
	EXPECT_EQ(r.err, PARAMS_SHOWN);
	EXPECT_EQ(r.out, "");
	EXPECT_FALSE(get("out").has_value());

	// From standard input, with options it accepts and ignores.
	r = run(cat({{"info", "-v", "-f"}, COST, {"-"}}), ct);
	EXPECT_EQ(r.exit_status, 0);
	EXPECT_EQ(r.err, PARAMS_SHOWN);

	v1[6] = 1;
	put("v1", v1);
	put("short", ct.substr(0, 50));
	r = run({"info", "v1"});
	EXPECT_EQ(r.exit_status, 1);
	EXPECT_EQ(r.err, msg("Unrecognized morvex format version"));
	r = run({"info", "short"});
	EXPECT_EQ(r.exit_status, 1);
	EXPECT_EQ(r.err, msg("Input is not valid morvex-encrypted block"));
}

TEST_F(Exec, WrongPassphraseTouchesNoOutput)
{
	put("ct", encrypt("secret data"));
	put("existing", "keep me");

	for (const char * out : {"new", "existing"}) {
		SCOPED_TRACE(out);
		child_result r = run({"dec", "--passphrase", "env:P", "ct",
		    out}, "", {{"P", "wrong"}});
		EXPECT_EQ(r.exit_status, 1);
		EXPECT_EQ(r.err, msg("Passphrase is incorrect"));
	}
	EXPECT_FALSE(get("new").has_value());
	EXPECT_TRUE(get("existing") == std::string("keep me"));

	// The passphrase is checked before the output path is looked at.
	child_result r = run({"dec", "--passphrase", "env:P", "ct",
	    "nodir/out"}, "", {{"P", "wrong"}});
	EXPECT_EQ(r.err, msg("Passphrase is incorrect"));
}

TEST_F(Exec, DamagedContainers)
{
	struct damage_case {
		const char * name;
		size_t offset;		// byte flipped; npos: none
		size_t keep;		// bytes of the container kept
		std::string err;
		std::string streamed;	// what standard output gets
	};
	const size_t none = std::string::npos;
	const std::string plain = pattern(70000);
	const std::string ct = encrypt(plain);
	const size_t len = ct.size();
	const std::string invalid = msg("Input is not valid morvex-encrypted "
	    "block");
	std::string body_flipped = plain;

	ASSERT_EQ(len, plain.size() + 128);
	body_flipped[1000] ^= 0x01;	// CTR: the same bit of the plaintext
	const damage_case cases[] = {
		// Standard output gets what was decrypted before the trailer
		// was found not to match; a named output is not left.
		{"trailer", len - 1, len, invalid, plain},
		{"body", 96 + 1000, len, invalid, body_flipped},
		{"one byte short", none, len - 1, invalid,
		    plain.substr(0, plain.size() - 1)},
		{"trailer cut", none, len - 32, invalid,
		    plain.substr(0, plain.size() - 32)},
		{"header only", none, 96, invalid, ""},
		// Header faults are found before the output is created.
		{"magic", 0, len, invalid, ""},
		{"version", 6, len, msg("Unrecognized morvex format version"),
		    ""},
		{"logN", 7, len, invalid, ""},
		{"salt", 20, len, invalid, ""},
		{"checksum", 50, len, invalid, ""},
		{"header MAC", 70, len, msg("Passphrase is incorrect"), ""},
		{"header cut", none, 95, invalid, ""},
	};

	for (const auto & c : cases) {
		SCOPED_TRACE(c.name);
		std::string bad = ct.substr(0, c.keep);

		if (c.offset != none)
			bad[c.offset] ^= 0x01;
		put("bad", bad);
		unlink(path("out").c_str());
		child_result r = run(cat({{"dec"}, PW_ENV, {"bad", "out"}}));
		EXPECT_EQ(r.exit_status, 1);
		EXPECT_EQ(r.err, c.err);
		EXPECT_FALSE(get("out").has_value());
		r = run(cat({{"dec"}, PW_ENV, {"bad"}}));
		EXPECT_EQ(r.exit_status, 1);
		EXPECT_EQ(r.err, c.err);
		EXPECT_TRUE(r.out == c.streamed);
	}
}

TEST_F(Exec, WriteFailuresAreReported)
{
	for (const output_plain & plain : output_plains()) {
		const std::string n = plain.name;
		const std::string ct = n + ".ct";
		child_job job;
		child_result r;

		SCOPED_TRACE(n);
		put(n, plain.bytes);
		put(ct, encrypt(plain.bytes));
		r = run(cat({{"enc"}, COST, PW_ENV, {n, "/dev/full"}}));
		EXPECT_EQ(r.exit_status, 1);
		EXPECT_EQ(r.err, msg_errno("Error writing file: /dev/full",
		    ENOSPC));
		r = run(cat({{"dec"}, PW_ENV, {ct, "/dev/full"}}));
		EXPECT_EQ(r.exit_status, 1);
		EXPECT_EQ(r.err, msg_errno("Error writing file: /dev/full",
		    ENOSPC));

		// Standard output on /dev/full.
		job.cwd = dir;
		job.env = {{"MORVEX_PW", PASSPHRASE}};
		job.output_path = "/dev/full";
		for (const stdout_case & k : stdout_cases(n, PW_ENV)) {
			job.args = k.args;
			job.stdin_kind = k.stdin_name.empty() ?
			    child_stdin::DEVNULL : child_stdin::FILE;
			job.input_path = path(k.stdin_name);
			ASSERT_EQ(run_child(job, &r), 0);
			EXPECT_EQ(r.exit_status, 1) << k.args[0] << " " <<
			    k.args.back();
			EXPECT_EQ(r.err, msg_errno("Error writing file: "
			    "standard output", ENOSPC)) << k.args[0] << " " <<
			    k.args.back();
		}
	}
}

TEST_F(Exec, OutputThatCannotBeOpened)
{
	put("plain", "data");
	put("ct", encrypt("data"));
	ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);

	struct open_case {
		std::string out;
		int err;
	};
	const open_case cases[] = {
		{"nodir/out", ENOENT},
		{"sub", EISDIR},
		{"plain/out", ENOTDIR},
	};

	for (const auto & c : cases) {
		const args_t enc = cat({{"enc"}, COST, PW_ENV,
		    {"plain", c.out}});
		const args_t dec = cat({{"dec"}, PW_ENV, {"ct", c.out}});

		for (const args_t & a : {enc, dec}) {
			SCOPED_TRACE(a[0] + " " + c.out);
			child_result r = run(a);
			EXPECT_EQ(r.exit_status, 1);
			EXPECT_EQ(r.err, msg_errno("Cannot open output file: " +
			    c.out, c.err));
		}
	}
	EXPECT_TRUE(get("plain") == std::string("data"));
}

TEST_F(Exec, DirectoryAsInput)
{
	child_result r;

	ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
	// enc has opened its output before the first read fails; the partial
	// container never takes the output's name.
	r = run(cat({{"enc"}, COST, PW_ENV, {"sub", "out"}}));
	EXPECT_EQ(r.exit_status, 1);
	EXPECT_EQ(r.err, msg_errno("Error reading file: sub", EISDIR));
	EXPECT_FALSE(get("out").has_value());

	r = run(cat({{"dec"}, PW_ENV, {"sub", "out"}}));
	EXPECT_EQ(r.exit_status, 1);
	EXPECT_EQ(r.err, msg_errno("Error reading file: sub", EISDIR));
	EXPECT_FALSE(get("out").has_value());

	r = run({"info", "sub"});
	EXPECT_EQ(r.exit_status, 1);
	EXPECT_EQ(r.err, msg_errno("Error reading file: sub", EISDIR));
}

TEST_F(Exec, InputAndOutputTheSameFile)
{
	const std::string plain = "only copy\n";
	const std::string ct = encrypt("only copy of the plaintext\n");

	put("plain", plain);
	put("ct", ct);
	ASSERT_EQ(link(path("plain").c_str(), path("plain.hard").c_str()), 0);
	ASSERT_EQ(symlink("ct", path("ct.sym").c_str()), 0);

	struct same_case {
		args_t args;		// command and operands
		std::string stdin_path;	// standard input from this file
		std::string out;	// named in the message
	};
	const same_case cases[] = {
		{{"enc", "plain", "plain"}, "", "plain"},
		{{"enc", "plain", "plain.hard"}, "", "plain.hard"},
		{{"enc", "-", "plain"}, "plain", "plain"},
		{{"enc", "/dev/stdin", "./plain.hard"}, "plain",
		    "./plain.hard"},
		{{"dec", "ct", "ct"}, "", "ct"},
		{{"dec", "ct", "ct.sym"}, "", "ct.sym"},
		{{"dec", "ct.sym", "ct"}, "", "ct"},
		{{"dec", "-", "ct.sym"}, "ct", "ct.sym"},
	};

	for (const auto & c : cases) {
		child_job job;
		child_result r;
		std::string label;

		for (const auto & a : c.args)
			label += a + " ";
		SCOPED_TRACE(label);
		job.args = {c.args[0]};
		if (c.args[0] == "enc")
			job.args.insert(job.args.end(), COST.begin(),
			    COST.end());
		job.args.insert(job.args.end(), PW_ENV.begin(), PW_ENV.end());
		job.args.insert(job.args.end(), c.args.begin() + 1,
		    c.args.end());
		job.cwd = dir;
		job.env = {{"MORVEX_PW", PASSPHRASE}};
		if (!c.stdin_path.empty()) {
			job.stdin_kind = child_stdin::FILE;
			job.input_path = path(c.stdin_path);
		}
		ASSERT_EQ(run_child(job, &r), 0);
		EXPECT_EQ(r.exit_status, 1);
		EXPECT_EQ(r.err, msg("Input and output are the same file: " +
		    c.out));
		EXPECT_TRUE(get("plain") == plain);
		EXPECT_TRUE(get("ct") == ct);
	}

	// Refused before a passphrase is asked for.
	child_result r = run({"enc", "plain", "plain"}, "pw\npw\n");
	EXPECT_EQ(r.err, msg("Input and output are the same file: plain"));

	// Other files, and devices, are not refused.
	r = run(cat({{"dec"}, PW_ENV, {"ct", "plain"}}));
	EXPECT_EQ(r.exit_status, 0) << r.err;
	EXPECT_TRUE(get("plain") == std::string("only copy of the "
	    "plaintext\n"));
	r = run(cat({{"enc"}, COST, PW_ENV, {"/dev/null", "/dev/null"}}));
	EXPECT_EQ(r.exit_status, 0) << r.err;
}

// Whether s holds only digits and at most one '.' between two of them.
bool
is_number(const std::string & s)
{
	size_t dot = s.find('.');

	if (s.empty() || s.find_first_not_of("0123456789.") !=
	    std::string::npos || s.front() == '.' || s.back() == '.')
		return (false);
	return (dot == std::string::npos || s.find('.', dot + 1) ==
	    std::string::npos);
}

// The limits part of a measured parameter display, which follows the memory
// needed: " (<size> available),\n    and will take approximately <x.y>
// seconds (limit: <limit> seconds).\n".  Returns the limit shown, or ""
// if rest does not have that shape.
std::string
shown_limit(const std::string & rest)
{
	const std::string mid = " available),\n    and will take "
	    "approximately ";
	const std::string lim = " seconds (limit: ";
	const std::string end = " seconds).\n";
	size_t a, b, c;

	if (rest.compare(0, 2, " (") != 0 ||
	    (a = rest.find(mid)) == std::string::npos ||
	    (b = rest.find(lim, a)) == std::string::npos ||
	    (c = rest.find(end, b)) == std::string::npos ||
	    c + end.size() != rest.size())
		return ("");
	std::string size = rest.substr(2, a - 2);
	std::string secs = rest.substr(a + mid.size(), b - a - mid.size());
	std::string limit = rest.substr(b + lim.size(), c - b - lim.size());
	size_t sp = size.find(' ');
	if (sp == std::string::npos || !is_number(size.substr(0, sp)) ||
	    size.back() != 'B' || !is_number(secs) ||
	    secs.size() < 3 || secs[secs.size() - 2] != '.' ||
	    !is_number(limit))
		return ("");
	return (limit);
}

TEST_F(Exec, VerboseShowsParametersAndLimits)
{
	const std::string head = "Parameters used: N = 1024; r = 1; p = 1;\n"
	    "    Decrypting this file requires at least 131 kB bytes of "
	    "memory";
	child_result r;

	put("plain", "verbose");
	r = run(cat({{"enc", "-v"}, COST, PW_ENV, {"plain", "ct"}}));
	ASSERT_EQ(r.exit_status, 0) << r.err;
	ASSERT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
	EXPECT_EQ(shown_limit(r.err.substr(head.size())), "5.0") << r.err;

	r = run(cat({{"dec", "-v"}, PW_ENV, {"ct", "out"}}));
	ASSERT_EQ(r.exit_status, 0) << r.err;
	ASSERT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
	EXPECT_EQ(shown_limit(r.err.substr(head.size())), "300.0") << r.err;
	EXPECT_TRUE(get("out") == std::string("verbose"));

	// Nothing is measured under -f.
	r = run(cat({{"dec", "-v", "-f"}, PW_ENV, {"ct", "out"}}));
	EXPECT_EQ(r.exit_status, 0) << r.err;
	EXPECT_EQ(r.err, PARAMS_SHOWN);
}

}
