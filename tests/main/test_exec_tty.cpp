// End-to-end tests of morvex at a terminal: the binary runs on a
// pseudo-terminal that is its controlling terminal, and the test types the
// passphrase.  Prompts, echo, the confirmation, an interrupt or a stop at
// the prompt and signals while the output is written are checked on what
// the terminal shows, on its settings and on the files left.

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/helpers/morvex_texts.h"
#include "tests/helpers/pty.h"
#include "tests/helpers/run_child.h"

namespace {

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

	// Runs morvex with args, and env in its environment, in the scratch
	// directory off the terminal; a test failure unless it exits 0.
	void
	run_ok(std::vector<std::string> args, decltype(child_job::env) env = {})
	{
		child_job job;
		child_result r;

		job.args = std::move(args);
		job.env = std::move(env);
		job.cwd = dir;
		ASSERT_EQ(run_child(job, &r), 0);
		ASSERT_EQ(r.exit_status, 0) << r.err;
	}

	// Whether the container name decrypts under pass to the plaintext.
	void
	expect_decrypts(const std::string & name, const std::string & pass)
	{

		ASSERT_NO_FATAL_FAILURE(run_ok({"dec", "--passphrase", "env:P",
		    name, "check"}, {{"P", pass}}));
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
	// The data named, or on standard input while the terminal gives the
	// passphrase.
	for (bool data_on_stdin : {false, true}) {
		pty_session t;
		std::string rep;

		SCOPED_TRACE(data_on_stdin);
		unlink((dir + "/ct").c_str());
		ASSERT_TRUE(start(t, enc_args({data_on_stdin ? "-" : "plain",
		    "ct"}), data_on_stdin ? "typed at a terminal\n" :
		    nullptr));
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

namespace {

// Runs morvex with args in the directory d as a shell runs a job: in a
// process group of its own in the foreground of the terminal (descriptor
// 1); each time it stops, takes the terminal back and then continues it in
// the foreground, as fg does.  For a child body; returns "exit N after S
// stops".
std::string
run_as_job(const std::string & d, std::vector<std::string> args)
{
	target_exec x = exec_target(MORVEX_BINARY, "morvex");
	std::vector<char *> argv;
	int status, stops = 0;
	pid_t c;

	args.insert(args.begin(), x.argv.begin(), x.argv.end());
	for (auto & a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	// A process group in the background may hand over the terminal.
	signal(SIGTTOU, SIG_IGN);
	if ((c = fork()) == 0) {
		setpgid(0, 0);
		tcsetpgrp(1, getpid());
		signal(SIGTTOU, SIG_DFL);
		if (chdir(d.c_str()) == 0)
			execv(x.path.c_str(), argv.data());
		_exit(127);
	}
	setpgid(c, c);
	tcsetpgrp(1, c);
	for (;;) {
		if (waitpid(c, &status, WUNTRACED) == -1)
			return (std::string("waitpid: ") + strerror(errno));
		if (!WIFSTOPPED(status))
			break;
		stops++;
		tcsetpgrp(1, getpgrp());
		tcsetpgrp(1, c);
		kill(-c, SIGCONT);
	}
	if (!WIFEXITED(status))
		return ("ended by status " + std::to_string(status));
	return ("exit " + std::to_string(WEXITSTATUS(status)) + " after " +
	    std::to_string(stops) + " stops");
}

// Whether the foreground process of t's terminal comes to sleep, as it
// does in a read of the terminal, within PTY_TIMEOUT_MS.
bool
foreground_sleeps(const pty_session & t)
{
	long deadline = pty_now_ms() + PTY_TIMEOUT_MS;

	while (pty_now_ms() < deadline) {
		std::ifstream f("/proc/" + std::to_string(tcgetpgrp(t.master)) +
		    "/stat");
		std::string stat;
		size_t end;

		std::getline(f, stat);
		if ((end = stat.rfind(')')) != std::string::npos &&
		    end + 2 < stat.size() && stat[end + 2] == 'S')
			return (true);
		usleep(5000);
	}
	return (false);
}

TEST_F(ExecTty, StopAtPromptAsksAgainOnceContinued)
{
	const std::string d = dir;
	pty_session t;
	std::string rep;

	ASSERT_TRUE(t.start(nullptr, [d]() {
		return (run_as_job(d, enc_args({"plain", "ct"})));
	}));
	ASSERT_TRUE(t.expect(PROMPT));
	t.type("half-typ");
	// A stop that lands before the read only waits for the line's end.
	ASSERT_TRUE(foreground_sleeps(t));
	t.key(VSUSP);
	// Stopped with echo back on, continued: the prompt again, echo off.
	ASSERT_TRUE(t.expect(PROMPT));
	EXPECT_TRUE(pty_echo_is_off(t.settings()));
	t.type("after stop\r");
	ASSERT_TRUE(t.expect(NL + CONFPROMPT));
	t.type("after stop\r");
	ASSERT_TRUE(t.expect(NL));
	EXPECT_TRUE(exited_with(t.finish(&rep), 0));
	EXPECT_EQ(rep, "exit 0 after 1 stops");
	EXPECT_EQ(t.settings().c_lflag, t.initial.c_lflag);
	expect_decrypts("ct", "after stop");
}

// Whether the line typed has been read from the terminal by the child.
bool
input_consumed(const pty_session & t)
{
	long deadline = pty_now_ms() + PTY_TIMEOUT_MS;
	int n;

	while (pty_now_ms() < deadline) {
		if (ioctl(t.slave, FIONREAD, &n) != 0)
			return (false);
		if (n == 0)
			return (true);
		usleep(10000);
	}
	return (false);
}

TEST_F(ExecTty, SignalDuringEncKeepsTheOldOutput)
{
	const struct {
		int sig;
		bool from_keyboard;
	} cases[] = {
		{SIGINT, true},
		{SIGTERM, false},
		{SIGHUP, false},
		{SIGPIPE, false},
	};

	put("pw", "signal pass\n");
	for (const auto & c : cases) {
		pty_session t;
		std::string rep;
		int status;

		SCOPED_TRACE(strsignal(c.sig));
		put("out", "old contents");
		// The data comes from the terminal: once a line of it has been
		// read, the output is open and the body is being written.
		ASSERT_TRUE(start(t, enc_args({"--passphrase", "file:pw", "-",
		    "out"})));
		t.type("some data\r");
		ASSERT_TRUE(t.expect("some data\r\n"));
		ASSERT_TRUE(input_consumed(t));
		if (c.from_keyboard)
			t.key(VINTR);
		else
			kill(t.pid, c.sig);
		status = t.finish(&rep);
		EXPECT_TRUE(status != -1 && WIFSIGNALED(status) &&
		    WTERMSIG(status) == c.sig) << status;
		EXPECT_TRUE(get("out") == std::string("old contents"));
		std::set<std::string> names;
		for (const auto & e : std::filesystem::directory_iterator(dir))
			names.insert(e.path().filename().string());
		EXPECT_EQ(names, (std::set<std::string>{"plain", "pw", "out"}));
	}
}

TEST_F(ExecTty, NoCoreFileWhileThePassphraseIsHeld)
{
	pty_session t;
	std::string rep, limits, line;

	ASSERT_TRUE(start(t, {"dec", "plain", "out"}));
	ASSERT_TRUE(t.expect(PROMPT));
	std::ifstream f("/proc/" + std::to_string(t.pid) + "/limits");
	ASSERT_TRUE(f.is_open());
	while (std::getline(f, line))
		if (line.compare(0, 15, "Max core file s") == 0)
			limits = line;
	std::istringstream fields(limits.substr(20));
	std::string soft, hard;
	fields >> soft >> hard;
	EXPECT_EQ(soft, "0") << limits;
	EXPECT_EQ(hard, "0") << limits;
	t.type("any\r");
	EXPECT_TRUE(exited_with(t.finish(&rep), 1)) << rep;
}

}

namespace {

// Cost parameters that the program chooses by timing this machine, in
// little memory, for an enc whose derivation takes a second or two in a
// native build (under an emulator, whose timing misleads the choice, less).
const std::vector<std::string> SLOW = {"-M", "16777216", "-t", "2"};

// Whether the process pid runs the progress line's thread, which it starts
// for the key phase on a terminal, waiting up to PTY_TIMEOUT_MS for it.
bool
progress_thread_seen(pid_t pid)
{
	const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
	long deadline = pty_now_ms() + PTY_TIMEOUT_MS;
	std::error_code ec;

	while (pty_now_ms() < deadline) {
		for (const auto & t :
		    std::filesystem::directory_iterator(tasks, ec)) {
			std::ifstream f(t.path() / "comm");
			std::string name;

			if (std::getline(f, name) && name == "morvex-progress")
				return (true);
		}
		usleep(1000);
	}
	return (false);
}

// Stops the process pid for longer than a second and continues it: a key
// phase caught so lasts long enough for the line whatever the speed.
void
hold_a_while(pid_t pid)
{

	kill(pid, SIGSTOP);
	usleep(1200000);
	kill(pid, SIGCONT);
}

// What t's terminal shows after what expect() consumed, up to the end.
std::string
rest_of(pty_session & t)
{
	std::string s = t.transcript.substr(t.seen);

	while (pty_read_some(t.master, &s, 200) == 1)
		continue;
	return (s);
}

// Whether t's terminal has shown text beyond what expect() consumed,
// waiting up to PTY_TIMEOUT_MS.
bool
shows(pty_session & t, const std::string & text)
{
	long deadline = pty_now_ms() + PTY_TIMEOUT_MS;

	while (t.transcript.find(text, t.seen) == std::string::npos)
		if (pty_now_ms() > deadline || pty_read_some(t.master,
		    &t.transcript, 100) == 0)
			return (false);
	return (true);
}

// Whether t's terminal has drawn a line (up to its erase to the end of the
// line) beyond what expect() consumed, waiting up to PTY_TIMEOUT_MS.
bool
line_drawn(pty_session & t)
{

	return (shows(t, "\033[K"));
}

// The length of the drawing of the deriving line at s[at], or 0 if none
// begins there.
size_t
deriving_drawing(const std::string & s, size_t at)
{
	const std::string head = "\rderiving the key (", tail = " s)\033[K";
	size_t i = at + head.size();

	if (s.compare(at, head.size(), head) != 0)
		return (0);
	while (i < s.size() && isdigit(static_cast<unsigned char>(s[i])))
		i++;
	if (i == at + head.size() || s.compare(i, tail.size(), tail) != 0)
		return (0);
	return (i + tail.size() - at);
}

// Whether s is exactly one or more drawings of the line while the key is
// derived, each in place, then its erase, then after.
bool
deriving_then(const std::string & s, const std::string & after)
{
	size_t at = 0, n;

	while ((n = deriving_drawing(s, at)) > 0)
		at += n;
	if (at > 0 && s.substr(at) == "\r\033[K" + after)
		return (true);
	ADD_FAILURE() << "terminal showed \"" << s << "\"";
	return (false);
}

// The write end of the FIFO path once a reader has opened it (the FIFO
// itself is made first), or -1 after PTY_TIMEOUT_MS.
int
fifo_writer(const std::string & path)
{
	long deadline = pty_now_ms() + PTY_TIMEOUT_MS;
	int fd;

	while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) == -1 &&
	    errno == ENXIO && pty_now_ms() < deadline)
		usleep(5000);
	if (fd != -1)
		fcntl(fd, F_SETFL, 0);
	return (fd);
}

// Writes bytes to fd and closes it.
void
put_and_close(int fd, const std::string & bytes)
{

	EXPECT_EQ(write(fd, bytes.data(), bytes.size()),
	    static_cast<ssize_t>(bytes.size()));
	close(fd);
}

class ExecTtyProgress : public ExecTty {
protected:
	void
	SetUp() override
	{

		ExecTty::SetUp();
		ASSERT_NO_FATAL_FAILURE(run_ok(enc_args({"--passphrase", "env:P",
		    "plain", "ct"}), {{"P", "pass"}}));
		container = *get("ct");
	}

	// Runs dec with the options opts on a terminal, reading the container
	// from a FIFO that gets it only once the terminal has shown a line
	// (if with_line) or after a second and a half, so that the key phase
	// lasts as long as the test wants; types pass at the prompt.  Returns
	// the exit status and sets *shown to what the terminal showed after
	// the prompt's newline.
	int
	dec_held(std::vector<std::string> opts, const std::string & pass,
	    bool with_line, std::string * shown)
	{
		std::vector<std::string> args = {"dec"};
		const std::string fifo = dir + "/fifo";
		pty_session t;
		std::string report;
		int fd, status = -1;

		unlink(fifo.c_str());
		unlink((dir + "/out").c_str());
		if (mkfifo(fifo.c_str(), 0600) != 0)
			return (-1);
		args.insert(args.end(), opts.begin(), opts.end());
		args.insert(args.end(), {"fifo", "out"});
		if (!start(t, args) || (fd = fifo_writer(fifo)) == -1)
			return (-1);
		if (t.expect(PROMPT)) {
			t.type(pass + "\r");
			if (t.expect(NL) && !(with_line && line_drawn(t)))
				usleep(1500000);
		}
		put_and_close(fd, container);
		status = t.finish(&report);
		*shown = rest_of(t);
		return (status);
	}

	std::string container;
};

TEST_F(ExecTtyProgress, LineWhileTheKeyIsDerivedThenErased)
{
	pty_session e;
	std::string rep, shown;

	std::vector<std::string> args = {"enc"};
	args.insert(args.end(), SLOW.begin(), SLOW.end());
	args.insert(args.end(), {"plain", "slow"});
	ASSERT_TRUE(start(e, args));
	ASSERT_TRUE(e.expect(PROMPT));
	e.type("slow pass\r");
	ASSERT_TRUE(e.expect(NL + CONFPROMPT));
	e.type("slow pass\r");
	ASSERT_TRUE(e.expect(NL));
	ASSERT_TRUE(progress_thread_seen(e.pid));
	hold_a_while(e.pid);
	EXPECT_TRUE(exited_with(e.finish(&rep), 0)) << rep;
	EXPECT_TRUE(deriving_then(rest_of(e), ""));

	EXPECT_TRUE(exited_with(dec_held({}, "pass", true, &shown), 0));
	EXPECT_TRUE(deriving_then(shown, ""));
	EXPECT_TRUE(get("out") == get("plain"));

	// The message comes after the erase, as it would without the line.
	EXPECT_TRUE(exited_with(dec_held({}, "wrong", true, &shown), 1));
	EXPECT_TRUE(deriving_then(shown, "morvex: Passphrase is incorrect\r\n"));
	EXPECT_FALSE(get("out").has_value());
}

TEST_F(ExecTtyProgress, NoLineWithTheParameterDisplay)
{
	std::string shown;

	// -v prints the parameters while the key is derived.
	EXPECT_TRUE(exited_with(dec_held({"-v"}, "pass", false, &shown), 0));
	EXPECT_EQ(shown.rfind("Parameters used: ", 0), 0u) << shown;
	EXPECT_EQ(shown.find('\033'), std::string::npos) << shown;
	EXPECT_TRUE(get("out") == get("plain"));
}

TEST_F(ExecTtyProgress, NoLineOffATerminal)
{
	child_job job;
	child_result r;

	// Standard error a pipe and the same long key phases: not a byte
	// more than without the line.
	job.args = {"enc"};
	job.args.insert(job.args.end(), SLOW.begin(), SLOW.end());
	job.args.insert(job.args.end(), {"--passphrase", "env:P", "plain",
	    "slow"});
	job.env = {{"P", "slow pass"}};
	job.cwd = dir;
	ASSERT_EQ(run_child(job, &r), 0);
	EXPECT_EQ(r.exit_status, 0);
	EXPECT_EQ(r.err, "");

	// The container comes on standard input after a second and a half.
	for (const char * pass : {"pass", "wrong"}) {
		int p[2];

		SCOPED_TRACE(pass);
		ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
		job.args = {"dec", "--passphrase", "env:P", "-", "out"};
		job.env = {{"P", pass}};
		job.stdin_kind = child_stdin::FD;
		job.input_fd = p[0];
		std::thread feeder([&p, this]() {
			usleep(1500000);
			put_and_close(p[1], container);
		});
		EXPECT_EQ(run_child(job, &r), 0);
		feeder.join();
		close(p[0]);
		EXPECT_EQ(r.exit_status, (pass[0] == 'p') ? 0 : 1);
		EXPECT_EQ(r.err, (pass[0] == 'p') ? "" :
		    "morvex: Passphrase is incorrect\n");
	}
}

}

namespace {

// Where s goes on after the key phase's drawings and their erase, if the
// key phase lasted long enough for any.
size_t
skip_deriving(const std::string & s)
{
	size_t at = 0, n;

	while ((n = deriving_drawing(s, at)) > 0)
		at += n;
	if (at > 0 && s.compare(at, 4, "\r\033[K") == 0)
		at += 4;
	return (at);
}

// The length of the drawing of the body's line at s[at], saying verb and
// counting against total (against nothing if total is empty), or 0 if
// none begins there.
size_t
body_drawing(const std::string & s, size_t at, const std::string & verb,
    const std::string & total)
{
	const std::string head = "\r" + verb + ": ";
	size_t end = s.find("\033[K", at);
	std::string text;

	if (s.compare(at, head.size(), head) != 0 || end == std::string::npos)
		return (0);
	text = s.substr(at + head.size(), end - at - head.size());
	if (text.find_first_of("\r\033") != std::string::npos)
		return (0);
	if (total.empty() ? text.find(" of ") != std::string::npos :
	    text.find(" of " + total + " (") == std::string::npos)
		return (0);
	return (end + 3 - at);
}

// Whether s is what the key phase drew, if anything, then one or more
// drawings of the body's line, each in place, then its erase, then after.
bool
body_then(const std::string & s, const std::string & verb,
    const std::string & total, const std::string & after)
{
	size_t at = skip_deriving(s), first = at, n;

	while ((n = body_drawing(s, at, verb, total)) > 0)
		at += n;
	if (at > first && s.substr(at) == "\r\033[K" + after)
		return (true);
	ADD_FAILURE() << "terminal showed \"" << s << "\"";
	return (false);
}

// The read end of the FIFO path, opened without waiting for a writer.
int
fifo_reader(const std::string & path)
{

	return (open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

// Everything fd delivers to its end; closes it.
std::string
drain(int fd)
{
	std::string s;
	char buf[65536];
	ssize_t n;

	fcntl(fd, F_SETFL, 0);
	while ((n = read(fd, buf, sizeof(buf))) != 0) {
		if (n > 0)
			s.append(buf, static_cast<size_t>(n));
		else if (errno != EINTR)
			break;
	}
	close(fd);
	return (s);
}

// The body tests: a plaintext larger than a pipe or a terminal holds, so
// that a reader who stops reading holds the body up past a second, and
// of letters only, which a terminal shows unchanged; its container under
// the passphrase in the file pw.
class ExecTtyBody : public ExecTty {
protected:
	void
	SetUp() override
	{

		ExecTty::SetUp();
		for (size_t i = 0; i < big.size(); i++)
			big[i] = static_cast<char>('a' + i * 7 % 26);
		put("big", big);
		put("pw", "body pass\n");
		ASSERT_NO_FATAL_FAILURE(run_ok(enc_args({"--passphrase",
		    "file:pw", "big", "bigct"})));
	}

	// Whether the container name decrypts to the big plaintext.
	void
	expect_big(const std::string & name)
	{

		ASSERT_NO_FATAL_FAILURE(run_ok({"dec", "--passphrase", "file:pw",
		    name, "check"}));
		EXPECT_TRUE(get("check") == big);
	}

	// Makes the FIFO out afresh and opens its read end.
	int
	output_fifo(void)
	{
		const std::string out = dir + "/out";

		unlink(out.c_str());
		if (mkfifo(out.c_str(), 0600) != 0)
			return (-1);
		return (fifo_reader(out));
	}

	// Just under a rounding step, so that a total a trailer too long
	// shows as another size.
	std::string big = std::string(999990, ' ');
	const std::string BIG_SIZE = "999 kB";
};

TEST_F(ExecTtyBody, LineCountsTheBodyThenErased)
{
	const struct {
		std::vector<std::string> args;
		const char * verb;
	} cases[] = {
		{enc_args({"--passphrase", "file:pw", "big", "out"}),
		    "encrypting"},
		// The header is read before the body: the total is the body's.
		{{"dec", "--passphrase", "file:pw", "bigct", "out"},
		    "decrypting"},
	};

	for (const auto & c : cases) {
		pty_session t;
		std::string rep, out;
		int fd;

		SCOPED_TRACE(c.verb);
		ASSERT_NE(fd = output_fifo(), -1);
		ASSERT_TRUE(start(t, c.args));
		// The output is read only once the line shows.
		EXPECT_TRUE(shows(t, std::string("\r") + c.verb + ": "));
		out = drain(fd);
		EXPECT_TRUE(exited_with(t.finish(&rep), 0)) << rep;
		EXPECT_TRUE(body_then(rest_of(t), c.verb, BIG_SIZE, ""));
		if (c.args[0] == "dec") {
			EXPECT_TRUE(out == big);
		} else {
			put("outct", out);
			expect_big("outct");
		}
	}
}

TEST_F(ExecTtyBody, LineWithoutATotalForAStream)
{
	const std::string in = dir + "/in";
	pty_session t;
	std::string rep;
	int fd;

	ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
	ASSERT_TRUE(start(t, enc_args({"--passphrase", "file:pw", "in",
	    "ct"})));
	ASSERT_NE(fd = fifo_writer(in), -1);
	// Less than the FIFO holds, and the rest once the line shows.
	EXPECT_EQ(write(fd, big.data(), 60000), 60000);
	EXPECT_TRUE(shows(t, "\rencrypting: "));
	put_and_close(fd, big.substr(60000));
	EXPECT_TRUE(exited_with(t.finish(&rep), 0)) << rep;
	EXPECT_TRUE(body_then(rest_of(t), "encrypting", "", ""));
	expect_big("ct");
}

TEST_F(ExecTtyBody, NoBodyLineWhenTheOutputIsTheTerminal)
{
	pty_session t;
	std::string rep, shown;

	ASSERT_TRUE(start(t, {"dec", "--passphrase", "file:pw", "bigct"}));
	// Not read, the plaintext fills the terminal and holds the body up.
	ASSERT_TRUE(shows(t, big.substr(0, 64)));
	usleep(1500000);
	while (t.transcript.size() < big.size() &&
	    pty_read_some(t.master, &t.transcript, PTY_TIMEOUT_MS) == 1)
		continue;
	EXPECT_TRUE(exited_with(t.finish(&rep), 0)) << rep;
	shown = rest_of(t);
	EXPECT_TRUE(shown.substr(skip_deriving(shown)) == big) <<
	    shown.substr(0, 200);
}

TEST_F(ExecTtyBody, NoBodyLineOffATerminal)
{
	std::string bad = *get("bigct");

	bad.back() = static_cast<char>(bad.back() ^ 1);
	put("badct", bad);
	const struct {
		const char * in;
		int status;
		const char * err;
	} cases[] = {
		{"bigct", 0, ""},
		{"badct", 1, "morvex: Input is not valid morvex-encrypted "
		    "block\n"},
	};

	// Standard error a pipe and a body held up past a second: not a byte
	// more than without the line.
	for (const auto & c : cases) {
		child_job job;
		child_result r;
		std::string out;
		int fd;

		SCOPED_TRACE(c.in);
		ASSERT_NE(fd = output_fifo(), -1);
		job.args = {"dec", "--passphrase", "file:pw", c.in, "out"};
		job.cwd = dir;
		std::thread reader([fd, &out]() {
			struct pollfd pfd = {fd, POLLIN, 0};

			// The first bytes of the body, then a second and a half.
			if (poll(&pfd, 1, PTY_TIMEOUT_MS) == 1)
				usleep(1500000);
			out = drain(fd);
		});
		EXPECT_EQ(run_child(job, &r), 0);
		reader.join();
		EXPECT_EQ(r.exit_status, c.status);
		EXPECT_EQ(r.err, c.err);
		if (c.status == 0) {
			EXPECT_TRUE(out == big);
		}
	}
}

}
