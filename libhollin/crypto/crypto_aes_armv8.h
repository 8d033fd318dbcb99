#ifndef LIBHOLLIN_CRYPTO_CRYPTO_AES_ARMV8_H
#define LIBHOLLIN_CRYPTO_CRYPTO_AES_ARMV8_H

#include <cstddef>
#include <cstdint>

#include "libhollin/crypto/crypto_aes_key.h"

// The ARMv8 implementation behind crypto_aes, with the same contracts as
// the AES-NI one (crypto_aes_aesni.h).  Its key objects begin with struct
// crypto_aes_key (impl CRYPTO_AES_IMPL_ARMV8); only crypto_aes's table and
// the tests call these, and only after checking that the processor has the
// ARMv8 AES instructions.  Built for aarch64 and for 32-bit ARM, where an
// ARMv8 processor has the same instructions.

// crypto_aes_key_expand_armv8(key, len): expands the len-byte key (16 or 32)
// into a newly allocated key object.  Returns NULL if the allocation fails
// (no message), or, with the message "Unsupported AES key length: %zu
// bytes", for any other len.
struct crypto_aes_key * crypto_aes_key_expand_armv8(const uint8_t * key,
    size_t len);

// crypto_aes_encrypt_block_armv8(in, out, key): encrypts the 16 bytes at in
// into the 16 bytes at out (which may be in).  Neither needs alignment.
void crypto_aes_encrypt_block_armv8(const uint8_t * in, uint8_t * out,
    const struct crypto_aes_key * key);

// crypto_aes_key_free_armv8(key): wipes the whole key object and frees it.
// NULL is accepted and does nothing.
void crypto_aes_key_free_armv8(struct crypto_aes_key * key);

// crypto_aes_ctr_xor_armv8(key, nonce, blockno, inbuf, outbuf, nblocks):
// writes to outbuf the 16 * nblocks bytes of inbuf XORed with the keystream
// blocks AES(key, be64(nonce) || be64(blockno + i)) for i = 0 .. nblocks-1,
// the block numbers counting modulo 2^64.  Eight blocks are encrypted at a
// time.  inbuf and outbuf may be the same buffer, but must not otherwise
// overlap; neither needs alignment.
void crypto_aes_ctr_xor_armv8(const struct crypto_aes_key * key,
    uint64_t nonce, uint64_t blockno, const uint8_t * inbuf, uint8_t * outbuf,
    size_t nblocks);

// crypto_aes_key_rkeys_armv8(key, nr): returns the first of the round keys
// of the ARMv8 key object key, which are 16 bytes each and consecutive, and
// stores their number less one (10 or 14) in *nr.  The pointer is valid as
// long as key.
const uint8_t * crypto_aes_key_rkeys_armv8(
    const struct crypto_aes_key * key, size_t * nr);

#endif
