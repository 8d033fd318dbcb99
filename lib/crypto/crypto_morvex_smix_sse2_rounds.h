#ifndef LIB_CRYPTO_CRYPTO_MORVEX_SMIX_SSE2_ROUNDS_H
#define LIB_CRYPTO_CRYPTO_MORVEX_SMIX_SSE2_ROUNDS_H

// Inline pieces of the SSE2 mixing core (lib/crypto/crypto_morvex_smix_sse2),
// in a header so that its tests reach the very code the core runs.  A
// 64-byte sub-block is four vectors X0..X3 in the core's permuted word
// order (position i holds word 5 * i mod 16).  Include only from
// translation units built with SSE2 enabled.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

template <int K>
inline __m128i
crypto_morvex_sse2_rotl(__m128i x)
{

	return (_mm_xor_si128(_mm_slli_epi32(x, K), _mm_srli_epi32(x, 32 - K)));
}

// Four quarter-rounds at once, one in each lane of a, b, c, d.
inline void
crypto_morvex_sse2_quarterround(__m128i & a, __m128i & b, __m128i & c,
    __m128i & d)
{

	b = _mm_xor_si128(b, crypto_morvex_sse2_rotl<7>(_mm_add_epi32(a, d)));
	c = _mm_xor_si128(c, crypto_morvex_sse2_rotl<9>(_mm_add_epi32(b, a)));
	d = _mm_xor_si128(d, crypto_morvex_sse2_rotl<13>(_mm_add_epi32(c, b)));
	a = _mm_xor_si128(a, crypto_morvex_sse2_rotl<18>(_mm_add_epi32(d, c)));
}

// crypto_morvex_sse2_salsa20<ROUNDS>(X0, X1, X2, X3): the Salsa20 core with
// ROUNDS rounds and the feed-forward, on the four vectors of one sub-block
// in the permuted order.
template <int ROUNDS>
inline void
crypto_morvex_sse2_salsa20(__m128i & X0, __m128i & X1, __m128i & X2,
    __m128i & X3)
{
	const __m128i S0 = X0, S1 = X1, S2 = X2, S3 = X3;

	static_assert(ROUNDS > 0 && ROUNDS % 2 == 0);
	for (int i = 0; i < ROUNDS; i += 2) {
		// Column round: lane j of X0..X3 is column j.
		crypto_morvex_sse2_quarterround(X0, X1, X2, X3);

		// Rotate lanes so that lane j of X0, X3, X2, X1 is row j.
		X1 = _mm_shuffle_epi32(X1, 0x93);
		X2 = _mm_shuffle_epi32(X2, 0x4e);
		X3 = _mm_shuffle_epi32(X3, 0x39);

		crypto_morvex_sse2_quarterround(X0, X3, X2, X1);

		X1 = _mm_shuffle_epi32(X1, 0x39);
		X2 = _mm_shuffle_epi32(X2, 0x4e);
		X3 = _mm_shuffle_epi32(X3, 0x93);
	}
	X0 = _mm_add_epi32(X0, S0);
	X1 = _mm_add_epi32(X1, S1);
	X2 = _mm_add_epi32(X2, S2);
	X3 = _mm_add_epi32(X3, S3);
}

// crypto_morvex_sse2_integerify(B, r): the index value of the block of
// 2 * r sub-blocks at B, the 64-bit value of words 0 and 1 of its last
// sub-block, which sit at positions 0 and 13.
inline uint64_t
crypto_morvex_sse2_integerify(const void * B, size_t r)
{
	const uint8_t * X = static_cast<const uint8_t *>(B) + (2 * r - 1) * 64;
	uint32_t lo, hi;

	memcpy(&lo, &X[4 * 0], sizeof(lo));
	memcpy(&hi, &X[4 * 13], sizeof(hi));
	return ((static_cast<uint64_t>(hi) << 32) | lo);
}

#endif
