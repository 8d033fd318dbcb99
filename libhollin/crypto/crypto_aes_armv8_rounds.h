#ifndef LIBHOLLIN_CRYPTO_CRYPTO_AES_ARMV8_ROUNDS_H
#define LIBHOLLIN_CRYPTO_CRYPTO_AES_ARMV8_ROUNDS_H

// For ARMv8 code only (built with the crypto extension): counter-mode
// keystream with the AES instructions, shared by the counter loop and the
// one-pass loop.  rk is nr + 1 round keys of 16 bytes each, consecutive, in
// the byte order of the state; nr is 10 or 14.

#include <cstddef>
#include <cstdint>

#include <arm_neon.h>

// The counter block be64(nonce) || be64(blockno).
inline uint8x16_t
aes_armv8_ctrblock(uint64_t nonce, uint64_t blockno)
{

	return (vrev64q_u8(vreinterpretq_u8_u64(vcombine_u64(
	    vcreate_u64(nonce), vcreate_u64(blockno)))));
}

// aes_armv8_ctr_xor_wide<W>(rk, nr, nonce, blockno, in, out): the W blocks
// at in XORed with the keystream blocks from blockno on, to out (which may
// be in).  The W blocks go through each round together, so that the
// latency of one AESE is hidden behind the others.
template <size_t W>
[[gnu::always_inline]] inline void
aes_armv8_ctr_xor_wide(const uint8_t * rk, size_t nr, uint64_t nonce,
    uint64_t blockno, const uint8_t * in, uint8_t * out)
{
	uint8x16_t b[W];
	size_t r;

	for (size_t i = 0; i < W; i++)
		b[i] = aes_armv8_ctrblock(nonce, blockno + i);
	for (r = 0; r + 1 < nr; r++) {
		uint8x16_t k = vld1q_u8(&rk[16 * r]);

		for (size_t i = 0; i < W; i++)
			b[i] = vaesmcq_u8(vaeseq_u8(b[i], k));
	}
	uint8x16_t k = vld1q_u8(&rk[16 * r]);
	uint8x16_t last = vld1q_u8(&rk[16 * (r + 1)]);
	for (size_t i = 0; i < W; i++) {
		b[i] = veorq_u8(vaeseq_u8(b[i], k), last);
		vst1q_u8(&out[16 * i], veorq_u8(b[i], vld1q_u8(&in[16 * i])));
	}
}

#endif
