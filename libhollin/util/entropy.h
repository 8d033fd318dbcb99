#ifndef LIBHOLLIN_UTIL_ENTROPY_H
#define LIBHOLLIN_UTIL_ENTROPY_H

#include <cstddef>
#include <cstdint>

// entropy_read(buf, buflen): fills buf with exactly buflen bytes read from
// the operating system's random device, /dev/urandom.  Returns 0 on
// success; on failure reports why (one diagnostic line) and returns -1,
// and buf may then hold anything.
int entropy_read(uint8_t * buf, size_t buflen);

#endif
