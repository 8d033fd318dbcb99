#ifndef LIBHOLLIN_CRYPTO_CRYPTO_AES_PORTABLE_H
#define LIBHOLLIN_CRYPTO_CRYPTO_AES_PORTABLE_H

#include <cstddef>
#include <cstdint>

#include "libhollin/crypto/crypto_aes_key.h"

// The portable implementation behind crypto_aes: bitsliced, four blocks at
// a time, so that no key or data byte ever selects a table entry, a branch
// or a load address, on any processor.  Its key objects begin with struct
// crypto_aes_key (impl CRYPTO_AES_IMPL_PORTABLE); every processor runs it,
// and it is the reference the hardware implementations are self-tested
// against.

// A portable key object, whose round keys are kept in the sliced form of
// the four-block state.  Its layout is for crypto_aes_portable.cpp alone;
// it is visible so that a caller may keep one on its stack.
struct crypto_aes_key_portable {
	struct crypto_aes_key head;
	uint64_t rk[15][8];
	size_t nr;
};

// crypto_aes_key_init_portable(k, key, len): expands the len-byte key (16
// or 32, as below) into the caller's object k, which the caller wipes when
// done with it (insecure_memzero of the whole object) and never frees with
// crypto_aes_key_free_portable.  Allocates nothing, cannot fail.
void crypto_aes_key_init_portable(struct crypto_aes_key_portable * k,
    const uint8_t * key, size_t len);

// crypto_aes_key_expand_portable(key, len): expands the len-byte key into a
// newly allocated key object, to be released with
// crypto_aes_key_free_portable.  len must be 16 or 32 (anything else is a
// programming error and stops the program by assertion).  Returns NULL, with
// no message, if the allocation fails.
struct crypto_aes_key * crypto_aes_key_expand_portable(const uint8_t * key,
    size_t len);

// crypto_aes_encrypt_block_portable(in, out, key): encrypts the 16 bytes at
// in into the 16 bytes at out (which may be in).
void crypto_aes_encrypt_block_portable(const uint8_t * in, uint8_t * out,
    const struct crypto_aes_key * key);

// crypto_aes_key_free_portable(key): wipes the whole key object and frees
// it.  NULL is accepted and does nothing.
void crypto_aes_key_free_portable(struct crypto_aes_key * key);

// crypto_aes_ctr_xor_portable(key, nonce, blockno, inbuf, outbuf, nblocks):
// writes to outbuf the 16 * nblocks bytes of inbuf XORed with the keystream
// blocks AES(key, be64(nonce) || be64(blockno + i)) for i = 0 .. nblocks-1,
// the block numbers counting modulo 2^64.  Four blocks are encrypted at a
// time; the keystream left on the stack is wiped before returning.  inbuf
// and outbuf may be the same buffer, but must not otherwise overlap.
void crypto_aes_ctr_xor_portable(const struct crypto_aes_key * key,
    uint64_t nonce, uint64_t blockno, const uint8_t * inbuf, uint8_t * outbuf,
    size_t nblocks);

#endif
