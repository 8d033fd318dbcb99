#ifndef LIBHOLLIN_UTIL_WARNP_H
#define LIBHOLLIN_UTIL_WARNP_H

#include <cerrno>
#include <cstddef>

// Diagnostics: every message is one line on standard error, "name: message"
// with ": error text" appended by libhollin_warn.

// warnp_setprogname(progname): sets the message prefix to a heap copy of the
// part of progname after its last '/'.  If the copy fails the prefix becomes
// "(unknown)".  The first call arranges for the copy to be freed at exit.
void warnp_setprogname(const char * progname);

// libhollin_warn(fmt, ...): prints the program name, ": " and the formatted
// message (if fmt is not null), then ": " and strerror(errno).
void libhollin_warn(const char * fmt, ...)
    __attribute__((format(printf, 1, 2)));

// libhollin_warnx(fmt, ...): as libhollin_warn, without the error text.
void libhollin_warnx(const char * fmt, ...)
    __attribute__((format(printf, 1, 2)));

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
