#ifndef MAIN_OUTPUT_H
#define MAIN_OUTPUT_H

#include "include/morvex/morvexenc.h"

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
// without truncation, truncated only when the body begins (or when it is
// kept empty).  Standard output is written as it is.  An output is a
// descriptor that the library's body pipeline writes (output_begin hands
// it over with the commit step): no stdio buffer, thread or copy of the
// bytes here.

enum output_kind {
	OUTPUT_STDOUT = 0,	// standard output
	OUTPUT_INPLACE = 1,	// the named path itself
	OUTPUT_TEMP = 2		// a temporary file beside the named path
};

// An open output: descriptors and flags, and a string that points into the
// caller's name.
struct output {
	enum output_kind kind;
	int fd;			// the descriptor written: standard output's,
				// the file in place, or the temporary file
				// (read-write)
	int regular;		// OUTPUT_INPLACE: a regular file
	int begun;		// output_begin has handed it over
	int committed;		// OUTPUT_TEMP: in place under its name
	int target;		// OUTPUT_TEMP: the file replaced, open for
				// writing; -1 for a new output
	int dirfd;		// OUTPUT_TEMP: the directory of the path
	int anonymous;		// OUTPUT_TEMP: no name until committed
	const char * base;	// OUTPUT_TEMP: last component of the path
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

// output_begin(o, sink): the body begins: a regular file written in place
// is cut to empty (once), and *sink receives o's descriptor with
// output_commit as its commit step (no progress callback), for
// morvexenc_file_copy_sink or morvexdec_file_copy_sink.  Returns 0, or -1
// with errno set if the file cannot be cut.
int output_begin(struct output * o, struct morvexenc_sink * sink);

// output_commit(o): the commit step of a sink from output_begin (o is the
// struct output): for a temporary file what output_close does to keep it,
// syncing it and moving it into place with the fatal signals held; nothing
// for the other kinds.  Once it has succeeded, output_close with
// OUTPUT_KEEP only releases.  Returns 0, or -1 with errno set (the
// temporary's name then removed, the old file or none left).
int output_commit(void * o);

// How output_close ends an output.
enum output_end {
	OUTPUT_ABANDON = 0,	// a temporary file is removed; what was
				// written in place stays
	OUTPUT_KEEP = 1,	// committed
	OUTPUT_RETRACT = 2	// as OUTPUT_ABANDON, and a regular file
				// written in place is cut back to empty
};

// output_close(o, end): ends the output *o as end says.  OUTPUT_KEEP,
// unless output_commit has done it, syncs a temporary file (and its
// directory) and
// moves a temporary file into place, with the fatal signals held: one
// taken over that is pending by then aborts the commit (EINTR) and takes
// effect once they are let through; one that arrives after the rename is
// dropped, the command being done.  A commit that fails removes the
// temporary file and leaves the old file, or no file: nothing is written in
// place after the work was done.  Returns 0, or -1 if bytes may not have
// reached the output: errno is then the cause.  Otherwise returns 0.  No
// temporary file remains in any case, and the caller's signal dispositions
// and mask are as they were before output_open.  Standard output is never
// closed.
int output_close(struct output * o, int end);

namespace output_internal {

// The ways of output_open_how, or-ed together.
constexpr int OPEN_TMPFILE = 1;		// try a nameless temporary file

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
