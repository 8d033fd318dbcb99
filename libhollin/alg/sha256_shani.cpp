#include "libhollin/alg/sha256_shani.h"

#include "libhollin/alg/sha256_shani_rounds.h"

void
SHA256_Transform_shani_blocks(uint32_t state[8], const uint8_t * in,
    size_t nblocks)
{
	__m128i abef, cdgh;

	// Convert the state to the round instructions' order once per call,
	// not per block.
	sha256_shani_load(state, abef, cdgh);
	for (; nblocks > 0; nblocks--, in += 64)
		sha256_shani_compress(abef, cdgh, in,
		    [](int) __attribute__((always_inline)) {});
	sha256_shani_store(state, abef, cdgh);
}

void
SHA256_Transform_shani(uint32_t state[8], const uint8_t block[64])
{

	SHA256_Transform_shani_blocks(state, block, 1);
}
