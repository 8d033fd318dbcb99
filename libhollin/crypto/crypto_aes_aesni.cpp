#include "libhollin/crypto/crypto_aes_aesni.h"

#include <cstdint>

#include <emmintrin.h>
#include <wmmintrin.h>

#include "libhollin/crypto/crypto_aes_aesni_rounds.h"
#include "libhollin/util/hooks.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/memlock.h"
#include "libhollin/util/warnp.h"

// Expanded key: up to 15 round keys, kept 16-byte aligned inside rkeys_buf
// whatever the alignment of the object, so that AESENC can take them
// straight from memory.
struct crypto_aes_key_aesni {
	struct crypto_aes_key head;
	uint8_t rkeys_buf[15 * sizeof(__m128i) + (sizeof(__m128i) - 1)];
	__m128i * rkeys;
	size_t nr;
};

namespace {

// (x0, x0^x1, x0^x1^x2, x0^x1^x2^x3) of the 32-bit words of x: the running
// XOR that each round key's words get from the previous key.
inline __m128i
prefix_xor(__m128i x)
{

	x = _mm_xor_si128(x, _mm_slli_si128(x, 4));
	return (_mm_xor_si128(x, _mm_slli_si128(x, 8)));
}

// AESKEYGENASSIST wants its round constant as an immediate.
template <int rcon>
inline __m128i
next_128(__m128i prev)
{
	__m128i t = _mm_aeskeygenassist_si128(prev, rcon);

	return (_mm_xor_si128(prefix_xor(prev),
	    _mm_shuffle_epi32(t, 0xff)));
}

// Round key i (even) from keys i-2 and i-1: SubWord(RotWord) with rcon.
template <int rcon>
inline __m128i
next_256_even(__m128i prev2, __m128i prev1)
{
	__m128i t = _mm_aeskeygenassist_si128(prev1, rcon);

	return (_mm_xor_si128(prefix_xor(prev2),
	    _mm_shuffle_epi32(t, 0xff)));
}

// Round key i (odd) from keys i-2 and i-1: SubWord only, no rcon.
inline __m128i
next_256_odd(__m128i prev2, __m128i prev1)
{
	__m128i t = _mm_aeskeygenassist_si128(prev1, 0x00);

	return (_mm_xor_si128(prefix_xor(prev2),
	    _mm_shuffle_epi32(t, 0xaa)));
}

void
crypto_aes_key_expand_128_aesni(const uint8_t key[16], __m128i rk[11])
{

	rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
	rk[1] = next_128<0x01>(rk[0]);
	rk[2] = next_128<0x02>(rk[1]);
	rk[3] = next_128<0x04>(rk[2]);
	rk[4] = next_128<0x08>(rk[3]);
	rk[5] = next_128<0x10>(rk[4]);
	rk[6] = next_128<0x20>(rk[5]);
	rk[7] = next_128<0x40>(rk[6]);
	rk[8] = next_128<0x80>(rk[7]);
	rk[9] = next_128<0x1b>(rk[8]);
	rk[10] = next_128<0x36>(rk[9]);
}

void
crypto_aes_key_expand_256_aesni(const uint8_t key[32], __m128i rk[15])
{

	rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
	rk[1] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + 16));
	rk[2] = next_256_even<0x01>(rk[0], rk[1]);
	rk[3] = next_256_odd(rk[1], rk[2]);
	rk[4] = next_256_even<0x02>(rk[2], rk[3]);
	rk[5] = next_256_odd(rk[3], rk[4]);
	rk[6] = next_256_even<0x04>(rk[4], rk[5]);
	rk[7] = next_256_odd(rk[5], rk[6]);
	rk[8] = next_256_even<0x08>(rk[6], rk[7]);
	rk[9] = next_256_odd(rk[7], rk[8]);
	rk[10] = next_256_even<0x10>(rk[8], rk[9]);
	rk[11] = next_256_odd(rk[9], rk[10]);
	rk[12] = next_256_even<0x20>(rk[10], rk[11]);
	rk[13] = next_256_odd(rk[11], rk[12]);
	rk[14] = next_256_even<0x40>(rk[12], rk[13]);
}

