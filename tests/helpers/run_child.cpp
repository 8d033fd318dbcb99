#include "tests/helpers/run_child.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char ** environ;

namespace {

// The caller's environment with the changes of job applied.
std::vector<std::string>
child_environment(const child_job & job)
{
	std::vector<std::string> env;

	for (char ** e = environ; *e != nullptr; e++)
		env.emplace_back(*e);
	for (const auto & [name, value] : job.env) {
		std::string prefix = name + "=";
		std::erase_if(env, [&](const std::string & s) {
			return (s.compare(0, prefix.size(), prefix) == 0);
		});
		if (value.has_value())
			env.push_back(prefix + *value);
	}
	return (env);
}

std::vector<char *>
pointers(std::vector<std::string> & strings)
{
	std::vector<char *> v;

	for (auto & s : strings)
		v.push_back(s.data());
	v.push_back(nullptr);
	return (v);
}

// A descriptor above 2, close-on-exec, for the child's standard input
// (BYTES: the read end of a pipe whose write end goes to *feed).
int
open_input(const child_job & job, int * feed)
{
	int p[2];

	*feed = -1;
	switch (job.stdin_kind) {
	case child_stdin::BYTES:
		// Non-blocking: a write must never wait while the child waits
		// for its output to be read.
		if (pipe2(p, O_CLOEXEC))
			return (-1);
		if (fcntl(p[1], F_SETFL, O_NONBLOCK) == -1) {
			close(p[0]);
			close(p[1]);
			return (-1);
		}
		*feed = p[1];
		return (p[0]);
	case child_stdin::FILE:
		return (open(job.input_path.c_str(), O_RDONLY | O_CLOEXEC));
	case child_stdin::DEVNULL:
		return (open("/dev/null", O_RDONLY | O_CLOEXEC));
	case child_stdin::FD:
		return (fcntl(job.input_fd, F_DUPFD_CLOEXEC, 3));
	}
	errno = EINVAL;
	return (-1);
}

#ifdef MORVEX_EMULATOR
// Death tests in the threadsafe style execute the test binary again; in a
// cross build that has to go through the emulator too.  Set up once the
// command line is known, before the first test.
class reexec_through_emulator : public ::testing::Environment {
public:
	void SetUp() override {
		std::vector<std::string> argvs = testing::internal::GetArgvs();
		target_exec t;

		if (argvs.empty())
			return;
		t = exec_target(argvs[0], argvs[0]);
		t.argv.insert(t.argv.end(), argvs.begin() + 1, argvs.end());
		testing::internal::SetInjectableArgvs(t.argv);
	}
};

[[maybe_unused]] const auto * reexec_env =
    ::testing::AddGlobalTestEnvironment(new reexec_through_emulator);
#endif

void
close_fd(int * fd)
{

	if (*fd != -1)
		close(*fd);
	*fd = -1;
}

double
now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (ts.tv_sec + ts.tv_nsec / 1e9);
}

// Runs in the child: only async-signal-safe calls until exec.  Reports the
// errno of a failed step through report and exits.
[[noreturn]] void
exec_child(const child_job & job, const char * path, char * const argv[],
    char * const envp[], int in, int out, int err, int report)
{
	struct sigaction sa;
	int e;

	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = SIG_DFL;
	sigemptyset(&sa.sa_mask);
	if (sigaction(SIGPIPE, &sa, nullptr) ||
	    (job.new_session && setsid() == -1) ||
	    (job.unprivileged && drop_privileges() != 0) ||
	    dup2(in, 0) == -1 || dup2(out, 1) == -1 || dup2(err, 2) == -1 ||
	    (!job.cwd.empty() && chdir(job.cwd.c_str())))
		goto fail;
	execve(path, argv, envp);
fail:
	e = errno;
	(void)!write(report, &e, sizeof(e));
	_exit(127);
}

