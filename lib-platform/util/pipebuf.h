#ifndef LIB_PLATFORM_UTIL_PIPEBUF_H
#define LIB_PLATFORM_UTIL_PIPEBUF_H

#include <cstddef>

// The capacity pipebuf_grow gives a pipe: sixteen 64 KiB chunks, so that the
// process at the other end can run that far ahead instead of waiting for
// every chunk to be taken.
constexpr size_t PIPEBUF_SIZE = 1048576;

// pipebuf_grow(fd): if fd is a pipe (or FIFO) that holds less than
// PIPEBUF_SIZE bytes and the system lets its capacity be set, raises it to
// PIPEBUF_SIZE; a larger capacity is never reduced.  Only an optimisation:
// the data through the pipe is the same either way.  Returns 0 if fd is a
// pipe with at least PIPEBUF_SIZE bytes of capacity on return, else -1 (not
// a pipe, no such control on this system, or refused).  Prints nothing and
// leaves errno as it was.
int pipebuf_grow(int fd);

#endif
