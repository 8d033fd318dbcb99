#ifndef LIBHOLLIN_CRYPTO_CRYPTO_AES_AESNI_ROUNDS_H
#define LIBHOLLIN_CRYPTO_CRYPTO_AES_AESNI_ROUNDS_H

// Inline pieces shared by the AES-NI counter-mode loops (the eight-block
// loop and the one-pass loop with SHA-256).  Include only from translation
// units built with the SSE2 and AES instruction sets enabled.

#include <cstdint>

#include <emmintrin.h>

// aes_aesni_ctrblock(nonce, blockno): the counter block be64(nonce) ||
// be64(blockno) as a vector; x86 is little-endian, so each half is its
// byte-swapped value.
[[gnu::always_inline]] inline __m128i
aes_aesni_ctrblock(uint64_t nonce, uint64_t blockno)
{

	return (_mm_set_epi64x(static_cast<long long>(__builtin_bswap64(blockno)),
	    static_cast<long long>(__builtin_bswap64(nonce))));
}

#endif
