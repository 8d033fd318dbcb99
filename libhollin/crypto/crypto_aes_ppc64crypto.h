#ifndef LIBHOLLIN_CRYPTO_CRYPTO_AES_PPC64CRYPTO_H
#define LIBHOLLIN_CRYPTO_CRYPTO_AES_PPC64CRYPTO_H

#include <cstddef>
#include <cstdint>

#include "libhollin/crypto/crypto_aes_key.h"

// The POWER8 implementation behind crypto_aes (the vector AES instructions
// of 64-bit little-endian POWER), with the contracts of the portable one
// (crypto_aes_portable.h) for its own key objects, which begin with struct
// crypto_aes_key (impl CRYPTO_AES_IMPL_PPC64CRYPTO).  Only crypto_aes's
// table and the tests call these, and only after checking that the
// processor has the instructions.

// crypto_aes_key_expand_ppc64crypto(key, len): expands the len-byte key (16
// or 32) into a newly allocated key object.  Returns NULL if the allocation
// fails (no message), or, with the message "Unsupported AES key length: %zu
// bytes", for any other len.
struct crypto_aes_key * crypto_aes_key_expand_ppc64crypto(
    const uint8_t * key, size_t len);

// crypto_aes_encrypt_block_ppc64crypto(in, out, key): encrypts the 16 bytes
// at in into the 16 bytes at out (which may be in).  Neither needs
// alignment.
void crypto_aes_encrypt_block_ppc64crypto(const uint8_t * in, uint8_t * out,
    const struct crypto_aes_key * key);

// crypto_aes_key_free_ppc64crypto(key): wipes the whole key object and
// frees it.  NULL is accepted and does nothing.
void crypto_aes_key_free_ppc64crypto(struct crypto_aes_key * key);

// crypto_aes_ctr_xor_ppc64crypto(key, nonce, blockno, inbuf, outbuf,
// nblocks): crypto_aes_ctr_xor_portable with these instructions, eight
// blocks at a time.  Neither buffer needs alignment.
void crypto_aes_ctr_xor_ppc64crypto(const struct crypto_aes_key * key,
    uint64_t nonce, uint64_t blockno, const uint8_t * inbuf, uint8_t * outbuf,
    size_t nblocks);

#endif
