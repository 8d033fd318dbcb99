#ifndef MAIN_OUTPUT_H
#define MAIN_OUTPUT_H

#include <cstdio>

// The output of enc and dec.  A named output that does not exist yet, or an
// existing regular file that a replacement would leave indistinguishable to
// its users, is written to a new temporary file in its directory and moved
// into place only when the command has succeeded, so that a failure or a
// signal leaves the old file (or no file) behind.  Indistinguishable means:
// one link, not a mount point, in a directory that is not append-only or
// immutable, and an owner, group, mode, ACL and extended attributes that the
// new file can be given exactly.  Everything else (such a file otherwise, devices, FIFOs,
// terminals, symbolic links) is written in place: opened without
// truncation, truncated only when the first byte is written (or when it is
// kept empty).  Standard output is written as it is.

enum output_kind {
	OUTPUT_STDOUT = 0,	// standard output
	OUTPUT_INPLACE = 1,	// the named path itself
	OUTPUT_TEMP = 2		// a temporary file beside the named path
};

// An open output.  The strings point into the caller's name; nothing here is
// heap memory.
struct output {
	FILE * f;		// the stream to write
	enum output_kind kind;
	int fd;			// OUTPUT_TEMP: the temporary file, read-write
	int target;		// OUTPUT_TEMP: the file replaced, open for
				// writing; -1 for a new output
	int dirfd;		// OUTPUT_TEMP: the directory of the path
	int anonymous;		// OUTPUT_TEMP: no name until committed
	const char * base;	// OUTPUT_TEMP: last component of the path
	struct output_writer * writer;	// OUTPUT_TEMP: the thread writing f,
				// or null if f writes fd itself
};

// output_open(name, o): opens the output named name (null: standard
// output) into *o.  The empty name does not exist (ENOENT).  An existing
// regular file that this process may not open for writing is refused with
// the error that opening it would give; nothing existing is truncated.  A
// new output gets what open(name, O_CREAT | O_WRONLY, 0666) would give it
// (umask, default ACL), a replaced file its own owner, group, mode and
// attributes.  Returns 0, or -1 with errno set; nothing is reported.  Only
// one output may be open at a time.
int output_open(const char * name, struct output * o);

// output_close(o, keep): ends the output *o.  If keep is nonzero, flushes
// it (to the disk for a temporary file and its directory) and moves a
// temporary file into place; where that cannot be done, copies it into the
// named file in place instead.  No temporary file remains in any case.
// Returns 0, or -1 if bytes may not have reached the output: errno is then
// the cause, or 0 if the stream's error indicator was set by an earlier
// write whose cause is no longer known (standard output).  If keep is zero,
// a temporary file is removed and anything written in place stays; returns
// 0.  Standard output is only flushed, never closed.
int output_close(struct output * o, int keep);

namespace output_internal {

// output_open_how(name, o, anonymous_ok): output_open, but a temporary file
// without a name (O_TMPFILE) is tried only if anonymous_ok is nonzero; the
// named temporary file is always the fallback.
int output_open_how(const char * name, struct output * o, int anonymous_ok);

// The calls through which a kept temporary file reaches the disk and its
// name; a test stands in for them to watch their order or to fail one.
struct output_ops {
	int (* fsync)(int fd);
	int (* renameat)(int olddirfd, const char * oldpath, int newdirfd,
	    const char * newpath);
};

// output_close_with(o, keep, ops): output_close through the calls of *ops.
int output_close_with(struct output * o, int keep,
    const struct output_ops * ops);

}

#endif
