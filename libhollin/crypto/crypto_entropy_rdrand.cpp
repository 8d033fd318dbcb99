#include "libhollin/crypto/crypto_entropy_rdrand.h"

#include <immintrin.h>

int
generate_seed_rdrand(unsigned int * buf, size_t len)
{
	unsigned int word;

	for (size_t i = 0; i < len; i++) {
		// Carry clear: the processor had no value ready.
		if (!_rdrand32_step(&word))
			return (1);
		buf[i] = word;
	}

	return (0);
}
