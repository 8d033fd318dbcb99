#ifndef LIB_CRYPTO_CRYPTO_MORVEX_SMIX_SSE2_H
#define LIB_CRYPTO_CRYPTO_MORVEX_SMIX_SSE2_H

#include <cstddef>
#include <cstdint>

// crypto_morvex_smix_sse2(B, r, N, V, XY): the same function as
// crypto_morvex_smix (same arguments, same result in B) with SSE2 vector
// code.  Only for processors with SSE2.  V and XY must be aligned to 16
// bytes; B may have any alignment.  Cannot fail.
void crypto_morvex_smix_sse2(uint8_t * B, size_t r, uint64_t N, void * V,
    void * XY);

#endif
