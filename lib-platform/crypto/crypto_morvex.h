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
// allocated and freed within the call; the table (128 * r * N
// bytes) is mapped from the kernel, kept out of core dumps and unmapped, or
// if under 64 KiB taken from the heap and wiped, and a large one is faulted
// in by a helper thread of the call, joined before it returns.  A pointer
// whose length is 0 is never dereferenced and may be null; buf may not
// overlap passwd or salt.  Returns 0 and leaves errno at 0 on success; on failure
// returns -1 with errno set and buf unwritten: EINVAL if r or p is 0 or N is
// not a power of two at least 2, EFBIG if buflen exceeds 32 * (2^32 - 1) or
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
// operations, 4 * N * r) to pay for a thread.  The result is the same byte for byte.  The helper threads
// start with every signal blocked and are joined before the call returns;
// if one cannot start or get its table, the others mix its lanes.  Same
// arguments, results and errno as crypto_morvex.
int crypto_morvex_within(const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t N, uint32_t _r,
    uint32_t _p, uint8_t * buf, size_t buflen, size_t memlimit);

// crypto_morvex_memlimit(maxmem, maxmemfrac): the memory limit of
// memtouse(maxmem, maxmemfrac) for crypto_morvex_within, or 0 (one lane at
// a time) if it cannot be found.  errno is left as it was.
size_t crypto_morvex_memlimit(size_t maxmem, double maxmemfrac);

// Internal entry points, not part of the library's interface.

// A mixing core: crypto_morvex_smix or crypto_morvex_smix_sse2.
typedef void (* crypto_morvex_smix_t)(uint8_t *, size_t, uint64_t, void *,
    void *);

// One entry of a table of mixing cores: its name, whether this processor
// can run it (null: not built here), the core, and the warning printed if
// it fails its self-test.
struct crypto_morvex_impl {
	const char * name;
	int (* runs)(void);
	crypto_morvex_smix_t smix;
	const char * warning;
};

// The mixing cores, indexed from 0 to CRYPTO_MORVEX_NSMIX - 1, the portable
// one first; the SSE2 one is built on x86 only.
constexpr int CRYPTO_MORVEX_SMIX_PORTABLE = 0;
constexpr int CRYPTO_MORVEX_SMIX_SSE2 = 1;
constexpr int CRYPTO_MORVEX_NSMIX = 2;
// The choice when no core passes the self-test.
constexpr int CRYPTO_MORVEX_SMIX_NONE = CRYPTO_MORVEX_NSMIX;

// How _crypto_morvex_lanes runs the lanes: the memory limit (0: one lane
// at a time), the most threads (0: as many as there are processors this
// thread may run on), and an observer told of each table of the call as it
// is mapped (+1) and returned (-1), from the thread that owns it (null:
// none).
struct crypto_morvex_lanes {
	size_t memlimit;
	unsigned threads;
	void (* table_seen)(void * ctx, int delta);
	void * ctx;
};

// _crypto_morvex_lanes(..., smix, L): crypto_morvex_within with the mixing
// core smix and the lanes run as *L says, without the self-test and the
// choice of core.  Same arguments and results.
int _crypto_morvex_lanes(const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t N, uint32_t _r,
    uint32_t _p, uint8_t * buf, size_t buflen, crypto_morvex_smix_t smix,
    const struct crypto_morvex_lanes * L);

// _crypto_morvex(..., smix): crypto_morvex with the mixing core smix, one
// lane at a time, without the self-test and the choice of core.  Same
// arguments and results.
int _crypto_morvex(const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t N, uint32_t _r,
    uint32_t _p, uint8_t * buf, size_t buflen, crypto_morvex_smix_t smix);

// crypto_morvex_with(impl, ..., memlimit): crypto_morvex_within with core
// impl of the table, whether or not it was chosen.  Returns -1 with errno
// EINVAL if impl is out of range or this processor cannot run it.
int crypto_morvex_with(int impl, const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t N, uint32_t _r,
    uint32_t _p, uint8_t * buf, size_t buflen, size_t memlimit);

// crypto_morvex_testsmix(smix): runs the built-in known-answer test with the
// core smix; returns 0 if smix passes and nonzero if not.
int crypto_morvex_testsmix(crypto_morvex_smix_t smix);

// crypto_morvex_choose_from(impls, n): the choice the first call makes,
// over the n entries impls (the portable core first): every entry this
// processor runs is self-tested, an entry that fails has its warning
// printed and is never chosen, and of those that pass the fastest in a
// short race is returned (ties: the earlier).  If none passes, returns
// CRYPTO_MORVEX_SMIX_NONE.
int crypto_morvex_choose_from(const struct crypto_morvex_impl * impls, int n);

// crypto_morvex_rechoose(test): makes the choice of core again, with the
// known-answer test test (0: the core passes) in place of the built-in one,
// and stores it as this process's; returns it (CRYPTO_MORVEX_SMIX_NONE if
// no core passes).  For tests; not while another thread derives.
int crypto_morvex_rechoose(int (* test)(crypto_morvex_smix_t));

// crypto_morvex_impl_chosen(): the index of the core this process chose,
// -1 if crypto_morvex has not been called yet, CRYPTO_MORVEX_SMIX_NONE if
// no core passed.
int crypto_morvex_impl_chosen(void);

// crypto_morvex_smix_chosen(): the core this process chose, or null if
// crypto_morvex has not been called yet or no core passed.
crypto_morvex_smix_t crypto_morvex_smix_chosen(void);

// crypto_morvex_smix_impl(impl): core impl, for _crypto_morvex, if it is
// built here and this processor can run it; null if not.  No self-test.
crypto_morvex_smix_t crypto_morvex_smix_impl(int impl);

// crypto_morvex_smix_name(impl): a short name of core impl, for messages.
const char * crypto_morvex_smix_name(int impl);

#endif
