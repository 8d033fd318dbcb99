#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/readpass.h"
#include "libhollin/util/warnp.h"
#include "tests/helpers/pty.h"

// The reader changes process-wide signal actions and the terminal, and may
// end the process, so every call runs in a child of its own, in a session of
// its own.  The child sends back a report; the parent checks it together
// with what the child wrote to standard error or to its terminal.

namespace {

constexpr int HELD[] = {
	SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT,
	SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU
};

// Call the reader and describe the outcome as "rc:passphrase".
std::string
call(const char * confirm, int devtty)
{
	char * p = nullptr;
	std::string r;

	if (libhollin_readpass(&p, "Please enter passphrase", confirm,
	    devtty) != 0)
		return ("-1:");
	r = "0:" + std::string(p);
	insecure_memzero(p, strlen(p));
	free(p);
	return (r);
}

struct Piped {
	int status = -1;
	std::string report;
	std::string err;
};

// Run body in a child with no controlling terminal, standard input reading
// input (closed if there is none) and standard error captured.
Piped
run_piped(const std::optional<std::string> & input, const child_body & body)
{
	Piped out;
	int rep[2], err[2];
	FILE * in = nullptr;
	pid_t pid;

	if (input) {
		if ((in = tmpfile()) == nullptr ||
		    fwrite(input->data(), 1, input->size(), in) !=
		    input->size() || fflush(in) != 0)
			ADD_FAILURE() << "cannot write the input file";
		if (in != nullptr)
			rewind(in);
	}
	if (pipe(rep) != 0 || pipe(err) != 0) {
		ADD_FAILURE() << "pipe: " << strerror(errno);
		return (out);
	}
	if ((pid = fork()) == 0) {
		setsid();
		if (in != nullptr)
			dup2(fileno(in), 0);
		else
			close(0);
		clearerr(stdin);
		dup2(err[1], 2);
		close(rep[0]);
		close(err[0]);
		close(err[1]);
		pty_default_signals();
		warnp_setprogname("rp");
		pty_child_finish(rep[1], body);
	}
	close(rep[1]);
	close(err[1]);
	EXPECT_GT(pid, 0);
	EXPECT_EQ(pty_read_to_end(rep[0], &out.report), 0);
	EXPECT_EQ(pty_read_to_end(err[0], &out.err), 0);
	close(rep[0]);
	close(err[0]);
	if (pid > 0)
		out.status = pty_reap(pid);
	if (in != nullptr)
		fclose(in);
	return (out);
}

bool
exited_cleanly(int status)
{

	return (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

struct PipeCase {
	const char * name;
	int devtty;
	const char * confirm;
	std::optional<std::string> input;
	std::string report;
	std::string err;
};

const std::string MISMATCH = "Passwords mismatch, please try again\n";
const std::string EOFMSG = "rp: EOF reading password\n";
const char * const CONFIRM = "Please confirm passphrase";

TEST(Readpass, StandardInputThatIsNoTerminal)
{
	const std::string x3000(3000, 'x');
	const std::string x2047(2047, 'x');
	const PipeCase cases[] = {
		// No prompt is written, the first line is the passphrase.
		{ "first line", 0, nullptr, "secret\nrest\n", "0:secret", "" },
		{ "crlf", 0, nullptr, "abc\r\n", "0:abc", "" },
		{ "cr mid-line", 0, nullptr, "ab\rcd\n", "0:ab", "" },
		{ "empty line", 0, nullptr, "\n", "0:", "" },
		{ "no line end", 0, nullptr, "abc", "0:abc", "" },
		{ "empty input", 0, nullptr, "", "-1:", EOFMSG },
		{ "long line cut", 0, nullptr, x3000 + "\n", "0:" + x2047, "" },

		// Confirmation: two lines per attempt, until they agree.
		{ "agree", 0, CONFIRM, "pw\npw\n", "0:pw", "" },
		{ "agree second time", 0, CONFIRM, "a\nb\nc\nc\n", "0:c",
		    MISMATCH },
		{ "never agree", 0, CONFIRM, "a\nb\nc\nd\n", "-1:",
		    MISMATCH + MISMATCH + EOFMSG },
		{ "no confirmation", 0, CONFIRM, "a\n", "-1:", EOFMSG },
		// Compared before the line ends are cut.
		{ "last without lf", 0, CONFIRM, "a\na", "-1:",
		    MISMATCH + EOFMSG },
		{ "crlf against lf", 0, CONFIRM, "a\r\na\n", "-1:",
		    MISMATCH + EOFMSG },
		// The rest of an overlong line is read as the confirmation.
		{ "long line", 0, CONFIRM, x3000 + "\n" + x3000 + "\n", "-1:",
		    MISMATCH + MISMATCH + EOFMSG },

		// No controlling terminal in the child.
		{ "devtty 1 falls back", 1, CONFIRM, "s\ns\n", "0:s", "" },
		{ "devtty 2 needs tty", 2, nullptr, "s\n", "-1:",
		    std::string("rp: fopen(/dev/tty): ") + strerror(ENXIO) +
		    "\n" },
		{ "devtty 3", 3, nullptr, "s\n", "-1:",
		    "rp: readpass does not support devtty=3\n" },
		{ "devtty -1", -1, nullptr, "s\n", "-1:",
		    "rp: readpass does not support devtty=-1\n" },

		{ "read error", 0, nullptr, std::nullopt, "-1:",
		    std::string("rp: Cannot read password: ") +
		    strerror(EBADF) + "\n" },
	};

	for (const PipeCase & c : cases) {
		SCOPED_TRACE(c.name);
		Piped r = run_piped(c.input, [&c]() {
			return (call(c.confirm, c.devtty));
		});
		EXPECT_TRUE(exited_cleanly(r.status)) << r.status;
		EXPECT_EQ(r.report, c.report);
		EXPECT_EQ(r.err, c.err);
	}
}

TEST(Readpass, EntriesAgreeOnlyWhenWholeAndEqualInLength)
{
	using namespace std::string_literals;
	const std::string x2047(2047, 'x');
	const struct {
		std::string a, b;
		bool same;
	} cases[] = {
		{ "", "", true },
		{ "pw\n", "pw\n", true },
		{ x2047, x2047, true },
		{ "pw\n", "pW\n", false },
		{ "pw\n", "qw\n", false },
		{ x2047, x2047.substr(1) + "y", false },
		// A prefix is no agreement, whichever entry is the shorter.
		{ "pw", "pw\n", false },
		{ "pw\n", "pw", false },
		{ "", "\n", false },
		// Every byte of the given lengths counts, a NUL too.
		{ "a\0b"s, "a\0c"s, false },
		{ "a\0b"s, "a\0b"s, true },
	};

	for (const auto & c : cases) {
		SCOPED_TRACE("\"" + c.a + "\" against \"" + c.b + "\"");
		EXPECT_EQ(libhollin_readpass_differ(c.a.data(), c.a.size(),
		    c.b.data(), c.b.size()) == 0, c.same);
	}
}

// Reports which signal of HELD did not get back the action set before the
// call ("" if all did); the action differs per signal.
std::string
check_actions(void (* mine)(int))
{
	std::string bad;

	for (int s : HELD) {
		struct sigaction sa;
		void (* want)(int) = (s % 2) ? SIG_IGN : mine;

		sigaction(s, nullptr, &sa);
		if (sa.sa_handler != want)
			bad += std::to_string(s) + " ";
	}
	return (bad);
}

void
noop_handler(int)
{
}

TEST(Readpass, CallerSignalActionsComeBackAndErrnoIsKept)
{
	Piped r = run_piped("pw\n", []() {
		std::string rep;

		for (int s : HELD)
			signal(s, (s % 2) ? SIG_IGN : noop_handler);

		// Success, then end of input, then a refused devtty.
		errno = EDOM;
		rep = call(nullptr, 1);
		rep += " errno=" + std::to_string(errno);
		rep += " [" + check_actions(noop_handler) + "] ";
		rep += call(nullptr, 0);
		rep += " [" + check_actions(noop_handler) + "] ";
		rep += call(nullptr, 7);
		rep += " [" + check_actions(noop_handler) + "]";
		return (rep);
	});

	// Built by appending: g++ 12 for i686 warns falsely of overlapping
	// copies (-Wrestrict) in "literal" + std::string.
	std::string want = "0:pw errno=";
	want += std::to_string(EDOM) + " [] -1: [] -1: []";
	EXPECT_TRUE(exited_cleanly(r.status)) << r.status;
	EXPECT_EQ(r.report, want);
	EXPECT_EQ(r.err, EOFMSG + "rp: readpass does not support devtty=7\n");
}

// Start body on a pty of its own, with "rp" as the program name.
bool
start_rp(pty_session & t, const char * stdin_input, const child_body & body)
{

	return (t.start(stdin_input, [&body]() {
		warnp_setprogname("rp");
		return (body());
	}));
}

const std::string PROMPT = "Please enter passphrase: ";
const std::string CONFPROMPT = "Please confirm passphrase: ";

// The echoed newline after a line typed with echo off.
const std::string NL = "\r\n";

TEST(ReadpassTerminal, PromptsWithEchoOffForEachDevtty)
{
	for (int devtty : { 0, 1, 2 }) {
		pty_session t;
		std::string rep;

		SCOPED_TRACE(devtty);
		// With devtty 1 and 2 the terminal must win over standard input.
		ASSERT_TRUE(start_rp(t, (devtty == 0) ? nullptr : "wrong\n",
		    [devtty]() {
			return (call(nullptr, devtty));
		}));
		ASSERT_TRUE(t.expect(PROMPT));
		EXPECT_TRUE(pty_echo_is_off(t.settings()));
		t.type("hunter2\r");
		ASSERT_TRUE(t.expect(NL));
		EXPECT_TRUE(exited_cleanly(t.finish(&rep)));
		EXPECT_EQ(rep, "0:hunter2");
		EXPECT_TRUE(t.quiet());
		EXPECT_EQ(t.settings().c_lflag, t.initial.c_lflag);
	}
}

TEST(ReadpassTerminal, ConfirmationRepeatsUntilBothAgree)
{
	pty_session t;
	std::string rep;

	ASSERT_TRUE(start_rp(t, nullptr, []() {
		return (call(CONFIRM, 1));
	}));
	ASSERT_TRUE(t.expect(PROMPT));
	t.type("first\r");
	ASSERT_TRUE(t.expect(NL + CONFPROMPT));
	EXPECT_TRUE(pty_echo_is_off(t.settings()));
	t.type("frist\r");
	ASSERT_TRUE(t.expect(NL + "Passwords mismatch, please try again\r\n" +
	    PROMPT));
	t.type("second one\r");
	ASSERT_TRUE(t.expect(NL + CONFPROMPT));
	t.type("second one\r");
	ASSERT_TRUE(t.expect(NL));
	EXPECT_TRUE(exited_cleanly(t.finish(&rep)));
	EXPECT_EQ(rep, "0:second one");
	EXPECT_TRUE(t.quiet());
	EXPECT_EQ(t.settings().c_lflag, t.initial.c_lflag);
}

TEST(ReadpassTerminal, EndOfInputRestoresTerminal)
{
	pty_session t;
	std::string rep;

	ASSERT_TRUE(start_rp(t, nullptr, []() {
		return (call(nullptr, 2));
	}));
	ASSERT_TRUE(t.expect(PROMPT));
	t.type(std::string(1, static_cast<char>(t.initial.c_cc[VEOF])));
	ASSERT_TRUE(t.expect(EOFMSG.substr(0, EOFMSG.size() - 1) + NL));
	EXPECT_TRUE(exited_cleanly(t.finish(&rep)));
	EXPECT_EQ(rep, "-1:");
	EXPECT_EQ(t.settings().c_lflag, t.initial.c_lflag);
}

// Signals the child until the interrupted read is reported.
bool
interrupt_until_reported(pty_session & t,
    const std::function<void(void)> & sig)
{

	return (t.signal_until_shown(std::string("rp: Cannot read password: ") +
	    strerror(EINTR) + NL, sig));
}

TEST(ReadpassTerminal, InterruptKeyEndsProcessAfterEchoIsBack)
{
	pty_session t;
	std::string rep;
	int status;

	ASSERT_TRUE(start_rp(t, nullptr, []() {
		return (call(CONFIRM, 1));
	}));
	ASSERT_TRUE(t.expect(PROMPT));
	t.type("half-typ");
	ASSERT_TRUE(interrupt_until_reported(t, [&t]() {
		t.type(std::string(1,
		    static_cast<char>(t.initial.c_cc[VINTR])));
	}));
	status = t.finish(&rep);
	ASSERT_NE(status, -1);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) <<
	    status;
	EXPECT_EQ(rep, "");
	EXPECT_EQ(t.settings().c_lflag, t.initial.c_lflag);
}

// Set by the caller's own handler in the child.
volatile sig_atomic_t term_hits;
volatile sig_atomic_t term_echo;

void
on_term(int)
{
	struct termios t;

	term_hits = term_hits + 1;
	if (tcgetattr(0, &t) == 0)
		term_echo = (t.c_lflag & ECHO) ? 1 : 0;
}

TEST(ReadpassTerminal, HeldSignalReachesCallerHandlerAfterRestore)
{
	pty_session t;
	std::string rep;

	ASSERT_TRUE(start_rp(t, nullptr, []() {
		struct sigaction sa;
		std::string r;

		signal(SIGTERM, on_term);
		term_echo = -1;
		r = call(nullptr, 0);
		sigaction(SIGTERM, nullptr, &sa);
		return (r + " hits=" + std::to_string(term_hits) +
		    " echo=" + std::to_string(term_echo) +
		    " handler=" + ((sa.sa_handler == on_term) ? "mine" :
		    "other"));
	}));
	ASSERT_TRUE(t.expect(PROMPT));
	ASSERT_TRUE(interrupt_until_reported(t, [&t]() {
		kill(t.pid, SIGTERM);
	}));
	EXPECT_TRUE(exited_cleanly(t.finish(&rep)));
	// Raised once, after echo was back on, under the caller's handler.
	EXPECT_EQ(rep, "-1: hits=1 echo=1 handler=mine");
	EXPECT_EQ(t.settings().c_lflag, t.initial.c_lflag);
}

}
