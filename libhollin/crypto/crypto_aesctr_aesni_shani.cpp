#include "libhollin/crypto/crypto_aesctr_aesni_shani.h"

#include <cassert>

#include <immintrin.h>

#include "libhollin/alg/sha256_shani_rounds.h"
#include "libhollin/crypto/crypto_aes_aesni_rounds.h"

// The SHA-256 round instructions form one long dependency chain per block
// and leave most of the vector units idle; the AES rounds of the keystream
// are independent of it.  Issuing both from one loop lets the processor run
// the counter mode in the gaps of the hash, so the pair costs about as much
// as the hash alone, where running them one after the other costs the sum.

namespace {

// The four keystream blocks of one 64-byte block, in flight.
struct ks4 {
	__m128i b[4];
};

inline void
ks4_start(ks4 & ks, const __m128i * rk, uint64_t nonce, uint64_t blockno)
{
	const __m128i k = _mm_load_si128(&rk[0]);

	for (int i = 0; i < 4; i++)
		ks.b[i] = _mm_xor_si128(aes_aesni_ctrblock(nonce, blockno + i), k);
}

// Every middle round on two of the four blocks.  Two chains at a time keep
// pace with the hash without crowding its round instructions out.
template <size_t NR>
[[gnu::always_inline]] inline void
ks4_pair(ks4 & ks, int first, const __m128i * rk)
{

#pragma GCC unroll 14
	for (size_t r = 1; r < NR; r++) {
		const __m128i k = _mm_load_si128(&rk[r]);

		ks.b[first] = _mm_aesenc_si128(ks.b[first], k);
		ks.b[first + 1] = _mm_aesenc_si128(ks.b[first + 1], k);
	}
}

// Last round, then XOR into the 64 bytes at buf.
template <size_t NR>
[[gnu::always_inline]] inline void
ks4_finish(ks4 & ks, const __m128i * rk, uint8_t * buf)
{
	const __m128i k = _mm_load_si128(&rk[NR]);
	__m128i * p = reinterpret_cast<__m128i *>(buf);

	for (int i = 0; i < 4; i++) {
		ks.b[i] = _mm_aesenclast_si128(ks.b[i], k);
		_mm_storeu_si128(&p[i],
		    _mm_xor_si128(ks.b[i], _mm_loadu_si128(&p[i])));
	}
}

template <size_t NR>
inline void
ctr_block64(const __m128i * rk, uint64_t nonce, uint64_t blockno,
    uint8_t * buf)
{
	ks4 ks;

	ks4_start(ks, rk, nonce, blockno);
	ks4_pair<NR>(ks, 0, rk);
	ks4_pair<NR>(ks, 2, rk);
	ks4_finish<NR>(ks, rk, buf);
}

// One compression of the 64 bytes at block; with ks non-null, the middle
// rounds of its two pairs are issued among the hash rounds (after groups 0
// and 8 of the sixteen groups of four rounds).  The block is loaded in
// groups 0 to 3, before the caller may overwrite it.
template <size_t NR>
[[gnu::always_inline]] inline void
compress(__m128i & abef, __m128i & cdgh, const uint8_t * block, ks4 * ks,
    const __m128i * rk)
{

	sha256_shani_compress(abef, cdgh, block,
	    [&](int i) __attribute__((always_inline)) {
		if ((ks != nullptr) && ((i & 7) == 0))
			ks4_pair<NR>(*ks, i / 4, rk);
	});
}

// Encryption hashes the ciphertext, so block j is hashed while block j + 1
// is encrypted: the first block is encrypted alone, the last hashed alone.
template <size_t NR>
void
enc(const __m128i * rk, uint64_t nonce, uint64_t blockno,
    uint32_t state[8], uint8_t * buf, size_t nblocks)
{
	__m128i abef, cdgh;
	ks4 ks;

	if (nblocks == 0)
		return;
	sha256_shani_load(state, abef, cdgh);
	ctr_block64<NR>(rk, nonce, blockno, buf);
	for (size_t j = 1; j < nblocks; j++) {
		ks4_start(ks, rk, nonce, blockno + 4 * j);
		compress<NR>(abef, cdgh, &buf[64 * (j - 1)], &ks, rk);
		ks4_finish<NR>(ks, rk, &buf[64 * j]);
	}
	compress<NR>(abef, cdgh, &buf[64 * (nblocks - 1)], nullptr, rk);
	sha256_shani_store(state, abef, cdgh);
}

// Decryption hashes the ciphertext before it is replaced, block by block.
template <size_t NR>
void
dec(const __m128i * rk, uint64_t nonce, uint64_t blockno,
    uint32_t state[8], uint8_t * buf, size_t nblocks)
{
	__m128i abef, cdgh;
	ks4 ks;

	if (nblocks == 0)
		return;
	sha256_shani_load(state, abef, cdgh);
	for (size_t j = 0; j < nblocks; j++) {
		ks4_start(ks, rk, nonce, blockno + 4 * j);
		compress<NR>(abef, cdgh, &buf[64 * j], &ks, rk);
		ks4_finish<NR>(ks, rk, &buf[64 * j]);
	}
	sha256_shani_store(state, abef, cdgh);
}

}

void
crypto_aesctr_aesni_shani_enc(const uint8_t * rkeys, size_t nr,
    uint64_t nonce, uint64_t blockno, uint32_t state[8], uint8_t * buf,
    size_t nblocks)
{
	const __m128i * rk = reinterpret_cast<const __m128i *>(rkeys);

	assert((nr == 10) || (nr == 14));

	if (nr == 14)
		enc<14>(rk, nonce, blockno, state, buf, nblocks);
	else
		enc<10>(rk, nonce, blockno, state, buf, nblocks);
}

void
crypto_aesctr_aesni_shani_dec(const uint8_t * rkeys, size_t nr,
    uint64_t nonce, uint64_t blockno, uint32_t state[8], uint8_t * buf,
    size_t nblocks)
{
	const __m128i * rk = reinterpret_cast<const __m128i *>(rkeys);

	assert((nr == 10) || (nr == 14));

	if (nr == 14)
		dec<14>(rk, nonce, blockno, state, buf, nblocks);
	else
		dec<10>(rk, nonce, blockno, state, buf, nblocks);
}
