#include "lib/crypto/crypto_morvex_smix.h"

#include <cstring>

#include "lib/crypto/crypto_morvex_smix_rounds.h"
#include "libhollin/util/sysendian.h"

// Blocks are held as host-order 32-bit words in natural order: word w of
// sub-block k of a block at X is X[16 * k + w].

namespace {

inline void
salsa20_8(uint32_t B[16])
{

	crypto_morvex_salsa20<8>(B);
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
		j = crypto_morvex_integerify(X, r) & (N - 1);
		prefetch(&V[j * words], 128 * r);
		blockmix_salsa8<true>(X, &V[j * words], Y, r);
		j = crypto_morvex_integerify(Y, r) & (N - 1);
		prefetch(&V[j * words], 128 * r);
		blockmix_salsa8<true>(Y, &V[j * words], X, r);
	}

	for (size_t k = 0; k < words; k++)
		libhollin_le32enc(&B[4 * k], X[k]);
}
