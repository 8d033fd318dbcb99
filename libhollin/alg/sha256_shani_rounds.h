#ifndef LIBHOLLIN_ALG_SHA256_SHANI_ROUNDS_H
#define LIBHOLLIN_ALG_SHA256_SHANI_ROUNDS_H

// The SHA-extensions compression as inline pieces, shared by the SHA-256
// transform and the one-pass counter mode + hash loop.  Include only from
// translation units built with the SSE2, SSSE3, SSE4.1 and SHA instruction
// sets enabled.

#include <cstdint>

#include <immintrin.h>

#include "libhollin/alg/sha256.h"

// sha256_shani_load(state, abef, cdgh): the chaining value state[0..7]
// (A..H) in the (A, B, E, F), (C, D, G, H) order of the round instructions.
[[gnu::always_inline]] inline void
sha256_shani_load(const uint32_t state[8], __m128i & abef, __m128i & cdgh)
{
	__m128i t;

	t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[0]));
	cdgh = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[4]));
	t = _mm_shuffle_epi32(t, 0xb1);
	cdgh = _mm_shuffle_epi32(cdgh, 0x1b);
	abef = _mm_alignr_epi8(t, cdgh, 8);
	cdgh = _mm_blend_epi16(cdgh, t, 0xf0);
}

// sha256_shani_store(state, abef, cdgh): the inverse of sha256_shani_load.
[[gnu::always_inline]] inline void
sha256_shani_store(uint32_t state[8], __m128i abef, __m128i cdgh)
{
	__m128i t;

	t = _mm_shuffle_epi32(abef, 0x1b);
	cdgh = _mm_shuffle_epi32(cdgh, 0xb1);
	abef = _mm_blend_epi16(t, cdgh, 0xf0);
	cdgh = _mm_alignr_epi8(cdgh, t, 8);
	_mm_storeu_si128(reinterpret_cast<__m128i *>(&state[0]), abef);
	_mm_storeu_si128(reinterpret_cast<__m128i *>(&state[4]), cdgh);
}

// sha256_shani_compress(abef, cdgh, block, between): compresses the 64
// bytes at block into (abef, cdgh), as sixteen groups of four rounds.
// Group i uses schedule words X[i % 4] = W[4i .. 4i+3]; from group 3 on it
// also completes the words of group i + 1, and up to group 12 it starts
// those of group i + 3.  between(i) runs after group i, so that a caller
// can issue independent work in the gaps of the round chain; the block is
// read in groups 0 to 3 only.
template <class Between>
[[gnu::always_inline]] inline void
sha256_shani_compress(__m128i & abef, __m128i & cdgh, const uint8_t * block,
    Between between)
{
	// Byte shuffle that turns each big-endian word into a lane.
	const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL,
	    0x0405060700010203ULL);
	const __m128i abef0 = abef;
	const __m128i cdgh0 = cdgh;
	__m128i X[4];
	__m128i m;

#pragma GCC unroll 16
	for (int i = 0; i < 16; i++) {
		__m128i & cur = X[i & 3];

		if (i < 4)
			cur = _mm_shuffle_epi8(_mm_loadu_si128(
			    reinterpret_cast<const __m128i *>(&block[16 * i])),
			    bswap);
		m = _mm_add_epi32(cur, _mm_load_si128(
		    reinterpret_cast<const __m128i *>(&SHA256_K[4 * i])));
		cdgh = _mm_sha256rnds2_epu32(cdgh, abef, m);
		if (i >= 3 && i < 15) {
			__m128i & next = X[(i + 1) & 3];

			next = _mm_add_epi32(next,
			    _mm_alignr_epi8(cur, X[(i + 3) & 3], 4));
			next = _mm_sha256msg2_epu32(next, cur);
		}
		m = _mm_shuffle_epi32(m, 0x0e);
		abef = _mm_sha256rnds2_epu32(abef, cdgh, m);
		if (i >= 1 && i < 13) {
			__m128i & prev = X[(i + 3) & 3];

			prev = _mm_sha256msg1_epu32(prev, cur);
		}
		between(i);
	}

	abef = _mm_add_epi32(abef, abef0);
	cdgh = _mm_add_epi32(cdgh, cdgh0);
}

#endif
