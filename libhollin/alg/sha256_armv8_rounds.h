#ifndef LIBHOLLIN_ALG_SHA256_ARMV8_ROUNDS_H
#define LIBHOLLIN_ALG_SHA256_ARMV8_ROUNDS_H

// For ARMv8 code only (built with the crypto extension): the SHA-256
// compression on a chaining value held in two vectors, shared by the
// compression and the one-pass counter-mode loop.

#include <arm_neon.h>

#include "libhollin/alg/sha256.h"

// sha256_armv8_compress(abcd, efgh, block): one compression of the 64 bytes
// at block.  Lane 0 of abcd is A, lane 0 of efgh is E: the order the round
// instructions take the chaining value in.  The whole block is loaded
// before the first round.
[[gnu::always_inline]] inline void
sha256_armv8_compress(uint32x4_t & abcd, uint32x4_t & efgh,
    const uint8_t * block)
{
	uint32x4_t abcd0 = abcd, efgh0 = efgh;
	uint32x4_t m[4];

	// The message words are big-endian.
	for (int i = 0; i < 4; i++)
		m[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(&block[16 * i])));

	// Four rounds per step; m[i % 4] then makes room for the schedule's
	// words four steps on.
#pragma GCC unroll 16
	for (int i = 0; i < 16; i++) {
		uint32x4_t wk = vaddq_u32(m[i % 4], vld1q_u32(&SHA256_K[4 * i]));
		uint32x4_t prev = abcd;

		abcd = vsha256hq_u32(abcd, efgh, wk);
		efgh = vsha256h2q_u32(efgh, prev, wk);
		if (i < 12)
			m[i % 4] = vsha256su1q_u32(vsha256su0q_u32(m[i % 4],
			    m[(i + 1) % 4]), m[(i + 2) % 4], m[(i + 3) % 4]);
	}
	abcd = vaddq_u32(abcd, abcd0);
	efgh = vaddq_u32(efgh, efgh0);
}

#endif
