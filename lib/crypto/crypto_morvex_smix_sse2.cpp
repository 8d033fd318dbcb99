#include "lib/crypto/crypto_morvex_smix_sse2.h"

#include <emmintrin.h>

#include <array>

#include "lib/crypto/crypto_morvex_smix_sse2_rounds.h"
#include "libhollin/util/sysendian.h"

// A 64-byte sub-block is four vectors X0..X3 whose lanes hold the words
// (0, 5, 10, 15), (4, 9, 14, 3), (8, 13, 2, 7), (12, 1, 6, 11): the diagonal
// first, and in lane j of the four vectors column j of the 4x4 state.  A
// column round is then four vector steps, and the row round needs only lane
// rotations in between.

namespace {

// Word held at each position of a sub-block.
constexpr std::array<int, 16> posword = {
	0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11
};

inline void
salsa20_8(__m128i & X0, __m128i & X1, __m128i & X2, __m128i & X3)
{

	crypto_morvex_sse2_salsa20<8>(X0, X1, X2, X3);
}

// Copy of len bytes (a multiple of 64) between 16-byte-aligned areas, in
// vectors.
inline void
blkcpy(__m128i * dest, const __m128i * src, size_t len)
{

	for (size_t i = 0; i < len / 16; i++)
		_mm_store_si128(&dest[i], _mm_load_si128(&src[i]));
}

// Vector k of the input of a BlockMix: of Bin, or of Bin XOR Bx when XOR.
// Folding the XOR of a table block into the loads of BlockMix spares the
// separate pass over the block that a blkxor would make.
template <bool XOR>
inline __m128i
blkin(const __m128i * Bin, const __m128i * Bx, size_t k)
{

	if constexpr (XOR)
		return (_mm_xor_si128(_mm_load_si128(&Bin[k]),
		    _mm_load_si128(&Bx[k])));
	else
		return (_mm_load_si128(&Bin[k]));
}

// X ^= sub-block (vectors k..k+3) of the input; salsa20_8(X); store X at
// out.
template <bool XOR>
inline void
blockmix_step(__m128i & X0, __m128i & X1, __m128i & X2, __m128i & X3,
    const __m128i * Bin, const __m128i * Bx, size_t k, __m128i * out)
{

	X0 = _mm_xor_si128(X0, blkin<XOR>(Bin, Bx, k));
	X1 = _mm_xor_si128(X1, blkin<XOR>(Bin, Bx, k + 1));
	X2 = _mm_xor_si128(X2, blkin<XOR>(Bin, Bx, k + 2));
	X3 = _mm_xor_si128(X3, blkin<XOR>(Bin, Bx, k + 3));
	salsa20_8(X0, X1, X2, X3);
	_mm_store_si128(&out[0], X0);
	_mm_store_si128(&out[1], X1);
	_mm_store_si128(&out[2], X2);
	_mm_store_si128(&out[3], X3);
}

// Bout = BlockMix(Bin), or BlockMix(Bin XOR Bx) when XOR, over 2 * r
// sub-blocks of four vectors each; Bx is not read unless XOR.  The running
// sub-block stays in registers; each pass does one even step (into the
// first half of Bout) and one odd step (into the second half).
template <bool XOR>
inline void
blockmix_salsa8(const __m128i * __restrict Bin, const __m128i * __restrict Bx,
    __m128i * __restrict Bout, size_t r)
{
	const size_t last = 8 * r - 4;
	__m128i X0 = blkin<XOR>(Bin, Bx, last);
	__m128i X1 = blkin<XOR>(Bin, Bx, last + 1);
	__m128i X2 = blkin<XOR>(Bin, Bx, last + 2);
	__m128i X3 = blkin<XOR>(Bin, Bx, last + 3);

	for (size_t i = 0; i < r; i++) {
		blockmix_step<XOR>(X0, X1, X2, X3, Bin, Bx, 8 * i,
		    &Bout[4 * i]);
		blockmix_step<XOR>(X0, X1, X2, X3, Bin, Bx, 8 * i + 4,
		    &Bout[4 * (r + i)]);
	}
}

// Asks for all cache lines of the len bytes at p at once: the index of the
// next table block is known only when the previous BlockMix ends, and the
// loads of BlockMix alone would fetch the block a line or two at a time.
inline void
prefetch(const __m128i * p, size_t len)
{
	const char * c = reinterpret_cast<const char *>(p);

	for (size_t i = 0; i < len; i += 64)
		_mm_prefetch(&c[i], _MM_HINT_T0);
}

// Loads the little-endian sub-block at in (any alignment) into four
// vectors in the permuted order, and the converse.
inline void
subblock_load(__m128i * X, const uint8_t * in)
{

	for (int v = 0; v < 4; v++) {
		const int * w = &posword[4 * v];

		_mm_store_si128(&X[v], _mm_set_epi32(
		    static_cast<int>(libhollin_le32dec(&in[4 * w[3]])),
		    static_cast<int>(libhollin_le32dec(&in[4 * w[2]])),
		    static_cast<int>(libhollin_le32dec(&in[4 * w[1]])),
		    static_cast<int>(libhollin_le32dec(&in[4 * w[0]]))));
	}
}

inline void
subblock_store(uint8_t * out, const __m128i * X)
{
	alignas(16) uint32_t lanes[16];

	for (int v = 0; v < 4; v++)
		_mm_store_si128(reinterpret_cast<__m128i *>(&lanes[4 * v]),
		    _mm_load_si128(&X[v]));
	for (int i = 0; i < 16; i++)
		libhollin_le32enc(&out[4 * posword[i]], lanes[i]);
}

}

void
crypto_morvex_smix_sse2(uint8_t * B, size_t r, uint64_t N, void * _V,
    void * XY)
{
	__m128i * X = static_cast<__m128i *>(XY);
	__m128i * Y = &X[8 * r];
	__m128i * V = static_cast<__m128i *>(_V);
	const size_t vecs = 8 * r;
	uint64_t i, j;

	for (size_t k = 0; k < 2 * r; k++)
		subblock_load(&X[4 * k], &B[64 * k]);

	// Each step writes its block straight into the table, where the next
	// step reads it: no block is copied between steps.
	blkcpy(V, X, 128 * r);
	for (i = 0; i < N - 1; i++)
		blockmix_salsa8<false>(&V[i * vecs], nullptr,
		    &V[(i + 1) * vecs], r);
	blockmix_salsa8<false>(&V[(N - 1) * vecs], nullptr, X, r);

	// Two steps per pass with X and Y swapping roles.
	for (i = 0; i < N; i += 2) {
		j = crypto_morvex_sse2_integerify(X, r) & (N - 1);
		prefetch(&V[j * vecs], 128 * r);
		blockmix_salsa8<true>(X, &V[j * vecs], Y, r);
		j = crypto_morvex_sse2_integerify(Y, r) & (N - 1);
		prefetch(&V[j * vecs], 128 * r);
		blockmix_salsa8<true>(Y, &V[j * vecs], X, r);
	}

	for (size_t k = 0; k < 2 * r; k++)
		subblock_store(&B[64 * k], &X[4 * k]);
}
