#include "tests/helpers/random_bytes.h"

std::vector<uint8_t>
random_bytes(std::mt19937_64 & rng, size_t n)
{
	std::vector<uint8_t> b(n);

	for (auto & c : b)
		c = static_cast<uint8_t>(rng());
	return (b);
}
