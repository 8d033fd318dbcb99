#ifndef LIB_CRYPTO_CRYPTO_MORVEX_SMIX_ROUNDS_H
#define LIB_CRYPTO_CRYPTO_MORVEX_SMIX_ROUNDS_H

// Inline pieces of the portable mixing core (lib/crypto/crypto_morvex_smix),
// in a header so that its tests reach the very code the core runs.  Blocks
// are host-order 32-bit words in natural order.

#include <cstddef>
#include <cstdint>

// The running sub-block of BlockMix must stay in scalar registers: GCC's
// straight-line vectoriser would pack its words into vectors for the XOR,
// the feed-forward and the stores, and unpack them again for the next
// Salsa20/8, a round trip between register files on the critical path of
// every step.  Set here, ahead of the rounds, so that everything inlined
// into BlockMix is built alike; it holds for the rest of the including
// file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize")
#endif

inline uint32_t
crypto_morvex_rotl(uint32_t x, int k)
{

	return ((x << k) | (x >> (32 - k)));
}

// One quarter-round on the state words a, b, c, d.
inline void
crypto_morvex_quarterround(uint32_t & a, uint32_t & b, uint32_t & c,
    uint32_t & d)
{

	b ^= crypto_morvex_rotl(a + d, 7);
	c ^= crypto_morvex_rotl(b + a, 9);
	d ^= crypto_morvex_rotl(c + b, 13);
	a ^= crypto_morvex_rotl(d + c, 18);
}

// crypto_morvex_salsa20<ROUNDS>(B): the Salsa20 core with ROUNDS rounds (a
// column round then a row round per pass) and the final feed-forward, on 16
// host-order words in place.  The working words are separate locals,
// inlined into the caller and unrolled, so that the compiler keeps them in
// registers instead of an array in memory.
template <int ROUNDS>
[[gnu::always_inline]] inline void
crypto_morvex_salsa20(uint32_t B[16])
{
	uint32_t x0 = B[0], x1 = B[1], x2 = B[2], x3 = B[3];
	uint32_t x4 = B[4], x5 = B[5], x6 = B[6], x7 = B[7];
	uint32_t x8 = B[8], x9 = B[9], x10 = B[10], x11 = B[11];
	uint32_t x12 = B[12], x13 = B[13], x14 = B[14], x15 = B[15];

	static_assert(ROUNDS > 0 && ROUNDS % 2 == 0);
#pragma GCC unroll 10
	for (int i = 0; i < ROUNDS; i += 2) {
		crypto_morvex_quarterround(x0, x4, x8, x12);
		crypto_morvex_quarterround(x5, x9, x13, x1);
		crypto_morvex_quarterround(x10, x14, x2, x6);
		crypto_morvex_quarterround(x15, x3, x7, x11);
		crypto_morvex_quarterround(x0, x1, x2, x3);
		crypto_morvex_quarterround(x5, x6, x7, x4);
		crypto_morvex_quarterround(x10, x11, x8, x9);
		crypto_morvex_quarterround(x15, x12, x13, x14);
	}
	B[0] += x0;
	B[1] += x1;
	B[2] += x2;
	B[3] += x3;
	B[4] += x4;
	B[5] += x5;
	B[6] += x6;
	B[7] += x7;
	B[8] += x8;
	B[9] += x9;
	B[10] += x10;
	B[11] += x11;
	B[12] += x12;
	B[13] += x13;
	B[14] += x14;
	B[15] += x15;
}

// crypto_morvex_integerify(B, r): the index value of the block of 2 * r
// sub-blocks at B, the 64-bit value of words 0 and 1 of its last
// sub-block.
inline uint64_t
crypto_morvex_integerify(const uint32_t * B, size_t r)
{
	const uint32_t * X = &B[(2 * r - 1) * 16];

	return ((static_cast<uint64_t>(X[1]) << 32) | X[0]);
}

#endif
