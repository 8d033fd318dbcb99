#include "libhollin/crypto/crypto_aesctr_aesni_shani.h"

#include <cassert>

#include <immintrin.h>

// The SHA-256 round instructions form one long dependency chain per block
// and leave most of the vector units idle; the AES rounds of the keystream
// are independent of it.  Issuing both from one loop lets the processor run
// the counter mode in the gaps of the hash, so the pair costs about as much
// as the hash alone, where running them one after the other costs the sum.

namespace {

// Round constants K (FIPS 180-4, 4.2.2), four per vector.
alignas(16) constexpr uint32_t Krnd[64] = {
	0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5,
	0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
	0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
	0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
	0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc,
	0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
	0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
	0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
	0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
	0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
	0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3,
	0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
	0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5,
	0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
	0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
	0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2
};

// The counter block be64(nonce) || be64(blockno) as loaded on a
// little-endian machine.
inline __m128i
ctrblock(uint64_t nonce, uint64_t blockno)
{

	return (_mm_set_epi64x(static_cast<long long>(__builtin_bswap64(blockno)),
	    static_cast<long long>(__builtin_bswap64(nonce))));
}

// The four keystream blocks of one 64-byte block, in flight.
struct ks4 {
	__m128i b[4];
};

inline void
ks4_start(ks4 & ks, const __m128i * rk, uint64_t nonce, uint64_t blockno)
{
	const __m128i k = _mm_load_si128(&rk[0]);

	for (int i = 0; i < 4; i++)
		ks.b[i] = _mm_xor_si128(ctrblock(nonce, blockno + i), k);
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

// The round instructions keep the state as (A, B, E, F) and (C, D, G, H).
inline void
state_load(const uint32_t state[8], __m128i & abef, __m128i & cdgh)
{
	__m128i t;

	t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[0]));
	cdgh = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[4]));
	t = _mm_shuffle_epi32(t, 0xb1);
	cdgh = _mm_shuffle_epi32(cdgh, 0x1b);
	abef = _mm_alignr_epi8(t, cdgh, 8);
	cdgh = _mm_blend_epi16(cdgh, t, 0xf0);
}

inline void
state_store(uint32_t state[8], __m128i abef, __m128i cdgh)
{
	__m128i t;

	t = _mm_shuffle_epi32(abef, 0x1b);
	cdgh = _mm_shuffle_epi32(cdgh, 0xb1);
	abef = _mm_blend_epi16(t, cdgh, 0xf0);
	cdgh = _mm_alignr_epi8(cdgh, t, 8);
	_mm_storeu_si128(reinterpret_cast<__m128i *>(&state[0]), abef);
	_mm_storeu_si128(reinterpret_cast<__m128i *>(&state[4]), cdgh);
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
	const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL,
	    0x0405060700010203ULL);
	const __m128i abef0 = abef;
	const __m128i cdgh0 = cdgh;
	__m128i X[4];
	__m128i m;

#pragma GCC unroll 16
	for (int i = 0; i < 16; i++) {
		__m128i & cur = X[i & 3];

		if (i < 4)
			cur = _mm_shuffle_epi8(_mm_loadu_si128(
			    reinterpret_cast<const __m128i *>(&block[16 * i])),
			    bswap);
		m = _mm_add_epi32(cur, _mm_load_si128(
		    reinterpret_cast<const __m128i *>(&Krnd[4 * i])));
		cdgh = _mm_sha256rnds2_epu32(cdgh, abef, m);
		if (i >= 3 && i < 15) {
			__m128i & next = X[(i + 1) & 3];

			next = _mm_add_epi32(next,
			    _mm_alignr_epi8(cur, X[(i + 3) & 3], 4));
			next = _mm_sha256msg2_epu32(next, cur);
		}
		m = _mm_shuffle_epi32(m, 0x0e);
		abef = _mm_sha256rnds2_epu32(abef, cdgh, m);
		if (i >= 1 && i < 13) {
			__m128i & prev = X[(i + 3) & 3];

			prev = _mm_sha256msg1_epu32(prev, cur);
		}
		if ((ks != nullptr) && ((i & 7) == 0))
			ks4_pair<NR>(*ks, i / 4, rk);
	}

	abef = _mm_add_epi32(abef, abef0);
	cdgh = _mm_add_epi32(cdgh, cdgh0);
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
	state_load(state, abef, cdgh);
	ctr_block64<NR>(rk, nonce, blockno, buf);
	for (size_t j = 1; j < nblocks; j++) {
		ks4_start(ks, rk, nonce, blockno + 4 * j);
		compress<NR>(abef, cdgh, &buf[64 * (j - 1)], &ks, rk);
		ks4_finish<NR>(ks, rk, &buf[64 * j]);
	}
	compress<NR>(abef, cdgh, &buf[64 * (nblocks - 1)], nullptr, rk);
	state_store(state, abef, cdgh);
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
	state_load(state, abef, cdgh);
	for (size_t j = 0; j < nblocks; j++) {
		ks4_start(ks, rk, nonce, blockno + 4 * j);
		compress<NR>(abef, cdgh, &buf[64 * j], &ks, rk);
		ks4_finish<NR>(ks, rk, &buf[64 * j]);
	}
	state_store(state, abef, cdgh);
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
