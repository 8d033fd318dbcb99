#ifndef LIBHOLLIN_UTIL_SHOWN_NAME_H
#define LIBHOLLIN_UTIL_SHOWN_NAME_H

#include <cstddef>

// A name (of a file, a variable) as a message shows it: each byte below
// 0x20 and the byte 0x7f as a backslash and three octal digits (ESC is
// \033, CR \015, LF \012), so that a crafted name cannot move the cursor,
// recolour or retitle the terminal that shows the message, or forge a line
// of its own; every other byte, UTF-8 and a backslash included, as it is.

// The most bytes of an escaped name: four for each of PATH_MAX bytes.  A
// longer one is cut after whole escapes and ends in "...".
constexpr size_t SHOWN_NAME_MAX = 4 * 4096;

// Room for an escaped name: give one to name_shown, on the stack of the
// message's caller.
struct shown_name_buf {
	char text[SHOWN_NAME_MAX + sizeof("...")];
};

// name_shown(name, buf): name itself if it holds no byte to escape (so a
// printable name of any length is shown as it is), else its escaped form
// in buf->text.  name is never null.  Leaves errno as it was, so that it
// can stand in the arguments of warnp_errno.
const char * name_shown(const char * name, struct shown_name_buf * buf);

#endif
