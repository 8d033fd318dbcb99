// End-to-end tests of morvex at a terminal: the binary runs on a
// pseudo-terminal that is its controlling terminal, and the test types the
// passphrase.  Prompts, echo, the confirmation and an interrupt at the
// prompt are checked on what the terminal shows and on its settings.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/helpers/pty.h"
#include "tests/helpers/run_child.h"

namespace {

const std::vector<std::string> COST = {"--logN", "10", "-r", "1", "-p",
    "1"};
const std::string PROMPT = "Please enter passphrase: ";
const std::string CONFPROMPT = "Please confirm passphrase: ";
const std::string MISMATCH = "Passwords mismatch, please try again";

// The echoed newline after a line typed with echo off.
const std::string NL = "\r\n";

bool
exited_with(int status, int code)
{

	return (status != -1 && WIFEXITED(status) &&
	    WEXITSTATUS(status) == code);
}

class ExecTty : public testing::Test {
protected:
	void
	SetUp() override
	{
		char tmpl[] = "/tmp/morvex-tty-XXXXXX";

		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		put("plain", "typed at a terminal\n");
	}

	void
	TearDown() override
	{
		std::error_code ec;

		std::filesystem::remove_all(dir, ec);
	}

	void
	put(const std::string & name, const std::string & bytes)
	{
		std::ofstream f(dir + "/" + name, std::ios::binary);

		f << bytes;
		ASSERT_TRUE(f.good());
	}

	std::optional<std::string>
	get(const std::string & name)
	{
		std::ifstream f(dir + "/" + name, std::ios::binary);
		std::ostringstream s;

		if (!f.is_open())
			return (std::nullopt);
		s << f.rdbuf();
		return (s.str());
	}

	// Starts morvex with args in the scratch directory on t's terminal;
	// standard input is the terminal unless stdin_input is given.
	bool
	start(pty_session & t, const std::vector<std::string> & args,
	    const char * stdin_input = nullptr)
	{
		const std::string d = dir;

		return (t.start(stdin_input, [&args, d]() {
			target_exec x = exec_target(MORVEX_BINARY, "morvex");
			std::vector<std::string> & v = x.argv;
			std::vector<char *> argv;

			v.insert(v.end(), args.begin(), args.end());
			for (auto & a : v)
				argv.push_back(a.data());
			argv.push_back(nullptr);
			if (chdir(d.c_str()) == 0)
				execv(x.path.c_str(), argv.data());
			return (std::string("cannot run morvex: ") +
			    strerror(errno));
		}));
	}

	// Whether the container name decrypts under pass to the plaintext.
	void
	expect_decrypts(const std::string & name, const std::string & pass)
	{
		child_job job;
		child_result r;

		job.args = {"dec", "--passphrase", "env:P", name, "check"};
		job.env = {{"P", pass}};
		job.cwd = dir;
		ASSERT_EQ(run_child(job, &r), 0);
		EXPECT_EQ(r.exit_status, 0) << r.err;
		EXPECT_TRUE(get("check") == get("plain"));
	}

