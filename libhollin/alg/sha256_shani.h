#ifndef LIBHOLLIN_ALG_SHA256_SHANI_H
#define LIBHOLLIN_ALG_SHA256_SHANI_H

#include <cstddef>
#include <cstdint>

// SHA256_Transform_shani(state, block): one SHA-256 compression of the 64
// bytes at block into state, using the SHA extensions, SSSE3 (the byte
// shuffle) and SSE4.1 (the word blends).  Neither pointer needs any
// alignment.  Only call it where the processor has all three extensions.
void SHA256_Transform_shani(uint32_t state[8], const uint8_t block[64]);

// SHA256_Transform_shani_blocks(state, in, nblocks): as SHA256_Transform_shani
// on each of the nblocks consecutive 64-byte blocks at in, in order.
void SHA256_Transform_shani_blocks(uint32_t state[8], const uint8_t * in,
    size_t nblocks);

#endif
