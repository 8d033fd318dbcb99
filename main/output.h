#ifndef MAIN_OUTPUT_H
#define MAIN_OUTPUT_H

#include <cstdio>

// The output of enc and dec.  A named output that does not exist yet, or an
// existing regular file that a replacement would leave indistinguishable to
// its users, is written to a new temporary file in its directory and moved
// into place only when the command has succeeded, so that a failure or a
// signal leaves the old file (or no file) behind.  Indistinguishable means:
// one link, not a mount point, in a directory that is not append-only or
// immutable, an owner, group, mode, ACL and extended attributes that the
// new file can be given exactly, and the same user-settable inode flags
// (lsattr: no-dump, no-atime, no-copy-on-write, ...) as a new file in that
// directory gets.  A replacement never carries file capabilities
// (security.capability) or the set-user-id and set-group-id bits: writing
// the file would drop them too.  Everything else (such a file otherwise,
// devices, FIFOs, terminals, symbolic links) is written in place: opened
// without truncation, truncated only when the first byte is written (or
// when it is kept empty).  Standard output is written as it is.  Every
// stdio buffer that an output's bytes pass through is wiped when it is
// closed.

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
// regular file is opened as a shell's redirection would open it (with
// O_CREAT, so that fs.protected_regular applies), and refused with the
// error that gives; nothing existing is truncated.  A new output gets what
// open(name, O_CREAT | O_WRONLY, 0666) would give it (umask, default ACL),
// a replaced file its own owner, group, permission bits (less the set-id
// bits) and attributes (less file capabilities).  A new output's name is
// taken only at commit (O_EXCL): a file made under that name meanwhile
// fails the commit with EEXIST and is left alone.  Returns 0, or -1 with
// errno set; nothing is reported.  Only one output may be open at a time.
int output_open(const char * name, struct output * o);

// How output_close ends an output.
enum output_end {
	OUTPUT_ABANDON = 0,	// a temporary file is removed; what was
				// written in place stays
	OUTPUT_KEEP = 1,	// committed
	OUTPUT_RETRACT = 2	// as OUTPUT_ABANDON, and a regular file
				// written in place is cut back to empty
};

// output_close(o, end): ends the output *o as end says.  OUTPUT_KEEP
// flushes it (to the disk for a temporary file and its directory) and
// moves a temporary file into place, with the fatal signals held: one
// taken over that is pending by then aborts the commit (EINTR) and takes
// effect once they are let through; one that arrives after the rename is
// dropped, the command being done.  A commit that fails removes the
// temporary file and leaves the old file, or no file: nothing is written in
// place after the work was done.  Returns 0, or -1 if bytes may not have
// reached the output: errno is then the cause, or 0 if the stream's error
// indicator was set by an earlier write whose cause is no longer known
// (standard output).  Otherwise returns 0.  No temporary file remains in
// any case, and the caller's signal dispositions and mask are as they were
// before output_open.  Standard output, devices and FIFOs are flushed
// whatever end says; standard output is never closed.
int output_close(struct output * o, int end);

namespace output_internal {

// The ways of output_open_how, or-ed together.
constexpr int OPEN_TMPFILE = 1;		// try a nameless temporary file
constexpr int OPEN_NO_WRITER = 2;	// as if no writing thread could be
					// had: the stream writes the file

// output_open_how(name, o, how): output_open, but a temporary file without
// a name (O_TMPFILE) is tried only with OPEN_TMPFILE; the named temporary
// file is always the fallback.  output_open is OPEN_TMPFILE.
int output_open_how(const char * name, struct output * o, int how);

// The calls through which a kept temporary file reaches the disk and its
// name; a test stands in for them to watch their order or to fail one.
struct output_ops {
	int (* fsync)(int fd);
	int (* renameat)(int olddirfd, const char * oldpath, int newdirfd,
	    const char * newpath);
};

// output_close_with(o, end, ops): output_close through the calls of *ops.
int output_close_with(struct output * o, int end,
    const struct output_ops * ops);

}

#endif
