#ifndef LIB_PLATFORM_CRYPTO_CRYPTO_MORVEX_H
#define LIB_PLATFORM_CRYPTO_CRYPTO_MORVEX_H

#include <cstddef>
#include <cstdint>

// crypto_morvex(passwd, passwdlen, salt, saltlen, N, r, p, buf, buflen):
// derives buflen bytes from the passphrase passwd (passwdlen bytes) and the
// salt salt (saltlen bytes) with the memory-hard function of cost N (a
// power of two, at least 2), block size factor r and parallelisation p, and
// writes them to buf.  The p lanes are mixed one after another through one
// table: it needs about 128 * r * (N + p + 2) bytes of working memory,
// allocated and freed within the call; the table (128 * r * N bytes) is
// mapped from the kernel, kept out of core dumps and unmapped, or if under
// 64 KiB taken from the heap and wiped, and one of 32 MiB or more
// is faulted in ahead of the mixing by up to four threads of the call,
// joined before it returns.  A pointer whose length is 0 is never
// dereferenced and may be null; buf may not overlap passwd or salt.
// Returns 0 and leaves errno at 0 on success; on failure returns -1 with
// errno set and buf unwritten: EINVAL if r or p is 0 or N is not a power
// of two at least 2, EFBIG if buflen exceeds 32 * (2^32 - 1) or
// r * p >= 2^30, ENOMEM if the working areas would not fit the address
// space, or the allocator's code.  The first call in the process chooses
// the mixing core (which may print a warning) before testing its own
// arguments: of the cores that pass their self-test, the one that mixes a
// small block fastest in a race of well under a millisecond.  The output
// does not depend on the core.  If no core passes, this and every later
// call returns -1 with errno ENOTRECOVERABLE.
int crypto_morvex(const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t N, uint32_t _r,
    uint32_t _p, uint8_t * buf, size_t buflen);

// crypto_morvex_within(passwd, ..., buf, buflen, memlimit): crypto_morvex,
// but when p > 1 the lanes are mixed concurrently, on up to min(p, the
// processors this thread may run on) threads counting the caller's, each
// with a table and scratch of its own, as long as the working memory stays
// within memlimit bytes: one lane at a time (the memory of crypto_morvex)
// when that is all that fits, or when a lane is too small (under 4096 core
// operations, 4 * N * r) to pay for a thread.  The result is the same byte
// for byte.  The helper threads start with every signal blocked and are
// joined before the call returns; if one cannot start or get its table,
// the others mix its lanes.  Same arguments, results and errno as
// crypto_morvex.
int crypto_morvex_within(const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t N, uint32_t _r,
    uint32_t _p, uint8_t * buf, size_t buflen, size_t memlimit);

// crypto_morvex_memlimit(maxmem, maxmemfrac): the memory limit of
// memtouse(maxmem, maxmemfrac) for crypto_morvex_within, or 0 (one lane at
// a time) if it cannot be found.  errno is left as it was.
size_t crypto_morvex_memlimit(size_t maxmem, double maxmemfrac);

#endif
