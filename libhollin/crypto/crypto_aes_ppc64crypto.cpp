#include "libhollin/crypto/crypto_aes_ppc64crypto.h"

#include <cstring>

#include <altivec.h>

#include "libhollin/crypto/crypto_aes_schedule.h"
#include "libhollin/util/hooks.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/memlock.h"
#include "libhollin/util/warnp.h"

// The instructions number the bytes of a vector from the most significant
// end, as AES numbers those of its state; a little-endian load puts byte 0
// at the other end, so blocks and round keys are reversed on the way in
// and out.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

// Expanded key: the round keys as the instructions take them (reversed),
// 16 bytes each.
struct crypto_aes_key_ppc64crypto {
	struct crypto_aes_key head;
	uint8_t rk[15][16];
	size_t nr;
};

namespace {

using v16 = __vector unsigned char;
using v2 = __vector unsigned long long;

// A block from memory into the state's order, and back.
inline v16
load_block(const uint8_t * p)
{

	return (vec_reve(vec_xl(0, p)));
}

inline void
store_block(v16 s, uint8_t * p)
{

	vec_xst(vec_reve(s), 0, p);
}

// SubWord by the S-box instruction, which works on each byte alone.
void
subword(uint8_t b[4])
{
	uint8_t v[16] = {0};

	memcpy(v, b, 4);
	vec_xst(reinterpret_cast<v16>(__builtin_crypto_vsbox(
	    reinterpret_cast<v2>(vec_xl(0, v)))), 0, v);
	memcpy(b, v, 4);
	insecure_memzero(v, sizeof(v));
}

// W blocks, each through the rounds together, so that the latency of one
// instruction is hidden behind the others.
template <size_t W>
[[gnu::always_inline]] inline void
encrypt_wide(const crypto_aes_key_ppc64crypto & k, v16 b[W])
{
	size_t r;

	for (size_t i = 0; i < W; i++)
		b[i] = vec_xor(b[i], vec_xl(0, k.rk[0]));
	for (r = 1; r < k.nr; r++) {
		v2 rk = reinterpret_cast<v2>(vec_xl(0, k.rk[r]));

		for (size_t i = 0; i < W; i++)
			b[i] = reinterpret_cast<v16>(__builtin_crypto_vcipher(
			    reinterpret_cast<v2>(b[i]), rk));
	}
	v2 last = reinterpret_cast<v2>(vec_xl(0, k.rk[r]));
	for (size_t i = 0; i < W; i++)
		b[i] = reinterpret_cast<v16>(__builtin_crypto_vcipherlast(
		    reinterpret_cast<v2>(b[i]), last));
}

// The keystream of W blocks from blockno on, XORed into W blocks of in.
template <size_t W>
[[gnu::always_inline]] inline void
ctr_xor_wide(const crypto_aes_key_ppc64crypto & k, uint64_t nonce,
    uint64_t blockno, const uint8_t * in, uint8_t * out)
{
	v16 b[W];

	// be64(nonce) || be64(blockno): the high doubleword is element 1.
	for (size_t i = 0; i < W; i++)
		b[i] = reinterpret_cast<v16>(v2{blockno + i, nonce});
	encrypt_wide<W>(k, b);
	for (size_t i = 0; i < W; i++)
		vec_xst(vec_xor(vec_reve(b[i]), vec_xl(0, &in[16 * i])), 0,
		    &out[16 * i]);
}

}

struct crypto_aes_key *
crypto_aes_key_expand_ppc64crypto(const uint8_t * key, size_t len)
{
	crypto_aes_key_ppc64crypto * k;
	uint8_t w[60][4];

	if ((len != 16) && (len != 32)) {
		warnp_plain("Unsupported AES key length: %zu bytes", len);
		return (nullptr);
	}
	if ((k = static_cast<crypto_aes_key_ppc64crypto *>(hooks_alloc(
	    sizeof(*k), HOOKS_AES_KEY))) == nullptr)
		return (nullptr);
	memlock_hold(k, sizeof(*k));

	k->head.impl = CRYPTO_AES_IMPL_PPC64CRYPTO;
	k->nr = (len == 16) ? 10 : 14;
	crypto_aes_schedule(key, len / 4, w, 4 * (k->nr + 1), subword);
	for (size_t r = 0; r <= k->nr; r++)
		vec_xst(load_block(w[4 * r]), 0, k->rk[r]);
	insecure_memzero(w, sizeof(w));
	return (&k->head);
}

void
crypto_aes_encrypt_block_ppc64crypto(const uint8_t * in, uint8_t * out,
    const struct crypto_aes_key * key)
{
	const crypto_aes_key_ppc64crypto & k =
	    *reinterpret_cast<const crypto_aes_key_ppc64crypto *>(key);
	v16 b[1] = {load_block(in)};

	encrypt_wide<1>(k, b);
	store_block(b[0], out);
}

void
crypto_aes_key_free_ppc64crypto(struct crypto_aes_key * key)
{

	if (key == nullptr)
		return;
	memlock_wipe_release(key, sizeof(crypto_aes_key_ppc64crypto));
	hooks_release(key, HOOKS_AES_KEY);
}

void
crypto_aes_ctr_xor_ppc64crypto(const struct crypto_aes_key * key,
    uint64_t nonce, uint64_t blockno, const uint8_t * inbuf, uint8_t * outbuf,
    size_t nblocks)
{
	const crypto_aes_key_ppc64crypto & k =
	    *reinterpret_cast<const crypto_aes_key_ppc64crypto *>(key);

	for (; nblocks >= 8; nblocks -= 8, blockno += 8) {
		ctr_xor_wide<8>(k, nonce, blockno, inbuf, outbuf);
		inbuf += 128;
		outbuf += 128;
	}
	for (; nblocks > 0; nblocks--, blockno++) {
		ctr_xor_wide<1>(k, nonce, blockno, inbuf, outbuf);
		inbuf += 16;
		outbuf += 16;
	}
}
