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

// Internal entry points, not part of the library's interface.
// Inside this core, position i of each 64-byte sub-block holds word
// (5 * i) mod 16, so that the four quarter-rounds of a column round run as
// one operation on 4-lane vectors.

// crypto_morvex_smix_sse2_salsa20_chain(B, rounds, count): applies the
// Salsa20 core with rounds rounds (8 or 20; anything else aborts the
// process) count times in a row, each time to the previous result, to the 16
// host-order words at B (any alignment), held in the permuted order.
void crypto_morvex_smix_sse2_salsa20_chain(uint32_t B[16], int rounds,
    uint64_t count);

// crypto_morvex_smix_sse2_integerify(X, r): returns the 64-bit index value
// of the block of 2 * r sub-blocks at X, held in the permuted order.
uint64_t crypto_morvex_smix_sse2_integerify(const void * X, size_t r);

#endif
