#ifndef LIBHOLLIN_CRYPTO_CRYPTO_AESCTR_ARMV8_H
#define LIBHOLLIN_CRYPTO_CRYPTO_AESCTR_ARMV8_H

#include <cstddef>
#include <cstdint>

// Counter mode and SHA-256 over the same data in one pass, with the ARMv8
// AES and SHA-256 instructions; the contracts of crypto_aesctr_aesni_shani.h
// with the ARMv8 key layout (crypto_aes_key_rkeys_armv8: nr + 1 round keys
// of 16 bytes, consecutive, no alignment): the one-pass loop of crypto_aes's
// ARMv8 entry.  Only through that entry (counter mode and the self-test)
// and the tests are these called, and only where the processor has both
// sets of instructions.

// crypto_aesctr_armv8_enc(rkeys, nr, nonce, blockno, state, buf, nblocks):
// XORs the keystream into the 64 * nblocks bytes at buf, in place, and
// compresses the result into state.
void crypto_aesctr_armv8_enc(const uint8_t * rkeys, size_t nr,
    uint64_t nonce, uint64_t blockno, uint32_t state[8], uint8_t * buf,
    size_t nblocks);

// crypto_aesctr_armv8_dec(rkeys, nr, nonce, blockno, state, buf, nblocks):
// compresses the 64 * nblocks bytes at buf into state, then XORs the
// keystream into them in place.
void crypto_aesctr_armv8_dec(const uint8_t * rkeys, size_t nr,
    uint64_t nonce, uint64_t blockno, uint32_t state[8], uint8_t * buf,
    size_t nblocks);

#endif
