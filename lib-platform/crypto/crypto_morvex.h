#ifndef LIB_PLATFORM_CRYPTO_CRYPTO_MORVEX_H
#define LIB_PLATFORM_CRYPTO_CRYPTO_MORVEX_H

#include <cstddef>
#include <cstdint>

// crypto_morvex(passwd, passwdlen, salt, saltlen, N, r, p, buf, buflen):
// derives buflen bytes from the passphrase passwd (passwdlen bytes) and the
// salt salt (saltlen bytes) with the memory-hard function of cost N (a
// power of two, at least 2), block size factor r and parallelisation p, and
// writes them to buf.  Needs about 128 * r * (N + p + 2) bytes of working
// memory, allocated and freed within the call; the table (128 * r * N
// bytes) is mapped from the kernel, kept out of core dumps and unmapped, or
// if under 64 KiB taken from the heap and wiped, and a large one is faulted
// in by a helper thread of the call, joined before it returns.  A pointer
// whose length is 0 is never dereferenced and may be null; buf may not
// overlap passwd or salt.  Returns 0 and leaves errno at 0 on success; on failure
// returns -1 with errno set and buf unwritten: EINVAL if r or p is 0 or N is
// not a power of two at least 2, EFBIG if buflen exceeds 32 * (2^32 - 1) or
// r * p >= 2^30, ENOMEM if the working areas would not fit the address
// space, or the allocator's code.  The first call in the process chooses
// the mixing core by a self-test (which may print a warning) before testing
// its own arguments; if even the portable core fails it, this and every
// later call returns -1 with errno ENOTRECOVERABLE.
int crypto_morvex(const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t N, uint32_t _r,
    uint32_t _p, uint8_t * buf, size_t buflen);

// Internal entry points, not part of the library's interface.

// A mixing core: crypto_morvex_smix or crypto_morvex_smix_sse2.
typedef void (* crypto_morvex_smix_t)(uint8_t *, size_t, uint64_t, void *,
    void *);

// _crypto_morvex(..., smix): crypto_morvex with the mixing core smix, without
// the self-test and the choice of core.  Same arguments and results.
int _crypto_morvex(const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t N, uint32_t _r,
    uint32_t _p, uint8_t * buf, size_t buflen, crypto_morvex_smix_t smix);

// crypto_morvex_testsmix(smix): runs the built-in known-answer test with the
// core smix; returns 0 if smix passes and nonzero if not.
int crypto_morvex_testsmix(crypto_morvex_smix_t smix);

// crypto_morvex_rechoose(test): makes the choice of core again, with the
// known-answer test test (0: the core passes) in place of the built-in one,
// and stores it as this process's; returns it (CRYPTO_MORVEX_SMIX_NONE if
// no core passes).  For tests; not while another thread derives.
int crypto_morvex_rechoose(int (* test)(crypto_morvex_smix_t));

// crypto_morvex_smix_chosen(): the core this process chose, or null if
// crypto_morvex has not been called yet or no core passed.
crypto_morvex_smix_t crypto_morvex_smix_chosen(void);

// The mixing cores, indexed from 0 to CRYPTO_MORVEX_NSMIX - 1, the portable
// one first; the SSE2 one is built on x86 only.
constexpr int CRYPTO_MORVEX_SMIX_PORTABLE = 0;
constexpr int CRYPTO_MORVEX_SMIX_SSE2 = 1;
constexpr int CRYPTO_MORVEX_NSMIX = 2;
// The choice when no core passes the self-test.
constexpr int CRYPTO_MORVEX_SMIX_NONE = CRYPTO_MORVEX_NSMIX;

// crypto_morvex_smix_impl(impl): core impl, for _crypto_morvex, if it is
// built here and this processor can run it; null if not.  No self-test.
crypto_morvex_smix_t crypto_morvex_smix_impl(int impl);

// crypto_morvex_smix_name(impl): a short name of core impl, for messages.
const char * crypto_morvex_smix_name(int impl);

#endif
