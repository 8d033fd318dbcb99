#ifndef LIBHOLLIN_UTIL_READPASS_FILE_H
#define LIBHOLLIN_UTIL_READPASS_FILE_H

// readpass_file(passwd, filename): reads the file filename, which must hold
// exactly one line of at most 2047 bytes counting its line end (or be empty),
// and stores a newly allocated NUL-terminated copy of that line, cut at its
// first '\r' or '\n', in *passwd; an empty file gives the empty string.  The
// caller owns the copy and must wipe it over its length with insecure_memzero
// before freeing it.  Returns 0 on success; -1 after reporting the failure,
// with *passwd not to be used.
int readpass_file(char ** passwd, const char * filename);

#endif
