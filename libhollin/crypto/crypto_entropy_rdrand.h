#ifndef LIBHOLLIN_CRYPTO_CRYPTO_ENTROPY_RDRAND_H
#define LIBHOLLIN_CRYPTO_CRYPTO_ENTROPY_RDRAND_H

#include <cstddef>

// generate_seed_rdrand(buf, len): stores len 32-bit RDRAND outputs in
// buf[0 .. len-1].  Returns 0 on success, or 1 as soon as the processor
// reports no value for a word (no retry; the words before it stay as
// stored).  Only call it where the processor has RDRAND.
int generate_seed_rdrand(unsigned int * buf, size_t len);

#endif
