#include "libhollin/crypto/crypto_aes_armv8.h"

#include <bit>
#include <cstring>

#include <arm_neon.h>

#include "libhollin/crypto/crypto_aes_armv8_rounds.h"
#include "libhollin/util/hooks.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/memlock.h"
#include "libhollin/util/warnp.h"

// Expanded key: the round keys in the byte order of the state, one 16-byte
// vector each, so that AESE takes them as they are.
struct crypto_aes_key_armv8 {
	struct crypto_aes_key head;
	uint8_t rk[15][16];
	size_t nr;
};

namespace {

// SubWord: AESE with a zero round key is SubBytes then ShiftRows, and
// ShiftRows leaves a state of four equal columns alone.
inline uint32_t
subword(uint32_t w)
{
	uint8x16_t s = vreinterpretq_u8_u32(vdupq_n_u32(w));

	s = vaeseq_u8(s, vdupq_n_u8(0));
	return (vgetq_lane_u32(vreinterpretq_u32_u8(s), 0));
}

// The key schedule (FIPS 197, 5.2) on words whose first byte is the least
// significant, which is how this little-endian processor loads them (in
// either mode).
void
expand(const uint8_t * key, size_t nk, uint32_t * w, size_t nwords)
{
	uint8_t rcon = 0x01;

	memcpy(w, key, 4 * nk);
	for (size_t i = nk; i < nwords; i++) {
		uint32_t t = w[i - 1];

		if (i % nk == 0) {
			t = subword(std::rotr(t, 8)) ^ rcon;
			rcon = static_cast<uint8_t>((rcon << 1) ^
			    ((rcon & 0x80) ? 0x1b : 0));
		} else if ((nk == 8) && (i % nk == 4)) {
			t = subword(t);
		}
		w[i] = w[i - nk] ^ t;
	}
}

inline uint8x16_t
encrypt(const crypto_aes_key_armv8 & k, uint8x16_t s)
{
	size_t r;

	for (r = 0; r + 1 < k.nr; r++)
		s = vaesmcq_u8(vaeseq_u8(s, vld1q_u8(k.rk[r])));
	s = vaeseq_u8(s, vld1q_u8(k.rk[r]));
	return (veorq_u8(s, vld1q_u8(k.rk[r + 1])));
}

}

struct crypto_aes_key *
crypto_aes_key_expand_armv8(const uint8_t * key, size_t len)
{
	crypto_aes_key_armv8 * k;
	uint32_t w[60];

	if ((len != 16) && (len != 32)) {
		warnp_plain("Unsupported AES key length: %zu bytes", len);
		return (nullptr);
	}
	if ((k = static_cast<crypto_aes_key_armv8 *>(hooks_alloc(sizeof(*k),
	    HOOKS_AES_KEY))) == nullptr)
		return (nullptr);
	memlock_hold(k, sizeof(*k));

	k->head.impl = CRYPTO_AES_IMPL_ARMV8;
	k->nr = (len == 16) ? 10 : 14;
	expand(key, len / 4, w, 4 * (k->nr + 1));
	memcpy(k->rk, w, 16 * (k->nr + 1));
	insecure_memzero(w, sizeof(w));
	return (&k->head);
}

void
crypto_aes_encrypt_block_armv8(const uint8_t * in, uint8_t * out,
    const struct crypto_aes_key * key)
{
	const crypto_aes_key_armv8 & k =
	    *reinterpret_cast<const crypto_aes_key_armv8 *>(key);

	vst1q_u8(out, encrypt(k, vld1q_u8(in)));
}

void
crypto_aes_key_free_armv8(struct crypto_aes_key * key)
{

	if (key == nullptr)
		return;
	memlock_wipe_release(key, sizeof(crypto_aes_key_armv8));
	hooks_release(key, HOOKS_AES_KEY);
}

void
crypto_aes_ctr_xor_armv8(const struct crypto_aes_key * key, uint64_t nonce,
    uint64_t blockno, const uint8_t * inbuf, uint8_t * outbuf, size_t nblocks)
{
	const crypto_aes_key_armv8 & k =
	    *reinterpret_cast<const crypto_aes_key_armv8 *>(key);

	for (; nblocks >= 8; nblocks -= 8, blockno += 8) {
		aes_armv8_ctr_xor_wide<8>(k.rk[0], k.nr, nonce, blockno,
		    inbuf, outbuf);
		inbuf += 128;
		outbuf += 128;
	}
	for (; nblocks > 0; nblocks--, blockno++) {
		aes_armv8_ctr_xor_wide<1>(k.rk[0], k.nr, nonce, blockno,
		    inbuf, outbuf);
		inbuf += 16;
		outbuf += 16;
	}
}

const uint8_t *
crypto_aes_key_rkeys_armv8(
    const struct crypto_aes_key * key, size_t * nr)
{
	const crypto_aes_key_armv8 * k =
	    reinterpret_cast<const crypto_aes_key_armv8 *>(key);

	*nr = k->nr;
	return (k->rk[0]);
}
