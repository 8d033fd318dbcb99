#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/readpass.h"
#include "libhollin/util/warnp.h"

// The reader changes process-wide signal actions and the terminal, and may
// end the process, so every call runs in a child of its own, in a session of
// its own.  The child sends back a report; the parent checks it together
// with what the child wrote to standard error or to its terminal.

namespace {

constexpr int HELD[] = {
	SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT,
	SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU
};

// Generous: only a fault should ever reach it.
constexpr int TIMEOUT_MS = 10000;

using Body = std::function<std::string(void)>;

long
now_ms(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Wait up to ms for fd to become readable; then read what is there onto
// *out.  Returns 1 if bytes came, 0 at end of file or error, -1 on timeout.
int
read_some(int fd, std::string * out, int ms)
{
	struct pollfd pfd = { fd, POLLIN, 0 };
	char buf[4096];
	ssize_t n;

	if (poll(&pfd, 1, ms) <= 0)
		return (-1);
	if ((n = read(fd, buf, sizeof(buf))) <= 0)
		return (0);
	out->append(buf, static_cast<size_t>(n));
	return (1);
}

// Read fd to its end, or give up after TIMEOUT_MS.  Returns 0 at end of file.
int
read_to_end(int fd, std::string * out)
{
	long deadline = now_ms() + TIMEOUT_MS;
	int r;

	while ((r = read_some(fd, out, static_cast<int>(deadline -
	    now_ms()))) == 1)
		continue;
	return ((r == 0) ? 0 : -1);
}

// Reap pid, killing it if it has not ended within TIMEOUT_MS.  Returns its
// wait status, or -1 if it had to be killed.
int
reap(pid_t pid)
{
	long deadline = now_ms() + TIMEOUT_MS;
	int status;

	while (waitpid(pid, &status, WNOHANG) == 0) {
		if (now_ms() > deadline) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			return (-1);
		}
		usleep(2000);
	}
	return (status);
}

// In a child: give the held signals their default actions and unblock them,
// whatever the test runner left in place.
void
default_signals(void)
{
	sigset_t none;

	for (int s : HELD)
		signal(s, SIG_DFL);
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In a child: run body, send its report and end without running the test
// framework's exit handlers.
[[noreturn]] void
child_finish(int reportfd, const Body & body)
{
	std::string r = body();
	const char * p = r.data();
	size_t left = r.size();
	ssize_t n;

	while (left > 0 && (n = write(reportfd, p, left)) > 0) {
		p += n;
		left -= static_cast<size_t>(n);
	}
	_exit(0);
}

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
run_piped(const std::optional<std::string> & input, const Body & body)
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
		default_signals();
		warnp_setprogname("rp");
		child_finish(rep[1], body);
	}
	close(rep[1]);
	close(err[1]);
	EXPECT_GT(pid, 0);
	EXPECT_EQ(read_to_end(rep[0], &out.report), 0);
	EXPECT_EQ(read_to_end(err[0], &out.err), 0);
	close(rep[0]);
	close(err[0]);
	if (pid > 0)
		out.status = reap(pid);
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

	EXPECT_TRUE(exited_cleanly(r.status)) << r.status;
	EXPECT_EQ(r.report, "0:pw errno=" + std::to_string(EDOM) +
	    " [] -1: [] -1: []");
	EXPECT_EQ(r.err, EOFMSG + "rp: readpass does not support devtty=7\n");
}

// A child on a pseudo-terminal of its own; the parent plays the user.
class Pty {
public:
	int master = -1;
	int slave = -1;		// the parent's handle, to look at the settings
	pid_t pid = -1;
	int report = -1;
	std::string transcript;
	size_t seen = 0;
	struct termios initial;

	~Pty()
	{

		if (pid > 0) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
		if (report != -1)
			close(report);
		if (slave != -1)
			close(slave);
		if (master != -1)
			close(master);
	}

	// Start body in a child whose controlling terminal is the pty.  Its
	// standard error and output are the pty; its standard input is the
	// pty if stdin_input is null, else a file holding stdin_input.
	bool
	start(const char * stdin_input, const Body & body)
	{
		const char * name;
		FILE * in = nullptr;
		int rep[2];

		if ((master = posix_openpt(O_RDWR | O_NOCTTY)) == -1 ||
		    grantpt(master) != 0 || unlockpt(master) != 0 ||
		    (name = ptsname(master)) == nullptr ||
		    (slave = open(name, O_RDWR | O_NOCTTY)) == -1 ||
		    tcgetattr(slave, &initial) != 0)
			return (false);

		// A terminal as a user has it: line editing, signals, echo.
		initial.c_lflag |= ICANON | ISIG | ECHO;
		initial.c_lflag &= ~static_cast<tcflag_t>(ECHONL | NOFLSH);
		if (tcsetattr(slave, TCSANOW, &initial) != 0 ||
		    tcgetattr(slave, &initial) != 0)
			return (false);

		if (stdin_input != nullptr) {
			if ((in = tmpfile()) == nullptr)
				return (false);
			fputs(stdin_input, in);
			fflush(in);
			rewind(in);
		}
		if (pipe(rep) != 0)
			return (false);
		if ((pid = fork()) == 0) {
			setsid();
			ioctl(slave, TIOCSCTTY, 0);
			dup2((in != nullptr) ? fileno(in) : slave, 0);
			dup2(slave, 1);
			dup2(slave, 2);
			close(master);
			close(rep[0]);
			clearerr(stdin);
			default_signals();
			warnp_setprogname("rp");
			child_finish(rep[1], body);
		}
		close(rep[1]);
		report = rep[0];
		if (in != nullptr)
			fclose(in);
		return (pid > 0);
	}