// Moves bytes until the child has closed standard output and standard
// error: feeds input through *feed (closed once all is written) and
// appends what arrives on *out and *err.  Returns false on a timeout.
bool
pump(const std::string & input, int * feed, int * out, int * err,
    child_result * result, double deadline)
{
	size_t written = 0;
	char buf[65536];

	if (*feed != -1 && input.empty())
		close_fd(feed);
	while (*out != -1 || *err != -1) {
		struct pollfd fds[3] = {{*feed, POLLOUT, 0},
		    {*out, POLLIN, 0}, {*err, POLLIN, 0}};
		double left = deadline - now();

		if (left <= 0)
			return (false);
		if (left > 60)
			left = 60;	// keeps the milliseconds in an int
		if (poll(fds, 3, static_cast<int>(left * 1000) + 1) == -1) {
			if (errno == EINTR)
				continue;
			return (false);
		}
		if (fds[0].revents != 0) {
			ssize_t n = write(*feed, input.data() + written,
			    input.size() - written);

			if (n > 0)
				written += static_cast<size_t>(n);
			if ((n == -1 && errno != EINTR && errno != EAGAIN) ||
			    written == input.size())
				close_fd(feed);
		}
		for (int i = 1; i < 3; i++) {
			int * fd = (i == 1) ? out : err;
			std::string & dst = (i == 1) ? result->out : result->err;
			ssize_t n;

			if (fds[i].revents == 0)
				continue;
			if ((n = read(*fd, buf, sizeof(buf))) > 0)
				dst.append(buf, static_cast<size_t>(n));
			else if (n == 0 || errno != EINTR)
				close_fd(fd);
		}
	}
	return (true);
}

// Waits for the child (killing it first after a timeout) and records how
// it ended.
void
reap(pid_t pid, bool timed_out, child_result * result)
{
	int status;

	if (timed_out)
		kill(pid, SIGKILL);
	while (waitpid(pid, &status, 0) == -1 && errno == EINTR)
		;
	result->timed_out = timed_out;
	if (WIFEXITED(status))
		result->exit_status = WEXITSTATUS(status);
	else if (WIFSIGNALED(status))
		result->term_signal = WTERMSIG(status);
}

// The words of the wrapper command, if the caller's environment names one.
std::vector<std::string>
child_wrapper(void)
{
	std::vector<std::string> words;
	const char * w = getenv(CHILD_WRAPPER_VAR);
	std::istringstream s(w != nullptr ? w : "");

	for (std::string word; s >> word;)
		words.push_back(word);
	return (words);
}

}

target_exec
exec_target(const std::string & program, const std::string & argv0)
{
	std::vector<std::string> wrapper;
	target_exec t;

	if (program == MORVEX_BINARY)
		wrapper = child_wrapper();
#ifdef MORVEX_EMULATOR
	std::vector<std::string> emulator = {MORVEX_EMULATOR};

	// qemu-user sets the target program's argv[0] with -0, a dynamic
	// loader with --argv0.
	t = {emulator[0], emulator};
	t.argv.insert(t.argv.end(), {MORVEX_EMULATOR_ARGV0, argv0, program});
#else
	// A wrapper is given the program's path; argv0 is lost.
	t = {program, {wrapper.empty() ? argv0 : program}};
#endif
	if (!wrapper.empty()) {
		t.path = wrapper[0];
		t.argv.insert(t.argv.begin(), wrapper.begin(), wrapper.end());
	}
	return (t);
}

