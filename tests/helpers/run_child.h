#ifndef TESTS_HELPERS_RUN_CHILD_H
#define TESTS_HELPERS_RUN_CHILD_H

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Running a program (by default the built morvex) as a child process for
// end-to-end tests: no shell is involved, so arguments reach the program
// exactly as given.

// Where the child's standard input comes from.
enum class child_stdin {
	BYTES,		// a pipe fed with child_job::input, then closed
	FILE,		// the file child_job::input_path, opened read-only
	DEVNULL,	// /dev/null
	FD		// a duplicate of the caller's descriptor input_fd
};

struct child_job {
	// Program to execute and its argv[0]; empty means MORVEX_BINARY for
	// both, so that the program calls itself "morvex".
	std::string program;
	std::string argv0;
	std::vector<std::string> args;	// arguments after argv[0]

	child_stdin stdin_kind = child_stdin::DEVNULL;
	std::string input;		// BYTES
	std::string input_path;		// FILE
	int input_fd = -1;		// FD

	// Environment changes applied to a copy of the caller's environment:
	// a value sets the variable, nullopt removes it.
	std::vector<std::pair<std::string, std::optional<std::string>>> env;

	// If not empty, standard output goes to this file (created or
	// truncated, mode 0600) instead of being collected, e.g. /dev/full.
	std::string output_path;

	std::string cwd;		// working directory; empty: the caller's

	// Run the child in a session of its own, without a controlling
	// terminal, so that it can never open /dev/tty and wait for a user.
	bool new_session = true;

	double timeout_seconds = 60.0;	// then the child is killed

	// Run the child as UNPRIVILEGED_ID (user and group, no supplementary
	// groups) if the caller is root, so that permissions bind it.
	bool unprivileged = false;
};

// The user and group that permission tests become when they run as root.
constexpr unsigned UNPRIVILEGED_ID = 65534;

// drop_privileges(): in a child of a root process, becomes UNPRIVILEGED_ID
// with no supplementary groups; elsewhere does nothing.  Async-signal-safe.
// Returns 0, or -1 with errno set.
int drop_privileges(void);

// run_in_child(body, unprivileged): runs body in a forked child, after
// drop_privileges() if unprivileged, and returns the text body returned, or
// a description of how the child failed instead.
std::string run_in_child(const std::function<std::string(void)> & body,
    bool unprivileged = true);

struct child_result {
	int exit_status = -1;	// 0-255 on a normal exit, else -1
	int term_signal = 0;	// the signal that ended the child, else 0
	bool timed_out = false;	// killed after timeout_seconds
	std::string out;	// everything written to standard output
				// (empty with output_path)
	std::string err;	// everything written to standard error
};

// The variable naming a command that every run of the morvex binary goes
// through (e.g. a memory checker): an absolute path and its arguments,
// separated by blanks; the binary's path is appended to them.
constexpr const char * CHILD_WRAPPER_VAR = "MORVEX_CHILD_WRAPPER";

// How to execute a program of this build with argv[0] argv0: path is what
// to pass to execve and argv the argument vector up to the program's own
// arguments, which the caller appends.  Natively path is program and argv
// is {argv0}; in a cross build the target's programs cannot be executed
// directly, so path is the emulator and argv its command line up to and
// including program.  For the morvex binary, the words of
// CHILD_WRAPPER_VAR come first and path is the wrapper (argv0 is then the
// binary's path natively, as a wrapper cannot set it).
struct target_exec {
	std::string path;
	std::vector<std::string> argv;
};
target_exec exec_target(const std::string & program,
    const std::string & argv0);

// shell_job(script, args): a job in which /bin/sh runs script with the
// morvex binary (as exec_target says: through the emulator in a cross
// build) as $0 and args as "$@", so that script can set up descriptors and
// then `exec "$0" "$@"`.
child_job shell_job(const std::string & script,
    const std::vector<std::string> & args);

// run_child(job, result): runs job.program with job's arguments, input,
// environment and directory, feeds its standard input while reading all of
// its standard output and standard error (no pipe can fill up and block),
// waits for it and fills *result.  The morvex binary (job.program empty or
// MORVEX_BINARY) is executed as exec_target says; any other program
// directly.  Returns 0, or -1 with errno set if the
// child could not be started (fork, pipe, opening the input or the
// output, chdir or exec failed); *result is then not meaningful.  Not thread-safe: SIGPIPE is
// ignored in the caller for the length of the call.
int run_child(const child_job & job, child_result * result);

// args_cat(parts): the argument lists of parts, one after the other.
std::vector<std::string> args_cat(
    std::initializer_list<std::vector<std::string>> parts);

// run_morvex(args, input): the morvex binary with args, given input as its
// standard input (BYTES), in a session of its own; for the common case.
// A failure to start the child yields exit_status -1 and a note in err.
child_result run_morvex(const std::vector<std::string> & args,
    const std::string & input = "");

#endif
