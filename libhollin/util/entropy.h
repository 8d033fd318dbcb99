#ifndef LIBHOLLIN_UTIL_ENTROPY_H
#define LIBHOLLIN_UTIL_ENTROPY_H

#include <cstddef>
#include <cstdint>

// entropy_read(buf, buflen): fills buf with exactly buflen bytes read from
// the operating system's random device, /dev/urandom.  Returns 0 on
// success; on failure reports why (one diagnostic line) and returns -1,
// and buf may then hold anything.
int entropy_read(uint8_t * buf, size_t buflen);

// entropy_read_path: the device entropy_read opens, "/dev/urandom".  Only a
// test may point it elsewhere (a missing, empty or failing device), while
// no other thread reads entropy.
extern const char * entropy_read_path;

#endif
