#ifndef TESTS_HELPERS_PTY_H
#define TESTS_HELPERS_PTY_H

#include <functional>
#include <string>

#include <sys/types.h>
#include <termios.h>

// Running code in a child process whose controlling terminal is a
// pseudo-terminal of its own, with the test playing the user at the
// keyboard.  The child runs a body and sends back the text it returns (its
// report); a body may also replace the child by another program, which then
// holds the report pipe until it ends.

using child_body = std::function<std::string(void)>;

// Generous: only a fault should ever reach it.
constexpr int PTY_TIMEOUT_MS = 10000;

// pty_now_ms(): the monotonic clock in milliseconds.
long pty_now_ms(void);

// pty_read_some(fd, out, ms): waits up to ms for fd to become readable, then
// appends what is there to *out.  Returns 1 if bytes came, 0 at end of file
// or on an error, -1 on timeout.
int pty_read_some(int fd, std::string * out, int ms);

// pty_read_to_end(fd, out): appends everything fd delivers to *out until its
// end, giving up after PTY_TIMEOUT_MS.  Returns 0 at end of file, else -1.
int pty_read_to_end(int fd, std::string * out);

// pty_reap(pid): waits for the child pid, killing it if it has not ended
// within PTY_TIMEOUT_MS.  Returns its wait status, or -1 if it was killed.
int pty_reap(pid_t pid);

// pty_default_signals(): in a child, gives the signals that a passphrase
// reader holds back their default actions and unblocks every signal,
// whatever the test runner left in place.
void pty_default_signals(void);

// pty_child_finish(reportfd, body): in a child, runs body, writes its
// report to reportfd and ends without running the test framework's exit
// handlers.
[[noreturn]] void pty_child_finish(int reportfd, const child_body & body);

// A child on a pseudo-terminal.  Destroying the object kills a child that
// is still running and closes every descriptor.
class pty_session {
public:
	int master = -1;	// the user's side
	int slave = -1;		// the parent's handle, to look at the settings
	pid_t pid = -1;
	int report = -1;
	std::string transcript;	// everything the terminal has shown
	size_t seen = 0;	// how much of it expect() has consumed
	struct termios initial;	// the settings the child started with

	pty_session() = default;
	pty_session(const pty_session &) = delete;
	pty_session & operator=(const pty_session &) = delete;
	~pty_session();

	// start(stdin_input, body): starts body in a child whose controlling
	// terminal is a new pty with line editing, signals and echo on; its
	// standard output and error are the pty, and its standard input is
	// the pty if stdin_input is null, else a file holding stdin_input.
	// Returns false if the pty or the child could not be set up.
	bool start(const char * stdin_input, const child_body & body);

	// expect(s): whether the terminal's next output is exactly s (waits
	// for it); a mismatch is also reported as a test failure.
	bool expect(const std::string & s);

	// type(s): sends s as if typed at the keyboard.
	void type(const std::string & s);

	// key(c): types the character the terminal binds to control
	// character c (VINTR, VEOF, ...).
	void key(int c);

	// settings(): the terminal's current settings.
	struct termios settings(void);

	// finish(rep): collects the report into *rep and returns the child's
	// wait status (-1 if it had to be killed).
	int finish(std::string * rep);

	// signal_until_shown(s, send): calls send (which signals the child)
	// once a second until the terminal shows something, then whether
	// that is s.  A signal that lands before the child waits for input
	// may only be recorded, so one is not always enough.
	bool signal_until_shown(const std::string & s,
	    const std::function<void(void)> & send);

	// quiet(): whether nothing more shows up on the terminal for a short
	// while; output that does is reported as a test failure.
	bool quiet(void);
};

// pty_echo_is_off(t): whether t hides typed characters but shows the
// newline that ends a line.
bool pty_echo_is_off(const struct termios & t);

#endif
