#include "libhollin/alg/sha256_armv8.h"

#include <arm_neon.h>

#include "libhollin/alg/sha256.h"

void
SHA256_Transform_armv8_blocks(uint32_t state[8], const uint8_t * in,
    size_t nblocks)
{
	// Lane 0 of abcd is A, lane 0 of efgh is E: the order the round
	// instructions take the chaining value in.
	uint32x4_t abcd = vld1q_u32(&state[0]);
	uint32x4_t efgh = vld1q_u32(&state[4]);

	for (; nblocks > 0; nblocks--, in += 64) {
		uint32x4_t abcd0 = abcd, efgh0 = efgh;
		uint32x4_t m[4];

		// The message words are big-endian.
		for (int i = 0; i < 4; i++)
			m[i] = vreinterpretq_u32_u8(vrev32q_u8(
			    vld1q_u8(&in[16 * i])));

		// Four rounds per step; m[i % 4] then makes room for the
		// schedule's words 4 steps on.
		for (int i = 0; i < 16; i++) {
			uint32x4_t wk = vaddq_u32(m[i % 4],
			    vld1q_u32(&SHA256_K[4 * i]));
			uint32x4_t prev = abcd;

			abcd = vsha256hq_u32(abcd, efgh, wk);
			efgh = vsha256h2q_u32(efgh, prev, wk);
			if (i < 12)
				m[i % 4] = vsha256su1q_u32(vsha256su0q_u32(
				    m[i % 4], m[(i + 1) % 4]), m[(i + 2) % 4],
				    m[(i + 3) % 4]);
		}
		abcd = vaddq_u32(abcd, abcd0);
		efgh = vaddq_u32(efgh, efgh0);
	}
	vst1q_u32(&state[0], abcd);
	vst1q_u32(&state[4], efgh);
}

void
SHA256_Transform_armv8(uint32_t state[8], const uint8_t block[64])
{

	SHA256_Transform_armv8_blocks(state, block, 1);
}
