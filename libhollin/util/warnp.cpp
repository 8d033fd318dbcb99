#include "libhollin/util/warnp.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <syslog.h>

namespace {

char * name = nullptr;
int initialized = 0;
int use_syslog = 0;
int syslog_priority = LOG_WARNING;

void
done(void)
{

	free(name);
	name = nullptr;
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

void
vwarn_common(const char * fmt, va_list ap, const char * errtext)
{

	if (use_syslog) {
		vlog(fmt, ap, errtext);
		return;
	}
	fprintf(stderr, "%s", (name != nullptr) ? name : "(unknown)");
	if (fmt != nullptr) {
		fprintf(stderr, ": ");
		vfprintf(stderr, fmt, ap);
	}
	if (errtext != nullptr)
		fprintf(stderr, ": %s\n", errtext);
	else
		fprintf(stderr, "\n");
}

}

void
warnp_setprogname(const char * progname)
{
	const char * p;

	free(name);
	name = nullptr;

	// Keep only the base name.
	for (p = progname; progname[0] != '\0'; progname++)
		if (progname[0] == '/')
			p = progname + 1;
	name = strdup(p);

	if (initialized == 0) {
		atexit(done);
		initialized = 1;
	}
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
