#include "libhollin/crypto/crypto_aes_portable.h"

#include <bit>
#include <cassert>
#include <cstring>

#include "libhollin/crypto/crypto_aes_schedule.h"
#include "libhollin/util/hooks.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/memlock.h"
#include "libhollin/util/sysendian.h"

// The state of four blocks is eight 64-bit words, one per bit of a byte:
// bit b of byte i (i = 4 * column + row, the order of FIPS 197) of block k
// is bit 4 * i + k of word b.  A column is then a 16-bit group of each
// word, a row a nibble of each group, so that ShiftRows is four masked
// rotations and MixColumns' row rotation a shift within the groups; the
// S-box is a Boolean circuit applied to the eight words at once.  Nothing
// that depends on the key or the data ever indexes memory or branches.

namespace {

// Round keys in the sliced form, each repeated for the four blocks.
using portable_key = crypto_aes_key_portable;

// Blocks per sliced state.
constexpr size_t WIDTH = 4;

// Bytes 0, 2, 4 and 6 of x into the low four bytes (a byte gather done
// with shifts, so that it costs the same for every value).
inline uint64_t
even_bytes(uint64_t x)
{

	x &= 0x00ff00ff00ff00ffULL;
	x = (x | (x >> 8)) & 0x0000ffff0000ffffULL;
	return ((x | (x >> 16)) & 0x00000000ffffffffULL);
}

// The inverse of even_bytes: the low four bytes of x to bytes 0, 2, 4, 6.
inline uint64_t
spread_bytes(uint64_t x)
{

	x &= 0x00000000ffffffffULL;
	x = (x | (x << 16)) & 0x0000ffff0000ffffULL;
	return ((x | (x << 8)) & 0x00ff00ff00ff00ffULL);
}

// Exchanges the bits of a at positions p + s with those of c at positions
// p, for every p that m marks.
inline void
swapmove(uint64_t & a, uint64_t & c, uint64_t m, unsigned s)
{
	uint64_t t = ((a >> s) ^ c) & m;

	c ^= t;
	a ^= t << s;
}

// The three exchanges after which bit p of word w holds what bit
// (p & ~7) | w of word p & 7 held: the number of the word and the low three
// bits of the position change places.  Their own inverse.
void
transpose(uint64_t q[8])
{

	for (size_t i = 0; i < 8; i += 2)
		swapmove(q[i], q[i + 1], 0x5555555555555555ULL, 1);
	for (size_t i = 0; i < 8; i += 4)
		for (size_t j = 0; j < 2; j++)
			swapmove(q[i + j], q[i + j + 2],
			    0x3333333333333333ULL, 2);
	for (size_t j = 0; j < 4; j++)
		swapmove(q[j], q[j + 4], 0x0f0f0f0f0f0f0f0fULL, 4);
}

// Four blocks at in into the sliced state q.  Before the transposition,
// word 4 * h + k holds the bytes 2 * j + h of block k as its byte j, so
// that byte i lands at bit 4 * i + k.
void
load(const uint8_t * in, uint64_t q[8])
{

	for (size_t k = 0; k < WIDTH; k++) {
		uint64_t lo = libhollin_le64dec(&in[16 * k]);
		uint64_t hi = libhollin_le64dec(&in[16 * k + 8]);

		q[k] = even_bytes(lo) | (even_bytes(hi) << 32);
		q[k + 4] = even_bytes(lo >> 8) | (even_bytes(hi >> 8) << 32);
	}
	transpose(q);
}

// The inverse of load: the sliced state q (destroyed) to four blocks at out.
void
store(uint64_t q[8], uint8_t * out)
{

	transpose(q);
	for (size_t k = 0; k < WIDTH; k++) {
		libhollin_le64enc(&out[16 * k], spread_bytes(q[k]) |
		    (spread_bytes(q[k + 4]) << 8));
		libhollin_le64enc(&out[16 * k + 8], spread_bytes(q[k] >> 32) |
		    (spread_bytes(q[k + 4] >> 32) << 8));
	}
}

// SubBytes on the 64 bytes of the state at once: the S-box as a circuit of
// 113 XOR, XNOR and AND gates (the circuit of Boyar and Peralta: a linear
// layer in, the inversion in GF(2^8) through subfields, a linear layer out
// with the affine map).  q[7] is the most significant bit of each byte.
inline void
sub_bytes(uint64_t q[8])
{
	using W = uint64_t;

	const W U0 = q[7], U1 = q[6], U2 = q[5], U3 = q[4];
	const W U4 = q[3], U5 = q[2], U6 = q[1], U7 = q[0];

	const W T1 = U0 ^ U3, T2 = U0 ^ U5, T3 = U0 ^ U6, T4 = U3 ^ U5;
	const W T5 = U4 ^ U6, T6 = T1 ^ T5, T7 = U1 ^ U2, T8 = U7 ^ T6;
	const W T9 = U7 ^ T7, T10 = T6 ^ T7, T11 = U1 ^ U5, T12 = U2 ^ U5;
	const W T13 = T3 ^ T4, T14 = T6 ^ T11, T15 = T5 ^ T11;
	const W T16 = T5 ^ T12, T17 = T9 ^ T16, T18 = U3 ^ U7;
	const W T19 = T7 ^ T18, T20 = T1 ^ T19, T21 = U6 ^ U7;
	const W T22 = T7 ^ T21, T23 = T2 ^ T22, T24 = T2 ^ T10;
	const W T25 = T20 ^ T17, T26 = T3 ^ T16, T27 = T1 ^ T12;

	const W M1 = T13 & T6, M2 = T23 & T8, M3 = T14 ^ M1;
	const W M4 = T19 & U7, M5 = M4 ^ M1, M6 = T3 & T16;
	const W M7 = T22 & T9, M8 = T26 ^ M6, M9 = T20 & T17;
	const W M10 = M9 ^ M6, M11 = T1 & T15, M12 = T4 & T27;
	const W M13 = M12 ^ M11, M14 = T2 & T10, M15 = M14 ^ M11;
	const W M16 = M3 ^ M2, M17 = M5 ^ T24, M18 = M8 ^ M7;
	const W M19 = M10 ^ M15, M20 = M16 ^ M13, M21 = M17 ^ M15;
	const W M22 = M18 ^ M13, M23 = M19 ^ T25, M24 = M22 ^ M23;
	const W M25 = M22 & M20, M26 = M21 ^ M25, M27 = M20 ^ M21;
	const W M28 = M23 ^ M25, M29 = M28 & M27, M30 = M26 & M24;
	const W M31 = M20 & M23, M32 = M27 & M31, M33 = M27 ^ M25;
	const W M34 = M21 & M22, M35 = M24 & M34, M36 = M24 ^ M25;
	const W M37 = M21 ^ M29, M38 = M32 ^ M33, M39 = M23 ^ M30;
	const W M40 = M35 ^ M36, M41 = M38 ^ M40, M42 = M37 ^ M39;
	const W M43 = M37 ^ M38, M44 = M39 ^ M40, M45 = M42 ^ M41;
	const W M46 = M44 & T6, M47 = M40 & T8, M48 = M39 & U7;
	const W M49 = M43 & T16, M50 = M38 & T9, M51 = M37 & T17;
	const W M52 = M42 & T15, M53 = M45 & T27, M54 = M41 & T10;
	const W M55 = M44 & T13, M56 = M40 & T23, M57 = M39 & T19;
	const W M58 = M43 & T3, M59 = M38 & T22, M60 = M37 & T20;
	const W M61 = M42 & T1, M62 = M45 & T4, M63 = M41 & T2;

	const W L0 = M61 ^ M62, L1 = M50 ^ M56, L2 = M46 ^ M48;
	const W L3 = M47 ^ M55, L4 = M54 ^ M58, L5 = M49 ^ M61;
	const W L6 = M62 ^ L5, L7 = M46 ^ L3, L8 = M51 ^ M59;
	const W L9 = M52 ^ M53, L10 = M53 ^ L4, L11 = M60 ^ L2;
	const W L12 = M48 ^ M51, L13 = M50 ^ L0, L14 = M52 ^ M61;
	const W L15 = M55 ^ L1, L16 = M56 ^ L0, L17 = M57 ^ L1;
	const W L18 = M58 ^ L8, L19 = M63 ^ L4, L20 = L0 ^ L1;
	const W L21 = L1 ^ L7, L22 = L3 ^ L12, L23 = L18 ^ L2;
	const W L24 = L15 ^ L9, L25 = L6 ^ L10, L26 = L7 ^ L9;
	const W L27 = L8 ^ L10, L28 = L11 ^ L14, L29 = L11 ^ L17;

	q[7] = L6 ^ L24;
	q[6] = ~(L16 ^ L26);
	q[5] = ~(L19 ^ L28);
	q[4] = L6 ^ L21;
	q[3] = L20 ^ L22;
	q[2] = L25 ^ L29;
	q[1] = ~(L13 ^ L27);
	q[0] = ~(L6 ^ L23);
}

// ShiftRows: row r of the state (a nibble of each column's group) moves r
// columns (groups) towards column 0.
inline void
shift_rows(uint64_t q[8])
{

	for (size_t b = 0; b < 8; b++) {
		uint64_t x = q[b];

		q[b] = (x & 0x000f000f000f000fULL) |
		    (std::rotr(x, 16) & 0x00f000f000f000f0ULL) |
		    (std::rotr(x, 32) & 0x0f000f000f000f00ULL) |
		    (std::rotr(x, 48) & 0xf000f000f000f000ULL);
	}
}

// Row r + 1 of each column in the place of row r (a rotation by one nibble
// within each 16-bit group), and likewise by two rows.
inline uint64_t
next_row(uint64_t x)
{

	return (((x >> 4) & 0x0fff0fff0fff0fffULL) |
	    ((x << 12) & 0xf000f000f000f000ULL));
}

inline uint64_t
row_after_next(uint64_t x)
{

	return (((x >> 8) & 0x00ff00ff00ff00ffULL) |
	    ((x << 8) & 0xff00ff00ff00ff00ULL));
}

// MixColumns: each byte a_r becomes 2 a_r + 3 a_{r+1} + a_{r+2} + a_{r+3},
// that is 2 (a_r + a_{r+1}) + a_{r+1} + (a_{r+2} + a_{r+3}), with the
// doubling in GF(2^8) (x^8 = x^4 + x^3 + x + 1) a move of the words.
inline void
mix_columns(uint64_t q[8])
{
	uint64_t n[8], t[8];

	for (size_t b = 0; b < 8; b++) {
		n[b] = next_row(q[b]);
		t[b] = q[b] ^ n[b];
	}
	for (size_t b = 0; b < 8; b++)
		q[b] = n[b] ^ row_after_next(t[b]);
	q[0] ^= t[7];
	q[1] ^= t[0] ^ t[7];
	q[2] ^= t[1];
	q[3] ^= t[2] ^ t[7];
	q[4] ^= t[3] ^ t[7];
	q[5] ^= t[4];
	q[6] ^= t[5];
	q[7] ^= t[6];
}

inline void
add_round_key(uint64_t q[8], const uint64_t rk[8])
{

	for (size_t b = 0; b < 8; b++)
		q[b] ^= rk[b];
}

// The rounds on a sliced state of four blocks.
void
encrypt_sliced(const portable_key & k, uint64_t q[8])
{
	size_t r;

	add_round_key(q, k.rk[0]);
	for (r = 1; r < k.nr; r++) {
		sub_bytes(q);
		shift_rows(q);
		mix_columns(q);
		add_round_key(q, k.rk[r]);
	}
	sub_bytes(q);
	shift_rows(q);
	add_round_key(q, k.rk[r]);
}

// Four blocks at in to four at out (which may be in); q is the caller's
// scratch, left holding the last state in its sliced form.
inline void
encrypt4(const portable_key & k, const uint8_t * in, uint8_t * out,
    uint64_t q[8])
{

	load(in, q);
	encrypt_sliced(k, q);
	store(q, out);
}

// SubWord for the key schedule by the same circuit: byte j of b in bit j
// of each word.
void
subword(uint8_t b[4])
{
	uint64_t q[8];

	for (size_t i = 0; i < 8; i++) {
		q[i] = 0;
		for (size_t j = 0; j < 4; j++)
			q[i] |= static_cast<uint64_t>((b[j] >> i) & 1) << j;
	}
	sub_bytes(q);
	for (size_t j = 0; j < 4; j++) {
		b[j] = 0;
		for (size_t i = 0; i < 8; i++)
			b[j] |= static_cast<uint8_t>(((q[i] >> j) & 1) << i);
	}
	insecure_memzero(q, sizeof(q));
}

}

