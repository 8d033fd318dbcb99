#ifndef LIBHOLLIN_CRYPTO_CRYPTO_AESCTR_AESNI_SHANI_H
#define LIBHOLLIN_CRYPTO_CRYPTO_AESCTR_AESNI_SHANI_H

#include <cstddef>
#include <cstdint>

// Counter mode and SHA-256 over the same data in one pass, with AES-NI and
// the SHA extensions: the one-pass loop of crypto_aes's AES-NI entry.  Only
// through that entry (counter mode and the self-test) and the tests are
// these called, and only where the processor has AES-NI, SSSE3, SSE4.1 and
// the SHA extensions.
// In both functions rkeys is the nr + 1 round keys of an expanded AES key,
// 16 bytes each, consecutive and 16-byte aligned; nr is 10 or 14 (any other
// value stops the program by assertion).  The keystream is the blocks
// AES(rkeys, be64(nonce) || be64(blockno + i)) for i = 0 .. 4 * nblocks - 1,
// the block numbers counting modulo 2^64.  buf needs no alignment.

// crypto_aesctr_aesni_shani_enc(rkeys, nr, nonce, blockno, state, buf,
// nblocks): XORs the keystream into the 64 * nblocks bytes at buf, in place,
// and compresses the result, 64-byte block by block, into the SHA-256
// chaining value state.  The same as crypto_aes_ctr_xor_aesni followed by
// SHA256_Transform_shani_blocks on the same bytes.
void crypto_aesctr_aesni_shani_enc(const uint8_t * rkeys, size_t nr,
    uint64_t nonce, uint64_t blockno, uint32_t state[8], uint8_t * buf,
    size_t nblocks);

// crypto_aesctr_aesni_shani_dec(rkeys, nr, nonce, blockno, state, buf,
// nblocks): compresses the 64 * nblocks bytes at buf into state, then XORs
// the keystream into them in place.  The same as
// SHA256_Transform_shani_blocks followed by crypto_aes_ctr_xor_aesni.
void crypto_aesctr_aesni_shani_dec(const uint8_t * rkeys, size_t nr,
    uint64_t nonce, uint64_t blockno, uint32_t state[8], uint8_t * buf,
    size_t nblocks);

#endif