	// Whether the terminal's next output is exactly s (waits for it).
	bool
	expect(const std::string & s)
	{
		long deadline = now_ms() + TIMEOUT_MS;

		while (transcript.size() < seen + s.size()) {
			long left = deadline - now_ms();

			if (left <= 0 || read_some(master, &transcript,
			    static_cast<int>(left)) != 1)
				break;
		}
		if (transcript.compare(seen, std::string::npos, s) != 0) {
			ADD_FAILURE() << "terminal showed \"" <<
			    transcript.substr(seen) << "\", expected \"" <<
			    s << "\"";
			return (false);
		}
		seen += s.size();
		return (true);
	}

	void
	type(const std::string & s)
	{

		EXPECT_EQ(write(master, s.data(), s.size()),
		    static_cast<ssize_t>(s.size()));
	}

	struct termios
	settings(void)
	{
		struct termios t;

		EXPECT_EQ(tcgetattr(slave, &t), 0);
		return (t);
	}

	// Collect the report and the child's wait status.
	int
	finish(std::string * rep)
	{
		int status;

		EXPECT_EQ(read_to_end(report, rep), 0);
		status = reap(pid);
		pid = -1;
		return (status);
	}

	// Nothing more shows up on the terminal for a short while.
	bool
	quiet(void)
	{
		std::string more;

		if (read_some(master, &more, 100) == 1) {
			ADD_FAILURE() << "unexpected output \"" << more << "\"";
			return (false);
		}
		return (true);
	}
};

bool
echo_is_off(const struct termios & t)
{

	return ((t.c_lflag & ECHO) == 0 && (t.c_lflag & ECHONL) != 0);
}

const std::string PROMPT = "Please enter passphrase: ";
const std::string CONFPROMPT = "Please confirm passphrase: ";

// The echoed newline after a line typed with echo off.
const std::string NL = "\r\n";

TEST(ReadpassTerminal, PromptsWithEchoOffForEachDevtty)
{
	for (int devtty : { 0, 1, 2 }) {
		Pty t;
		std::string rep;

		SCOPED_TRACE(devtty);
		// With devtty 1 and 2 the terminal must win over standard input.
		ASSERT_TRUE(t.start((devtty == 0) ? nullptr : "wrong\n",
		    [devtty]() {
			return (call(nullptr, devtty));
		}));
		ASSERT_TRUE(t.expect(PROMPT));
		EXPECT_TRUE(echo_is_off(t.settings()));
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
	Pty t;
	std::string rep;

	ASSERT_TRUE(t.start(nullptr, []() {
		return (call(CONFIRM, 1));
	}));
	ASSERT_TRUE(t.expect(PROMPT));
	t.type("first\r");
	ASSERT_TRUE(t.expect(NL + CONFPROMPT));
	EXPECT_TRUE(echo_is_off(t.settings()));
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
	Pty t;
	std::string rep;

	ASSERT_TRUE(t.start(nullptr, []() {
		return (call(nullptr, 2));
	}));
	ASSERT_TRUE(t.expect(PROMPT));
	t.type(std::string(1, static_cast<char>(t.initial.c_cc[VEOF])));
	ASSERT_TRUE(t.expect(EOFMSG.substr(0, EOFMSG.size() - 1) + NL));
	EXPECT_TRUE(exited_cleanly(t.finish(&rep)));
	EXPECT_EQ(rep, "-1:");
	EXPECT_EQ(t.settings().c_lflag, t.initial.c_lflag);
}

// Send a signal to the child until the interrupted read is reported: one
// that lands between the prompt and the read is only recorded, and the read
// goes on waiting for the next one.
bool
interrupt_until_reported(Pty & t, const std::function<void(void)> & sig)
{
	const std::string msg = std::string("rp: Cannot read password: ") +
	    strerror(EINTR) + NL;
	long deadline = now_ms() + TIMEOUT_MS;

	while (now_ms() < deadline) {
		sig();
		if (read_some(t.master, &t.transcript, 1000) == 1)
			return (t.expect(msg));
	}
	ADD_FAILURE() << "no report of the interrupted read";
	return (false);
}

TEST(ReadpassTerminal, InterruptKeyEndsProcessAfterEchoIsBack)
{
	Pty t;
	std::string rep;
	int status;

	ASSERT_TRUE(t.start(nullptr, []() {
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
	Pty t;
	std::string rep;

	ASSERT_TRUE(t.start(nullptr, []() {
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
