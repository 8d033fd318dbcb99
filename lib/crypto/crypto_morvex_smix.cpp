#include "lib/crypto/crypto_morvex_smix.h"

#include <cstdlib>
#include <cstring>

#include "libhollin/util/sysendian.h"

// Blocks are held as host-order 32-bit words in natural order: word w of
// sub-block k of a block at X is X[16 * k + w].

// The running sub-block of BlockMix must stay in scalar registers: GCC's
// straight-line vectoriser would pack its words into vectors for the XOR,
// the feed-forward and the stores, and unpack them again for the next
// Salsa20/8, a round trip between register files on the critical path of
// every step.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize")
#endif

namespace {

inline uint32_t
rotl(uint32_t x, int k)
{

	return ((x << k) | (x >> (32 - k)));
}

// One quarter-round on the state words a, b, c, d.
inline void
quarterround(uint32_t & a, uint32_t & b, uint32_t & c, uint32_t & d)
{

	b ^= rotl(a + d, 7);
	c ^= rotl(b + a, 9);
	d ^= rotl(c + b, 13);
	a ^= rotl(d + c, 18);
}

// The Salsa20 core with ROUNDS rounds (a column round then a row round per
// pass) and the final feed-forward, on 16 host-order words in place.  The
// working words are separate locals, inlined into the caller and unrolled,
// so that the compiler keeps them in registers instead of an array in
// memory.
template <int ROUNDS>
[[gnu::always_inline]] inline void
salsa20_core(uint32_t B[16])
{
	uint32_t x0 = B[0], x1 = B[1], x2 = B[2], x3 = B[3];
	uint32_t x4 = B[4], x5 = B[5], x6 = B[6], x7 = B[7];
	uint32_t x8 = B[8], x9 = B[9], x10 = B[10], x11 = B[11];
	uint32_t x12 = B[12], x13 = B[13], x14 = B[14], x15 = B[15];

	static_assert(ROUNDS > 0 && ROUNDS % 2 == 0);
#pragma GCC unroll 10
	for (int i = 0; i < ROUNDS; i += 2) {
		quarterround(x0, x4, x8, x12);
		quarterround(x5, x9, x13, x1);
		quarterround(x10, x14, x2, x6);
		quarterround(x15, x3, x7, x11);
		quarterround(x0, x1, x2, x3);
		quarterround(x5, x6, x7, x4);
		quarterround(x10, x11, x8, x9);
		quarterround(x15, x12, x13, x14);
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

inline void
salsa20_8(uint32_t B[16])
{

	salsa20_core<8>(B);
}

// Copy of len bytes (a multiple of 64) in machine words; memcpy of one word
// at a time keeps the word-sized accesses free of aliasing issues and
// compiles to plain loads and stores.
inline void
blkcpy(void * dest, const void * src, size_t len)
{
	uint8_t * D = static_cast<uint8_t *>(dest);
	const uint8_t * S = static_cast<const uint8_t *>(src);

	for (size_t i = 0; i < len; i += sizeof(size_t)) {
		size_t w;

		memcpy(&w, &S[i], sizeof(w));
		memcpy(&D[i], &w, sizeof(w));
	}
}

// X ^= the sub-block at in, or at in XOR inx when XOR.  Folding the XOR of a
// table block into the loads of BlockMix spares the separate pass over the
// block that a blkxor would make.
template <bool XOR>
inline void
blkxor_in(uint32_t X[16], const uint32_t * in, const uint32_t * inx)
{

	for (int k = 0; k < 16; k++) {
		if constexpr (XOR)
			X[k] ^= in[k] ^ inx[k];
		else
			X[k] ^= in[k];
	}
}

// X ^= sub-block k of the input; salsa20_8(X); store X at out.
template <bool XOR>
inline void
blockmix_step(uint32_t X[16], const uint32_t * Bin, const uint32_t * Bx,
    size_t k, uint32_t * out)
{

	blkxor_in<XOR>(X, &Bin[16 * k], XOR ? &Bx[16 * k] : nullptr);
	salsa20_8(X);
	for (int w = 0; w < 16; w++)
		out[w] = X[w];
}

// Bout = BlockMix(Bin), or BlockMix(Bin XOR Bx) when XOR, over 2 * r
// sub-blocks; Bx is not read unless XOR.  The running sub-block is a local
// array, which the compiler keeps in registers.  The even steps fill the
// first half of Bout, the odd steps the second half.
template <bool XOR>
inline void
blockmix_salsa8(const uint32_t * __restrict Bin,
    const uint32_t * __restrict Bx, uint32_t * __restrict Bout, size_t r)
{
	uint32_t X[16] = {};

	blkxor_in<XOR>(X, &Bin[(2 * r - 1) * 16],
	    XOR ? &Bx[(2 * r - 1) * 16] : nullptr);
	for (size_t i = 0; i < r; i++) {
		blockmix_step<XOR>(X, Bin, Bx, 2 * i, &Bout[16 * i]);
		blockmix_step<XOR>(X, Bin, Bx, 2 * i + 1, &Bout[16 * (r + i)]);
	}
}

// Asks for all cache lines of the len bytes at p at once: the index of the
// next table block is known only when the previous BlockMix ends, and the
// loads of BlockMix alone would fetch the block a line or two at a time.
// Only a hint; compilers without the builtin skip it.
inline void
prefetch(const uint32_t * p, size_t len)
{
#if defined(__GNUC__) || defined(__clang__)
	const char * c = reinterpret_cast<const char *>(p);

	for (size_t i = 0; i < len; i += 64)
		__builtin_prefetch(&c[i]);
#else
	(void)p;
	(void)len;
#endif
}

// The 64-bit value of words 0 and 1 of the last sub-block.
inline uint64_t
integerify(const uint32_t * B, size_t r)
{
	const uint32_t * X = &B[(2 * r - 1) * 16];

	return ((static_cast<uint64_t>(X[1]) << 32) | X[0]);
}

}

void
crypto_morvex_smix(uint8_t * B, size_t r, uint64_t N, void * _V, void * XY)
{
	uint32_t * X = static_cast<uint32_t *>(XY);
	uint32_t * Y = &X[32 * r];
	uint32_t * V = static_cast<uint32_t *>(_V);
	const size_t words = 32 * r;
	uint64_t i, j;

	for (size_t k = 0; k < words; k++)
		X[k] = libhollin_le32dec(&B[4 * k]);

	// Each step writes its block straight into the table, where the next
	// step reads it: no block is copied between steps.
	blkcpy(V, X, 128 * r);
	for (i = 0; i < N - 1; i++)
		blockmix_salsa8<false>(&V[i * words], nullptr,
		    &V[(i + 1) * words], r);
	blockmix_salsa8<false>(&V[(N - 1) * words], nullptr, X, r);

	// Two steps per pass with X and Y swapping roles.
	for (i = 0; i < N; i += 2) {
		j = integerify(X, r) & (N - 1);
		prefetch(&V[j * words], 128 * r);
		blockmix_salsa8<true>(X, &V[j * words], Y, r);
		j = integerify(Y, r) & (N - 1);
		prefetch(&V[j * words], 128 * r);
		blockmix_salsa8<true>(Y, &V[j * words], X, r);
	}

	for (size_t k = 0; k < words; k++)
		libhollin_le32enc(&B[4 * k], X[k]);
}

void
crypto_morvex_smix_salsa20_chain(uint32_t B[16], int rounds, uint64_t count)
{
	uint32_t X[16];

	if (rounds != 8 && rounds != 20)
		abort();
	memcpy(X, B, sizeof(X));
	if (rounds == 8) {
		for (uint64_t i = 0; i < count; i++)
			salsa20_8(X);
	} else {
		for (uint64_t i = 0; i < count; i++)
			salsa20_core<20>(X);
	}
	memcpy(B, X, sizeof(X));
}

uint64_t
crypto_morvex_smix_integerify(const uint32_t * X, size_t r)
{

	return (integerify(X, r));
}