// Encrypt the W counter blocks from blockno on and XOR them into W blocks
// of input.  The W blocks go through each round together, so the latency
// of one AESENC is hidden behind the others.
template <size_t NR, size_t W>
inline void
ctr_xor_wide(const __m128i * rk, uint64_t nonce, uint64_t blockno,
    const uint8_t * in, uint8_t * out)
{
	__m128i b[W];
	__m128i k;

#pragma GCC unroll 8
	for (size_t i = 0; i < W; i++)
		b[i] = _mm_xor_si128(aes_aesni_ctrblock(nonce, blockno + i),
		    rk[0]);
#pragma GCC unroll 14
	for (size_t r = 1; r < NR; r++) {
		k = _mm_load_si128(&rk[r]);
#pragma GCC unroll 8
		for (size_t i = 0; i < W; i++)
			b[i] = _mm_aesenc_si128(b[i], k);
	}
	k = _mm_load_si128(&rk[NR]);
#pragma GCC unroll 8
	for (size_t i = 0; i < W; i++) {
		b[i] = _mm_aesenclast_si128(b[i], k);
		b[i] = _mm_xor_si128(b[i], _mm_loadu_si128(
		    reinterpret_cast<const __m128i *>(in + 16 * i)));
		_mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i), b[i]);
	}
}

template <size_t NR>
void
ctr_xor(const __m128i * rk, uint64_t nonce, uint64_t blockno,
    const uint8_t * in, uint8_t * out, size_t nblocks)
{

	for (; nblocks >= 8; nblocks -= 8) {
		ctr_xor_wide<NR, 8>(rk, nonce, blockno, in, out);
		blockno += 8;
		in += 128;
		out += 128;
	}
	for (; nblocks > 0; nblocks--) {
		ctr_xor_wide<NR, 1>(rk, nonce, blockno, in, out);
		blockno += 1;
		in += 16;
		out += 16;
	}
}

}

struct crypto_aes_key *
crypto_aes_key_expand_aesni(const uint8_t * key, size_t len)
{
	struct crypto_aes_key_aesni * kexp;
	size_t misalign;

	if ((kexp = static_cast<struct crypto_aes_key_aesni *>(
	    hooks_alloc(sizeof(*kexp), HOOKS_AES_KEY))) == nullptr)
		return (nullptr);
	memlock_hold(kexp, sizeof(*kexp));

	misalign = reinterpret_cast<uintptr_t>(kexp->rkeys_buf) %
	    sizeof(__m128i);
	kexp->rkeys = reinterpret_cast<__m128i *>(kexp->rkeys_buf +
	    (sizeof(__m128i) - misalign) % sizeof(__m128i));
	kexp->head.impl = CRYPTO_AES_IMPL_AESNI;

	if (len == 16) {
		kexp->nr = 10;
		crypto_aes_key_expand_128_aesni(key, kexp->rkeys);
	} else if (len == 32) {
		kexp->nr = 14;
		crypto_aes_key_expand_256_aesni(key, kexp->rkeys);
	} else {
		warnp_plain("Unsupported AES key length: %zu bytes", len);
		crypto_aes_key_free_aesni(&kexp->head);
		return (nullptr);
	}
	return (&kexp->head);
}

void
crypto_aes_encrypt_block_aesni(const uint8_t * in, uint8_t * out,
    const struct crypto_aes_key * key)
{
	const struct crypto_aes_key_aesni * kexp =
	    reinterpret_cast<const struct crypto_aes_key_aesni *>(key);
	const __m128i * rk = kexp->rkeys;
	__m128i b;

	b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
	b = _mm_xor_si128(b, _mm_load_si128(&rk[0]));
	for (size_t r = 1; r < kexp->nr; r++)
		b = _mm_aesenc_si128(b, _mm_load_si128(&rk[r]));
	b = _mm_aesenclast_si128(b, _mm_load_si128(&rk[kexp->nr]));
	_mm_storeu_si128(reinterpret_cast<__m128i *>(out), b);
}

void
crypto_aes_key_free_aesni(struct crypto_aes_key * key)
{

	if (key == nullptr)
		return;
	memlock_wipe_release(key, sizeof(struct crypto_aes_key_aesni));
	hooks_release(key, HOOKS_AES_KEY);
}

void
crypto_aes_ctr_xor_aesni(const struct crypto_aes_key * key, uint64_t nonce,
    uint64_t blockno, const uint8_t * inbuf, uint8_t * outbuf, size_t nblocks)
{
	const struct crypto_aes_key_aesni * kexp =
	    reinterpret_cast<const struct crypto_aes_key_aesni *>(key);

	// One choice per call: the round count is fixed inside the loops.
	if (kexp->nr == 14)
		ctr_xor<14>(kexp->rkeys, nonce, blockno, inbuf, outbuf, nblocks);
	else
		ctr_xor<10>(kexp->rkeys, nonce, blockno, inbuf, outbuf, nblocks);
}

const uint8_t *
crypto_aes_key_rkeys_aesni(
    const struct crypto_aes_key * key, size_t * nr)
{
	const struct crypto_aes_key_aesni * kexp =
	    reinterpret_cast<const struct crypto_aes_key_aesni *>(key);

	*nr = kexp->nr;
	return (reinterpret_cast<const uint8_t *>(kexp->rkeys));
}
