#ifndef MAIN_OUTPUT_WRITER_H
#define MAIN_OUTPUT_WRITER_H

#include <cstddef>
#include <cstdio>

// The stream of a temporary output file, written by a thread of its own so
// that writing the bytes to the disk overlaps the work of the caller that
// produces them.  The bytes pass through a few large buffers, each wiped as
// soon as it is written; full buffers go to the disk directly (O_DIRECT)
// where the file system allows, else through the page cache with their
// write-back started as the file grows, so that the caller's final fsync
// finds little left to do.
struct output_writer;

// output_writer_open(fd, w): a new unbuffered stream that writes, from
// offset 0, to the regular file fd, which it owns from now on: fclose of
// the stream discards whatever is not written yet, stops and joins the
// thread, wipes and frees the buffers and *w, and closes fd.  Stores the
// writer in *w, for output_writer_drain.  A write fails (the stream's error
// indicator is set, errno is the cause) once an earlier write has failed;
// one that fails later is reported by output_writer_drain.  The thread
// starts at the first full buffer, with every signal blocked; an output
// that never fills one, or a thread that cannot be started, is written on
// the caller's thread.  Returns the stream, or null with errno set (fd is
// then still the caller's).
FILE * output_writer_open(int fd, struct output_writer ** w);

// output_writer_drain(w): writes every byte handed to the stream of w into
// its file and waits until that is done.  The file is not synced: the
// caller does that; fd is back to its own flags (no O_DIRECT) for it and
// for reading.  Returns 0, or -1 with errno the cause of the first write
// that failed.
int output_writer_drain(struct output_writer * w);

namespace output_writer_internal {

// The buffers: BUF_COUNT of BUF_LEN bytes each, the thread writing them in
// turn while the caller fills the next.
constexpr size_t BUF_LEN = size_t(1) << 20;
constexpr int BUF_COUNT = 4;

}

#endif