int
run_child(const child_job & job, child_result * result)
{
	std::string program = job.program.empty() ? MORVEX_BINARY :
	    job.program;
	std::vector<std::string> args;
	target_exec target = {program,
	    {job.argv0.empty() ? program : job.argv0}};
	std::vector<std::string> env = child_environment(job);
	struct sigaction ign, old;
	int in = -1, feed = -1, out[2] = {-1, -1}, err[2] = {-1, -1};
	int report[2] = {-1, -1};
	int child_errno = 0;
	pid_t pid;
	bool done;

	if (program == MORVEX_BINARY)
		target = exec_target(program, target.argv[0]);
	args = target.argv;
	args.insert(args.end(), job.args.begin(), job.args.end());
	std::vector<char *> argv = pointers(args);
	std::vector<char *> envp = pointers(env);
	*result = child_result();

	if ((in = open_input(job, &feed)) == -1 || pipe2(out, O_CLOEXEC) ||
	    pipe2(err, O_CLOEXEC) || pipe2(report, O_CLOEXEC))
		goto fail;
	if (!job.output_path.empty()) {
		// The child writes to the file; the pipe is left unused.
		close_fd(&out[1]);
		if ((out[1] = open(job.output_path.c_str(),
		    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) == -1)
			goto fail;
	}

	memset(&ign, 0, sizeof(ign));
	ign.sa_handler = SIG_IGN;
	sigemptyset(&ign.sa_mask);
	sigaction(SIGPIPE, &ign, &old);
	if ((pid = fork()) == -1) {
		sigaction(SIGPIPE, &old, nullptr);
		goto fail;
	}
	if (pid == 0)
		exec_child(job, target.path.c_str(), argv.data(), envp.data(),
		    in, out[1], err[1], report[1]);

	close_fd(&in);
	close_fd(&out[1]);
	close_fd(&err[1]);
	close_fd(&report[1]);

	// The report pipe closes on a successful exec, or carries its errno.
	if (read(report[0], &child_errno, sizeof(child_errno)) !=
	    sizeof(child_errno))
		child_errno = 0;
	close_fd(&report[0]);

	done = (child_errno != 0) || pump(job.input, &feed, &out[0],
	    &err[0], result, now() + job.timeout_seconds);
	close_fd(&feed);
	close_fd(&out[0]);
	close_fd(&err[0]);
	reap(pid, !done, result);
	sigaction(SIGPIPE, &old, nullptr);
	if (child_errno != 0) {
		errno = child_errno;
		return (-1);
	}
	return (0);

fail:
	child_errno = errno;
	close_fd(&in);
	close_fd(&feed);
	for (int * fd : {&out[0], &out[1], &err[0], &err[1], &report[0],
	    &report[1]})
		close_fd(fd);
	errno = child_errno;
	return (-1);
}

child_result
run_morvex(const std::vector<std::string> & args, const std::string & input)
{
	child_job job;
	child_result result;

	job.args = args;
	job.stdin_kind = child_stdin::BYTES;
	job.input = input;
	if (run_child(job, &result)) {
		result = child_result();
		result.err = std::string("cannot run the program: ") +
		    strerror(errno);
	}
	return (result);
}

std::vector<std::string>
args_cat(std::initializer_list<std::vector<std::string>> parts)
{
	std::vector<std::string> all;

	for (const auto & p : parts)
		all.insert(all.end(), p.begin(), p.end());
	return (all);
}

child_job
shell_job(const std::string & script, const std::vector<std::string> & args)
{
	target_exec t = exec_target(MORVEX_BINARY, MORVEX_BINARY);
	child_job job;

	job.program = "/bin/sh";
	job.args = {"-c", script};
	job.args.insert(job.args.end(), t.argv.begin(), t.argv.end());
	job.args.insert(job.args.end(), args.begin(), args.end());
	return (job);
}

int
drop_privileges(void)
{

	if (geteuid() != 0)
		return (0);
	if (setgroups(0, nullptr) != 0 || setgid(UNPRIVILEGED_ID) != 0 ||
	    setuid(UNPRIVILEGED_ID) != 0)
		return (-1);
	return (0);
}

std::string
run_in_child(const std::function<std::string(void)> & body, bool unprivileged)
{
	std::string report;
	char buf[256];
	ssize_t n;
	int fds[2];
	int status;
	pid_t pid;

	if (pipe2(fds, O_CLOEXEC) != 0)
		return (std::string("pipe: ") + strerror(errno));
	if ((pid = fork()) == -1) {
		close(fds[0]);
		close(fds[1]);
		return (std::string("fork: ") + strerror(errno));
	}
	if (pid == 0) {
		close(fds[0]);
		report = (!unprivileged || drop_privileges() == 0) ? body() :
		    std::string("cannot drop privileges: ") + strerror(errno);
		for (size_t put = 0; put < report.size(); put += n)
			if ((n = write(fds[1], report.data() + put,
			    report.size() - put)) <= 0)
				break;
		// Not the test framework's exit handlers.
		_exit(0);
	}
	close(fds[1]);
	while ((n = read(fds[0], buf, sizeof(buf))) > 0 ||
	    (n < 0 && errno == EINTR))
		if (n > 0)
			report.append(buf, n);
	close(fds[0]);
	if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
	    WEXITSTATUS(status) != 0)
		return (report + " (the child did not exit cleanly)");
	return (report);
}
