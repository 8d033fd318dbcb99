#ifndef LIBHOLLIN_UTIL_WARNP_H
#define LIBHOLLIN_UTIL_WARNP_H

#include <cerrno>
#include <cstddef>

// Diagnostics: every message is one line on standard error, "name: message"
// with ": error text" appended by libhollin_warn.

// warnp_setprogname(progname): sets the message prefix to a heap copy of the
// part of progname after its last '/'.  Until it is called, or if the copy
// fails, the prefix is the name the process was started under as the system
// keeps it (program_invocation_short_name on Linux, getprogname() on the
// BSDs), or "(unknown)" where there is none.  The first call arranges for
// the copy to be freed at exit.
void warnp_setprogname(const char * progname);

// libhollin_warn(fmt, ...): prints the program name, ": " and the formatted
// message (if fmt is not null), then ": " and strerror(errno).
void libhollin_warn(const char * fmt, ...)
    __attribute__((format(printf, 1, 2)));

// libhollin_warnx(fmt, ...): as libhollin_warn, without the error text.
void libhollin_warnx(const char * fmt, ...)
    __attribute__((format(printf, 1, 2)));

// Where messages go: printed (standard error, or the system log if switched
// on), dropped, or handed to a function.
enum warnp_sink_mode {
	WARNP_PRINT = 0,
	WARNP_QUIET = 1,
	WARNP_CALLBACK = 2
};

// A receiver of messages: text is one message without the program name and
// without a line end (cut to 4095 bytes), valid during the call only.
typedef void warnp_sink_fn(const char * text, void * arg);

// warnp_sink(mode, fn, arg): sends later messages where mode says, to fn
// with arg for WARNP_CALLBACK (fn and arg are ignored otherwise).  Messages
// are delivered one at a time, from the thread that raised them, under a
// lock that this call also takes: once it returns, no message reaches the
// previous receiver.  Returns 0, or -1 if mode is not one of the above, fn
// is null for WARNP_CALLBACK, or the call comes from inside a receiver
// (where it would wait for itself).  A message raised inside a receiver is
// dropped.
int warnp_sink(int mode, warnp_sink_fn * fn, void * arg);

// warnp_syslog(enable): non-zero sends later messages to the system log.
void warnp_syslog(int enable);

// warnp_syslog_priority(priority): the syslog priority of later messages.
void warnp_syslog_priority(int priority);

// warnp_errno(...): report with error text if errno is set, plainly if not;
// warnp_plain(...): report plainly.  Both leave errno at 0.
#define warnp_errno(...) do {						\
	if (errno != 0) {						\
		libhollin_warn(__VA_ARGS__);				\
		errno = 0;						\
	} else								\
		libhollin_warnx(__VA_ARGS__);				\
} while (0)

#define warnp_plain(...) do {						\
	libhollin_warnx(__VA_ARGS__);					\
	errno = 0;							\
} while (0)

#endif
