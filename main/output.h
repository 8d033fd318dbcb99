#ifndef MAIN_OUTPUT_H
#define MAIN_OUTPUT_H

#include <cstdio>

// The output of enc and dec.  A named output that is a regular file, or that
// does not exist yet, is written to a new temporary file in its directory
// and moved into place only when the command has succeeded, so that a
// failure or a signal leaves the old file (or no file) behind.  Anything
// else (devices, FIFOs, terminals, symbolic links, standard output) is
// written in place.

enum output_kind {
	OUTPUT_STDOUT = 0,	// standard output
	OUTPUT_INPLACE = 1,	// the named path itself
	OUTPUT_TEMP = 2		// a temporary file beside the named path
};

// An open output.  The strings point into the caller's name or into buffers
// of the module; nothing here is heap memory.
struct output {
	FILE * f;		// the stream to write
	enum output_kind kind;
	int dirfd;		// OUTPUT_TEMP: the directory of the path
	int anonymous;		// OUTPUT_TEMP: no name until committed
	const char * base;	// OUTPUT_TEMP: last component of the path
};

// output_open(name, o): opens the output named name (null: standard
// output) into *o.  An existing regular file that this process may not open
// for writing is refused with the error that opening it would give.
// Returns 0, or -1 with errno set; nothing is reported.  Only one output
// may be open at a time.
int output_open(const char * name, struct output * o);

// output_close(o, keep): ends the output *o.  If keep is nonzero, flushes
// it (to the disk for a temporary file) and moves a temporary file into
// place; returns 0, or -1 with errno set if bytes may not have reached the
// output (a temporary file is then removed).  If keep is zero, a temporary
// file is removed and anything written in place stays; returns 0.  Standard
// output is only flushed, never closed.
int output_close(struct output * o, int keep);

namespace output_internal {

// output_open_how(name, o, anonymous_ok): output_open, but a temporary file
// without a name (O_TMPFILE) is tried only if anonymous_ok is nonzero; the
// named temporary file is always the fallback.
int output_open_how(const char * name, struct output * o, int anonymous_ok);

}

#endif
