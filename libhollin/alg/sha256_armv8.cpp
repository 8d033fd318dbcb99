/*
 * Compresses consecutive blocks with the ARMv8 SHA-256 instructions, holding the chaining value in
 * two vectors throughout and writing state back only after the last block.
 */
#include "libhollin/alg/sha256_armv8.h"

#include "libhollin/alg/sha256_armv8_rounds.h"

void
SHA256_Transform_armv8_blocks(uint32_t state[8], const uint8_t * in,
    size_t nblocks)
{
	uint32x4_t abcd = vld1q_u32(&state[0]);
	uint32x4_t efgh = vld1q_u32(&state[4]);

	for (; nblocks > 0; nblocks--, in += 64)
		sha256_armv8_compress(abcd, efgh, in);
	vst1q_u32(&state[0], abcd);
	vst1q_u32(&state[4], efgh);
}

void
SHA256_Transform_armv8(uint32_t state[8], const uint8_t block[64])
{

	SHA256_Transform_armv8_blocks(state, block, 1);
}
