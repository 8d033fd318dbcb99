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

#endif
