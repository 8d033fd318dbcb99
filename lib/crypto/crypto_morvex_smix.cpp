#include "lib/crypto/crypto_morvex_smix.h"

#include <cstdlib>
#include <cstring>

#include "libhollin/util/sysendian.h"

// Blocks are held as host-order 32-bit words in natural order: word w of
// sub-block k of a block at X is X[16 * k + w].

namespace {

inline uint32_t
rotl(uint32_t x, int k)
{

	return ((x << k) | (x >> (32 - k)));
}

// One quarter-round on the state positions a, b, c, d.
inline void
quarterround(uint32_t x[16], int a, int b, int c, int d)
{

	x[b] ^= rotl(x[a] + x[d], 7);
	x[c] ^= rotl(x[b] + x[a], 9);
	x[d] ^= rotl(x[c] + x[b], 13);
	x[a] ^= rotl(x[d] + x[c], 18);
}

// The Salsa20 core with ROUNDS rounds (a column round then a row round per
// pass) and the final feed-forward, on 16 host-order words in place.
template <int ROUNDS>
inline void
salsa20_core(uint32_t B[16])
{
	uint32_t x[16];

	static_assert(ROUNDS > 0 && ROUNDS % 2 == 0);
	for (int i = 0; i < 16; i++)
		x[i] = B[i];
	for (int i = 0; i < ROUNDS; i += 2) {
		quarterround(x, 0, 4, 8, 12);
		quarterround(x, 5, 9, 13, 1);
		quarterround(x, 10, 14, 2, 6);
		quarterround(x, 15, 3, 7, 11);
		quarterround(x, 0, 1, 2, 3);
		quarterround(x, 5, 6, 7, 4);
		quarterround(x, 10, 11, 8, 9);
		quarterround(x, 15, 12, 13, 14);
	}
	for (int i = 0; i < 16; i++)
		B[i] += x[i];
}

inline void
salsa20_8(uint32_t B[16])
{

	salsa20_core<8>(B);
}

// Copy and XOR of len bytes (a multiple of 64) in machine words; memcpy of
// one word at a time keeps the word-sized accesses free of aliasing issues
// and compiles to plain loads and stores.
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

inline void
blkxor(void * dest, const void * src, size_t len)
{
	uint8_t * D = static_cast<uint8_t *>(dest);
	const uint8_t * S = static_cast<const uint8_t *>(src);

	for (size_t i = 0; i < len; i += sizeof(size_t)) {
		size_t d, s;

		memcpy(&d, &D[i], sizeof(d));
		memcpy(&s, &S[i], sizeof(s));
		d ^= s;
		memcpy(&D[i], &d, sizeof(d));
	}
}

// Bout = BlockMix(Bin) over 2 * r sub-blocks; X is the 64-byte running
// sub-block.  The even steps fill the first half of Bout, the odd steps the
// second half.
inline void
blockmix_salsa8(const uint32_t * __restrict Bin, uint32_t * __restrict Bout,
    uint32_t * __restrict X, size_t r)
{

	blkcpy(X, &Bin[(2 * r - 1) * 16], 64);
	for (size_t i = 0; i < r; i++) {
		blkxor(X, &Bin[32 * i], 64);
		salsa20_8(X);
		blkcpy(&Bout[16 * i], X, 64);

		blkxor(X, &Bin[32 * i + 16], 64);
		salsa20_8(X);
		blkcpy(&Bout[16 * (r + i)], X, 64);
	}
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
	uint32_t * Z = &Y[32 * r];
	uint32_t * V = static_cast<uint32_t *>(_V);
	const size_t words = 32 * r;
	uint64_t i, j;

	for (size_t k = 0; k < words; k++)
		X[k] = libhollin_le32dec(&B[4 * k]);

	// Two steps per pass with X and Y swapping roles: no block copy
	// between steps.
	for (i = 0; i < N; i += 2) {
		blkcpy(&V[i * words], X, 128 * r);
		blockmix_salsa8(X, Y, Z, r);
		blkcpy(&V[(i + 1) * words], Y, 128 * r);
		blockmix_salsa8(Y, X, Z, r);
	}
	for (i = 0; i < N; i += 2) {
		j = integerify(X, r) & (N - 1);
		blkxor(X, &V[j * words], 128 * r);
		blockmix_salsa8(X, Y, Z, r);
		j = integerify(Y, r) & (N - 1);
		blkxor(Y, &V[j * words], 128 * r);
		blockmix_salsa8(Y, X, Z, r);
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
