/*
 * Fills byte vectors from a caller's generator or from a fixed arithmetic sequence, and checks
 * memory for nonzero bytes.
 */
#include "tests/helpers/random_bytes.h"

std::vector<uint8_t>
random_bytes(std::mt19937_64 & rng, size_t n)
{
	std::vector<uint8_t> b(n);

	for (auto & c : b)
		c = static_cast<uint8_t>(rng());
	return (b);
}

std::vector<uint8_t>
pattern_bytes(size_t n, uint32_t salt)
{
	std::vector<uint8_t> b(n);
	uint32_t x = static_cast<uint32_t>(n) * 2654435761u + salt;

	for (size_t i = 0; i < n; i++) {
		x = x * 1103515245u + 12345u;
		// The top byte is used because the low bits of x have short cycles: the lowest one merely
		// alternates.
		b[i] = static_cast<uint8_t>(x >> 24);
	}
	return (b);
}

[[gnu::noinline, gnu::no_sanitize_address]] bool
all_zero(const volatile void * p, size_t len)
{
	const volatile uint8_t * b = static_cast<const volatile uint8_t *>(p);

	for (size_t i = 0; i < len; i++)
		if (b[i] != 0)
			return (false);
	return (true);
}
