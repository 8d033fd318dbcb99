/*
 * Runs a test body in a forked child whose controlling terminal is a new pseudo-terminal, while
 * the parent plays the user on the master side. start sets up the terminal and forks; expect, type
 * and key then work through the master, and finish collects what the body returned through a pipe,
 * then the exit status. Output read from the master gathers in transcript, and seen marks how much
 * of it has been matched.
 */
#include "tests/helpers/pty.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

constexpr int HELD[] = {
	SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT,
	SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU
};

}

long
pty_now_ms(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

int
pty_read_some(int fd, std::string * out, int ms)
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

int
pty_read_to_end(int fd, std::string * out)
{
	long deadline = pty_now_ms() + PTY_TIMEOUT_MS;
	int r;

	while ((r = pty_read_some(fd, out, static_cast<int>(deadline -
	    pty_now_ms()))) == 1)
		continue;
	return ((r == 0) ? 0 : -1);
}

int
pty_reap(pid_t pid)
{
	long deadline = pty_now_ms() + PTY_TIMEOUT_MS;
	int status;

	while (waitpid(pid, &status, WNOHANG) == 0) {
		if (pty_now_ms() > deadline) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			return (-1);
		}
		usleep(2000);
	}
	return (status);
}

void
pty_default_signals(void)
{
	sigset_t none;

	for (int s : HELD)
		signal(s, SIG_DFL);
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
}

void
pty_child_finish(int reportfd, const child_body & body)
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

pty_session::~pty_session()
{

	// pid is -1 after a failed fork or after finish, and kill with -1 would signal every process
	// permitted.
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

bool
pty_session::start(const char * stdin_input, const child_body & body)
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
	// tcsetattr reports success if even one change took effect, so initial is read back to hold
	// the real settings.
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
	if (pipe(rep) != 0) {
		if (in != nullptr)
			fclose(in);
		return (false);
	}
	if ((pid = fork()) == 0) {
		// A process needs a session of its own, with no controlling terminal yet, before TIOCSCTTY
		// can give it one; /dev/tty then means this slave.
		setsid();
		ioctl(slave, TIOCSCTTY, 0);
		dup2((in != nullptr) ? fileno(in) : slave, 0);
		dup2(slave, 1);
		dup2(slave, 2);
		close(master);
		close(rep[0]);
		clearerr(stdin);
		pty_default_signals();
		pty_child_finish(rep[1], body);
	}
	// While the parent held this write end, reading report would never reach end of file.
	close(rep[1]);
	report = rep[0];
	if (in != nullptr)
		fclose(in);
	return (pid > 0);
}

bool
pty_session::expect(const std::string & s)
{
	long deadline = pty_now_ms() + PTY_TIMEOUT_MS;

	// With seen at 10 and s 5 bytes long, reading goes on until 15 bytes are there; the comparison
	// runs to the transcript's end, so extra bytes already read fail too.
	while (transcript.size() < seen + s.size()) {
		long left = deadline - pty_now_ms();

		if (left <= 0 || pty_read_some(master, &transcript,
		    static_cast<int>(left)) != 1)
			break;
	}
	if (transcript.compare(seen, std::string::npos, s) != 0) {
		ADD_FAILURE() << "terminal showed \"" <<
		    transcript.substr(seen) << "\", expected \"" << s << "\"";
		return (false);
	}
	seen += s.size();
	return (true);
}

void
pty_session::type(const std::string & s)
{

	EXPECT_EQ(write(master, s.data(), s.size()),
	    static_cast<ssize_t>(s.size()));
}

void
pty_session::key(int c)
{

	// c indexes c_cc: VINTR, for one, types the terminal's interrupt character, which ISIG turns
	// into SIGINT.
	type(std::string(1, static_cast<char>(initial.c_cc[c])));
}

struct termios
pty_session::settings(void)
{
	struct termios t;

	EXPECT_EQ(tcgetattr(slave, &t), 0);
	return (t);
}

int
pty_session::finish(std::string * rep)
{
	int status;

	EXPECT_EQ(pty_read_to_end(report, rep), 0);
	status = pty_reap(pid);
	pid = -1;
	return (status);
}

bool
pty_session::signal_until_shown(const std::string & s,
    const std::function<void(void)> & send)
{
	long deadline = pty_now_ms() + PTY_TIMEOUT_MS;

	// A signal may arrive before the child is ready for it, so it is sent again after up to a
	// second without output.
	while (pty_now_ms() < deadline) {
		send();
		if (pty_read_some(master, &transcript, 1000) == 1)
			return (expect(s));
	}
	ADD_FAILURE() << "nothing shown after the signal";
	return (false);
}

bool
pty_session::quiet(void)
{
	std::string more;

	if (pty_read_some(master, &more, 100) == 1) {
		ADD_FAILURE() << "unexpected output \"" << more << "\"";
		return (false);
	}
	return (true);
}

bool
pty_echo_is_off(const struct termios & t)
{

	// With ICANON set, ECHONL still echoes the newline when ECHO is off.
	return ((t.c_lflag & ECHO) == 0 && (t.c_lflag & ECHONL) != 0);
}
