#ifndef LIB_CRYPTO_CRYPTO_MORVEX_SMIX_H
#define LIB_CRYPTO_CRYPTO_MORVEX_SMIX_H

#include <cstddef>
#include <cstdint>

// The type of a mixing core: crypto_morvex_smix, crypto_morvex_smix_sse2.
typedef void (* crypto_morvex_smix_t)(uint8_t * B, size_t r, uint64_t N,
    void * V, void * XY);

// crypto_morvex_smix(B, r, N, V, XY): mixes the 128 * r bytes at B in place
// through a table of N blocks (the memory-hard step of crypto_morvex).  B may
// have any alignment.  V must hold 128 * r * N bytes and XY 256 * r + 64
// bytes; both are working space whose contents are undefined afterwards.
// Requires r >= 1 and N a power of two, at least 2.  Cannot fail.
void crypto_morvex_smix(uint8_t * B, size_t r, uint64_t N, void * V,
    void * XY);

// Internal entry points, not part of the library's interface.

// crypto_morvex_smix_salsa20_chain(B, rounds, count): applies the Salsa20
// core with rounds rounds (8 or 20; anything else aborts the process) count
// times in a row, each time to the previous result, to the 16 host-order
// words at B, in place.
void crypto_morvex_smix_salsa20_chain(uint32_t B[16], int rounds,
    uint64_t count);

// crypto_morvex_smix_integerify(X, r): returns the 64-bit index value of the
// block of 2 * r sub-blocks at X, held as host-order words in natural order.
uint64_t crypto_morvex_smix_integerify(const uint32_t * X, size_t r);

#endif
