/*
 * Puts linkable functions around the SSE2 core's inline pieces.
 */
#include "tests/helpers/salsa20_chain.h"

#include <emmintrin.h>

#include "lib/crypto/crypto_morvex_smix_sse2_rounds.h"

template <int ROUNDS>
void
salsa20_chain_sse2(uint32_t B[16], uint64_t count)
{
	__m128i * P = reinterpret_cast<__m128i *>(B);
	// Unaligned loads, since a uint32_t array promises only 4-byte alignment and an aligned load
	// could fault.
	__m128i X0 = _mm_loadu_si128(&P[0]);
	__m128i X1 = _mm_loadu_si128(&P[1]);
	__m128i X2 = _mm_loadu_si128(&P[2]);
	__m128i X3 = _mm_loadu_si128(&P[3]);

	// X0 to X3 carry each result into the next application; B is written only after the last.
	for (uint64_t i = 0; i < count; i++)
		crypto_morvex_sse2_salsa20<ROUNDS>(X0, X1, X2, X3);
	_mm_storeu_si128(&P[0], X0);
	_mm_storeu_si128(&P[1], X1);
	_mm_storeu_si128(&P[2], X2);
	_mm_storeu_si128(&P[3], X3);
}

template void salsa20_chain_sse2<8>(uint32_t B[16], uint64_t count);
template void salsa20_chain_sse2<20>(uint32_t B[16], uint64_t count);

uint64_t
salsa20_integerify_sse2(const void * X, size_t r)
{

	return (crypto_morvex_sse2_integerify(X, r));
}
