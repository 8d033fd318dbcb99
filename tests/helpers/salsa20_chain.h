#ifndef TESTS_HELPERS_SALSA20_CHAIN_H
#define TESTS_HELPERS_SALSA20_CHAIN_H

#include <cstddef>
#include <cstdint>

// The Salsa20 cores and index values of the two mixing cores, built from
// the cores' own inline pieces (lib/crypto/crypto_morvex_smix*_rounds.h),
// for the tests and the benchmarks.

// salsa20_chain<ROUNDS>(B, count): the portable core's Salsa20 with ROUNDS
// rounds, applied count times in a row, each time to the previous result,
// to the 16 host-order words at B, in place.  Built for ROUNDS 8 and 20
// only (another does not link).
template <int ROUNDS>
void salsa20_chain(uint32_t B[16], uint64_t count);

// salsa20_integerify(X, r): the portable core's index value of the block
// of 2 * r sub-blocks at X, host-order words in natural order.
uint64_t salsa20_integerify(const uint32_t * X, size_t r);

#if defined(__x86_64__)
// salsa20_chain_sse2<ROUNDS>(B, count): the same with the SSE2 core's
// Salsa20, on the words at B (any alignment) in its permuted order.  Only
// where the processor has SSE2.
template <int ROUNDS>
void salsa20_chain_sse2(uint32_t B[16], uint64_t count);

// salsa20_integerify_sse2(X, r): the SSE2 core's index value of the block
// at X, held in its permuted order.
uint64_t salsa20_integerify_sse2(const void * X, size_t r);
#endif

#endif