void
crypto_aes_key_init_portable(struct crypto_aes_key_portable * k,
    const uint8_t * key, size_t len)
{
	uint8_t w[60][4];
	uint8_t rep[16 * WIDTH];

	assert((len == 16) || (len == 32));

	k->head.impl = CRYPTO_AES_IMPL_PORTABLE;
	k->nr = (len == 16) ? 10 : 14;
	crypto_aes_schedule(key, len / 4, w, 4 * (k->nr + 1), subword);

	// Each round key, repeated for the four blocks, in the sliced form.
	for (size_t r = 0; r <= k->nr; r++) {
		for (size_t i = 0; i < WIDTH; i++)
			memcpy(&rep[16 * i], w[4 * r], 16);
		load(rep, k->rk[r]);
	}
	insecure_memzero(w, sizeof(w));
	insecure_memzero(rep, sizeof(rep));
}

struct crypto_aes_key *
crypto_aes_key_expand_portable(const uint8_t * key, size_t len)
{
	portable_key * k;

	assert((len == 16) || (len == 32));

	if ((k = static_cast<portable_key *>(
	    hooks_alloc(sizeof(*k), HOOKS_AES_KEY))) == nullptr)
		return (nullptr);
	memlock_hold(k, sizeof(*k));
	crypto_aes_key_init_portable(k, key, len);
	return (&k->head);
}

