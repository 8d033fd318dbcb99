/*
 * Scans a name once and returns it untouched if printable; otherwise a second pass builds the
 * escaped copy in the caller's buffer.
 */
#include "libhollin/util/shown_name.h"

#include <cassert>
#include <cstring>

namespace {

bool
needs_escape(unsigned char c)
{

	return ((c < 0x20) || (c == 0x7f));
}

}

const char *
name_shown(const char * name, struct shown_name_buf * buf)
{
	const unsigned char * s = reinterpret_cast<const unsigned char *>(name);
	size_t n = 0;

	assert(name != nullptr);
	while ((*s != '\0') && !needs_escape(*s))
		s++;
	if (*s == '\0')
		return (name);

	for (s = reinterpret_cast<const unsigned char *>(name); *s != '\0';
	    s++) {
		// Testing for the whole escape first keeps n at most SHOWN_NAME_MAX, so the dots and their
		// NUL still fit.
		if (n + (needs_escape(*s) ? 4 : 1) > SHOWN_NAME_MAX) {
			memcpy(&buf->text[n], "...", sizeof("..."));
			return (buf->text);
		}
		if (needs_escape(*s)) {
			buf->text[n++] = '\\';
			// 0x7f is 127: the digits are 1, 7 and 7, giving \177.
			buf->text[n++] = static_cast<char>('0' + (*s >> 6));
			buf->text[n++] =
			    static_cast<char>('0' + ((*s >> 3) & 7));
			buf->text[n++] = static_cast<char>('0' + (*s & 7));
		} else {
			buf->text[n++] = static_cast<char>(*s);
		}
	}
	buf->text[n] = '\0';
	return (buf->text);
}
