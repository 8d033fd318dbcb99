/*
 * Formats twice: once into no buffer to learn the length, then into a heap block of that length
 * plus one for the NUL.
 */
#include "libhollin/util/asprintf.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

int
libhollin_asprintf(char ** ret, const char * format, ...)
{
	va_list ap;
	int len;
	int len2;

	// Measure first; the arguments are then walked a second time.
	va_start(ap, format);
	len = vsnprintf(nullptr, 0, format, ap);
	va_end(ap);
	if (len < 0)
		return (-1);

	if ((*ret = static_cast<char *>(malloc(static_cast<size_t>(len) + 1)))
	    == nullptr)
		return (-1);

	// The first pass used ap up, so it must be started afresh.
	va_start(ap, format);
	len2 = vsnprintf(*ret, static_cast<size_t>(len) + 1, format, ap);
	va_end(ap);
	if (len2 < 0) {
		free(*ret);
		*ret = nullptr;
		return (-1);
	}

	return (len2);
}
