#ifndef LIB_PLATFORM_CRYPTO_CRYPTO_MORVEX_INTERNAL_H
#define LIB_PLATFORM_CRYPTO_CRYPTO_MORVEX_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "lib/crypto/crypto_morvex_smix.h"

// Internal entry points of the key derivation driver
// (lib-platform/crypto/crypto_morvex.h), for tests and benchmarks; not part
// of the library's interface.  The choice of core and its accessors are in
// lib-platform/crypto/crypto_morvex_choice.h.

// How _crypto_morvex_lanes runs the lanes: the memory limit (0: one lane
// at a time), the most threads (0: as many as there are processors this
// thread may run on), an observer told of each table of the call as it is
// mapped (+1) and returned (-1), from the thread that owns it (null:
// none), and how a large table's pages are populated ahead of the mixing
// (null populate: by the kernel).  ctx is handed to both.
struct crypto_morvex_lanes {
	size_t memlimit;
	unsigned threads;
	void (* table_seen)(void * ctx, int delta);
	void * ctx;
	int (* populate)(void * ctx, void * addr, size_t len);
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
// impl of the table of cores, whether or not it was chosen.  Returns -1
// with errno EINVAL if impl is out of range or this processor cannot run
// it.
int crypto_morvex_with(int impl, const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t N, uint32_t _r,
    uint32_t _p, uint8_t * buf, size_t buflen, size_t memlimit);

#endif