	std::string dir;
};

std::vector<std::string>
enc_args(std::vector<std::string> rest)
{
	std::vector<std::string> a = {"enc"};

	a.insert(a.end(), COST.begin(), COST.end());
	a.insert(a.end(), rest.begin(), rest.end());
	return (a);
}

TEST_F(ExecTty, EncAsksTwiceWithEchoOff)
{
	pty_session t;
	std::string rep;

	ASSERT_TRUE(start(t, enc_args({"plain", "ct"})));
	ASSERT_TRUE(t.expect(PROMPT));
	EXPECT_TRUE(pty_echo_is_off(t.settings()));
	t.type("tty pass\r");
	// Only the newline shows, never the typed characters.
	ASSERT_TRUE(t.expect(NL + CONFPROMPT));
	EXPECT_TRUE(pty_echo_is_off(t.settings()));
	t.type("tty pass\r");
	ASSERT_TRUE(t.expect(NL));
	EXPECT_TRUE(exited_with(t.finish(&rep), 0)) << rep;
	EXPECT_TRUE(t.quiet());
	EXPECT_EQ(t.settings().c_lflag, t.initial.c_lflag);
	expect_decrypts("ct", "tty pass");
}

TEST_F(ExecTty, EncAsksAgainUntilConfirmed)
{
	pty_session t;
	std::string rep;

	ASSERT_TRUE(start(t, enc_args({"plain", "ct"})));
	ASSERT_TRUE(t.expect(PROMPT));
	t.type("first\r");
	ASSERT_TRUE(t.expect(NL + CONFPROMPT));
	t.type("frist\r");
	ASSERT_TRUE(t.expect(NL + MISMATCH + NL + PROMPT));
	EXPECT_FALSE(get("ct").has_value());
	t.type("second\r");
	ASSERT_TRUE(t.expect(NL + CONFPROMPT));
	t.type("second\r");
	ASSERT_TRUE(t.expect(NL));
	EXPECT_TRUE(exited_with(t.finish(&rep), 0)) << rep;
	EXPECT_TRUE(t.quiet());
	expect_decrypts("ct", "second");
}

TEST_F(ExecTty, OnePromptWhereNoConfirmationIsAsked)
{
	struct once_case {
		const char * name;
		std::vector<std::string> args;
		const char * stdin_input;
	};
	const once_case cases[] = {
		// The data on standard input, the passphrase at the terminal.
		{"tty-once", enc_args({"--passphrase", "dev:tty-once", "-",
		    "ct"}), "typed at a terminal\n"},
		// Standard input is the terminal.
		{"-P", enc_args({"-P", "plain", "ct"}), nullptr},
	};

	for (const auto & c : cases) {
		pty_session t;
		std::string rep;

		SCOPED_TRACE(c.name);
		unlink((dir + "/ct").c_str());
		ASSERT_TRUE(start(t, c.args, c.stdin_input));
		ASSERT_TRUE(t.expect(PROMPT));
		EXPECT_TRUE(pty_echo_is_off(t.settings()));
		t.type("once\r");
		ASSERT_TRUE(t.expect(NL));
		EXPECT_TRUE(exited_with(t.finish(&rep), 0)) << rep;
		EXPECT_TRUE(t.quiet());
		EXPECT_EQ(t.settings().c_lflag, t.initial.c_lflag);
		expect_decrypts("ct", "once");
	}
}

TEST_F(ExecTty, DecAsksOnce)
{
	pty_session t, w;
	std::string rep;

	ASSERT_TRUE(start(t, enc_args({"plain", "ct"})));
	ASSERT_TRUE(t.expect(PROMPT));
	t.type("dec pass\r");
	ASSERT_TRUE(t.expect(NL + CONFPROMPT));
	t.type("dec pass\r");
	ASSERT_TRUE(t.expect(NL));
	ASSERT_TRUE(exited_with(t.finish(&rep), 0)) << rep;

	// A wrong passphrase creates no output.
	ASSERT_TRUE(start(w, {"dec", "ct", "out"}));
	ASSERT_TRUE(w.expect(PROMPT));
	w.type("wrong\r");
	ASSERT_TRUE(w.expect(NL + "morvex: Passphrase is incorrect" + NL));
	EXPECT_TRUE(exited_with(w.finish(&rep), 1)) << rep;
	EXPECT_FALSE(get("out").has_value());

	pty_session d;
	ASSERT_TRUE(start(d, {"dec", "ct", "out"}));
	ASSERT_TRUE(d.expect(PROMPT));
	EXPECT_TRUE(pty_echo_is_off(d.settings()));
	d.type("dec pass\r");
	ASSERT_TRUE(d.expect(NL));
	EXPECT_TRUE(exited_with(d.finish(&rep), 0)) << rep;
	EXPECT_TRUE(d.quiet());
	EXPECT_EQ(d.settings().c_lflag, d.initial.c_lflag);
	EXPECT_TRUE(get("out") == get("plain"));
}

TEST_F(ExecTty, InterruptAtPromptEndsWithEchoRestored)
{
	pty_session t;
	std::string rep;
	int status;

	ASSERT_TRUE(start(t, enc_args({"plain", "ct"})));
	ASSERT_TRUE(t.expect(PROMPT));
	t.type("half-typ");
	ASSERT_TRUE(t.signal_until_shown("morvex: Cannot read password: " +
	    std::string(strerror(EINTR)) + NL, [&t]() {
		t.key(VINTR);
	}));
	status = t.finish(&rep);
	ASSERT_NE(status, -1);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) <<
	    status;
	EXPECT_EQ(t.settings().c_lflag, t.initial.c_lflag);
	EXPECT_FALSE(get("ct").has_value());
}

}