void
crypto_aes_encrypt_block_portable(const uint8_t * in, uint8_t * out,
    const struct crypto_aes_key * key)
{
	const portable_key & k = *reinterpret_cast<const portable_key *>(key);
	uint8_t buf[16 * WIDTH] = {0};
	uint64_t q[8];

	memcpy(buf, in, 16);
	encrypt4(k, buf, buf, q);
	memcpy(out, buf, 16);
	insecure_memzero(buf, sizeof(buf));
	insecure_memzero(q, sizeof(q));
}

void
crypto_aes_key_free_portable(struct crypto_aes_key * key)
{

	if (key == nullptr)
		return;
	memlock_wipe_release(key, sizeof(portable_key));
	hooks_release(key, HOOKS_AES_KEY);
}

void
crypto_aes_ctr_xor_portable(const struct crypto_aes_key * key,
    uint64_t nonce, uint64_t blockno, const uint8_t * inbuf, uint8_t * outbuf,
    size_t nblocks)
{
	const portable_key & k = *reinterpret_cast<const portable_key *>(key);
	uint8_t ks[16 * WIDTH];
	uint64_t q[8];
	size_t n;

	while (nblocks > 0) {
		n = (nblocks < WIDTH) ? nblocks : WIDTH;
		for (size_t i = 0; i < WIDTH; i++) {
			libhollin_be64enc(&ks[16 * i], nonce);
			libhollin_be64enc(&ks[16 * i + 8], blockno + i);
		}
		encrypt4(k, ks, ks, q);
		for (size_t i = 0; i < 16 * n; i++)
			outbuf[i] = inbuf[i] ^ ks[i];
		blockno += n;
		nblocks -= n;
		inbuf += 16 * n;
		outbuf += 16 * n;
	}
	insecure_memzero(ks, sizeof(ks));
	insecure_memzero(q, sizeof(q));
}
