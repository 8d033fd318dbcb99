#ifndef LIBHOLLIN_ALG_SHA256_ARMV8_H
#define LIBHOLLIN_ALG_SHA256_ARMV8_H

#include <cstddef>
#include <cstdint>

// SHA256_Transform_armv8_blocks(state, in, nblocks): SHA-256 compression of
// the nblocks consecutive 64-byte blocks at in into state, in order, using
// the ARMv8 SHA-256 instructions.  Neither pointer needs any alignment.
// Only call it where the processor has them.
void SHA256_Transform_armv8_blocks(uint32_t state[8], const uint8_t * in,
    size_t nblocks);

// SHA256_Transform_armv8(state, block): the same for one block.
void SHA256_Transform_armv8(uint32_t state[8], const uint8_t block[64]);

#endif
