#include "libhollin/crypto/crypto_aesctr_armv8.h"

#include <cassert>

#include "libhollin/alg/sha256_armv8_rounds.h"
#include "libhollin/crypto/crypto_aes_armv8_rounds.h"

// The hash rounds form one dependency chain per block; the keystream of
// another block is independent of it.  Both in one loop body leave the
// processor free to issue the AES rounds in the gaps of the hash.

void
crypto_aesctr_armv8_enc(const uint8_t * rkeys, size_t nr, uint64_t nonce,
    uint64_t blockno, uint32_t state[8], uint8_t * buf, size_t nblocks)
{
	uint32x4_t abcd, efgh;

	assert((nr == 10) || (nr == 14));

	// Encryption hashes the ciphertext: block j is hashed while block
	// j + 1 is encrypted.
	if (nblocks == 0)
		return;
	abcd = vld1q_u32(&state[0]);
	efgh = vld1q_u32(&state[4]);
	aes_armv8_ctr_xor_wide<4>(rkeys, nr, nonce, blockno, buf, buf);
	for (size_t j = 1; j < nblocks; j++) {
		sha256_armv8_compress(abcd, efgh, &buf[64 * (j - 1)]);
		aes_armv8_ctr_xor_wide<4>(rkeys, nr, nonce, blockno + 4 * j,
		    &buf[64 * j], &buf[64 * j]);
	}
	sha256_armv8_compress(abcd, efgh, &buf[64 * (nblocks - 1)]);
	vst1q_u32(&state[0], abcd);
	vst1q_u32(&state[4], efgh);
}

void
crypto_aesctr_armv8_dec(const uint8_t * rkeys, size_t nr, uint64_t nonce,
    uint64_t blockno, uint32_t state[8], uint8_t * buf, size_t nblocks)
{
	uint32x4_t abcd, efgh;

	assert((nr == 10) || (nr == 14));

	// Decryption hashes each block before its keystream replaces it; the
	// compression loads the whole block first.
	abcd = vld1q_u32(&state[0]);
	efgh = vld1q_u32(&state[4]);
	for (size_t j = 0; j < nblocks; j++) {
		sha256_armv8_compress(abcd, efgh, &buf[64 * j]);
		aes_armv8_ctr_xor_wide<4>(rkeys, nr, nonce, blockno + 4 * j,
		    &buf[64 * j], &buf[64 * j]);
	}
	vst1q_u32(&state[0], abcd);
	vst1q_u32(&state[4], efgh);
}
