#include "libhollin/util/warnp.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pthread.h>
#include <syslog.h>

namespace {

char * name = nullptr;
int initialized = 0;
int use_syslog = 0;
int syslog_priority = LOG_WARNING;
int sink_mode = WARNP_PRINT;
warnp_sink_fn * sink_fn = nullptr;
void * sink_arg = nullptr;

// A library's caller may raise messages from several threads and change
// the sink from any of them: one message at a time, and the sink changes
// only between messages.  A thread inside a receiver already holds the
// lock; it must neither wait for it nor raise a message through it.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
thread_local bool delivering = false;

void
lock_unless_delivering(void)
{

	if (!delivering)
		pthread_mutex_lock(&lock);
}

void
unlock_unless_delivering(void)
{

	if (!delivering)
		pthread_mutex_unlock(&lock);
}

// A child has only the thread that forked: a lock that another thread held
// is made free again.  (Waiting for it in fork() instead could deadlock
// with a self-test that holds the choice lock and is about to warn.)  The
// state it guards is whole at every instant: each change is one store.
void
reset_in_child(void)
{
	pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;

	if (!delivering)
		lock = fresh;
}

[[maybe_unused]] const int fork_handlers =
    pthread_atfork(nullptr, nullptr, reset_in_child);

void
done(void)
{
	char * old;

	lock_unless_delivering();
	old = name;
	name = nullptr;
	unlock_unless_delivering();
	free(old);
}

// The prefix before warnp_setprogname: a host program that links the
// library never calls it, and its users should still see whose message
// it is.
const char *
system_name(void)
{
	const char * s = nullptr;

#if defined(__linux__) && defined(_GNU_SOURCE)
	s = program_invocation_short_name;
#elif defined(__FreeBSD__) || defined(__NetBSD__) || \
    defined(__OpenBSD__) || defined(__DragonFly__) || defined(__APPLE__)
	s = getprogname();
#endif
	return ((s != nullptr) ? s : "(unknown)");
}

// Expand fmt into a fixed buffer for the system log (cut to 4095 bytes).
void
vlog(const char * fmt, va_list ap, const char * errtext)
{
	char msgbuf[4096];

	if (fmt != nullptr) {
		vsnprintf(msgbuf, sizeof(msgbuf), fmt, ap);
		if (errtext != nullptr)
			syslog(syslog_priority, "%s: %s\n", msgbuf, errtext);
		else
			syslog(syslog_priority, "%s\n", msgbuf);
	} else {
		if (errtext != nullptr)
			syslog(syslog_priority, "%s\n", errtext);
		else
			syslog(syslog_priority, "\n");
	}
}

// The message as a receiver gets it: the parts that standard error would
// show after the name, without the line end (cut to 4095 bytes).
void
vdeliver(const char * fmt, va_list ap, const char * errtext)
{
	char msgbuf[4096] = "";
	size_t len = 0;

	if (fmt != nullptr) {
		vsnprintf(msgbuf, sizeof(msgbuf), fmt, ap);
		len = strlen(msgbuf);
	}
	if (errtext != nullptr)
		snprintf(&msgbuf[len], sizeof(msgbuf) - len, "%s%s",
		    (fmt != nullptr) ? ": " : "", errtext);
	sink_fn(msgbuf, sink_arg);
}

void
vprint(const char * fmt, va_list ap, const char * errtext)
{

	fprintf(stderr, "%s", (name != nullptr) ? name : system_name());
	if (fmt != nullptr) {
		fprintf(stderr, ": ");
		vfprintf(stderr, fmt, ap);
	}
	if (errtext != nullptr)
		fprintf(stderr, ": %s\n", errtext);
	else
		fprintf(stderr, "\n");
}

void
vwarn_common(const char * fmt, va_list ap, const char * errtext)
{
	int saved_errno = errno;

	// A receiver that reports through here would wait for itself.
	if (delivering)
		return;
	pthread_mutex_lock(&lock);
	delivering = true;
	if (sink_mode == WARNP_CALLBACK)
		vdeliver(fmt, ap, errtext);
	else if (sink_mode == WARNP_PRINT && use_syslog)
		vlog(fmt, ap, errtext);
	else if (sink_mode == WARNP_PRINT)
		vprint(fmt, ap, errtext);
	delivering = false;
	pthread_mutex_unlock(&lock);
	errno = saved_errno;
}

}

void
warnp_setprogname(const char * progname)
{
	const char * p;
	char * copy, * old;

	// Keep only the base name.
	for (p = progname; progname[0] != '\0'; progname++)
		if (progname[0] == '/')
			p = progname + 1;
	copy = strdup(p);

	lock_unless_delivering();
	old = name;
	name = copy;
	if (initialized == 0) {
		atexit(done);
		initialized = 1;
	}
	unlock_unless_delivering();
	free(old);
}

void
libhollin_warn(const char * fmt, ...)
{
	va_list ap;
	// Take the text now: formatting may itself change errno.
	const char * errtext = strerror(errno);

	va_start(ap, fmt);
	vwarn_common(fmt, ap, errtext);
	va_end(ap);
}

void
libhollin_warnx(const char * fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vwarn_common(fmt, ap, nullptr);
	va_end(ap);
}

int
warnp_sink(int mode, warnp_sink_fn * fn, void * arg)
{

	if ((mode != WARNP_PRINT) && (mode != WARNP_QUIET) &&
	    (mode != WARNP_CALLBACK))
		return (-1);
	if ((mode == WARNP_CALLBACK) && (fn == nullptr))
		return (-1);
	if (delivering)
		return (-1);

	pthread_mutex_lock(&lock);
	sink_mode = mode;
	sink_fn = (mode == WARNP_CALLBACK) ? fn : nullptr;
	sink_arg = (mode == WARNP_CALLBACK) ? arg : nullptr;
	pthread_mutex_unlock(&lock);
	return (0);
}

void
warnp_syslog(int enable)
{

	use_syslog = enable;
}

void
warnp_syslog_priority(int priority)
{

	syslog_priority = priority;
}
