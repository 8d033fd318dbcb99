#ifndef LIBHOLLIN_UTIL_HUMANSIZE_H
#define LIBHOLLIN_UTIL_HUMANSIZE_H

#include <cstdint>

// humansize(size): returns a newly allocated text for the byte count size,
// which the caller frees: "%d B" below 1000, else the value in the largest
// power of 1000 that keeps it at least 1, with a decimal prefix letter
// (k, M, G, T, P, E), truncated, with one decimal place below 10 ("1.9 kB",
// "99 kB").  Returns null after reporting a failure.
char * humansize(uint64_t size);

// humansize_parse(s, size): reads s of the form digits, an optional blank,
// an optional prefix letter (k, M, G, T, P or E, powers of 1000) and an
// optional "B", with nothing else, and stores the value in *size.  Returns 0
// on success, or -1 without a message if s has another form or the value
// does not fit in 64 bits; *size is then not meaningful.
int humansize_parse(const char * s, uint64_t * size);

#endif
