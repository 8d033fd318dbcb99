#ifndef TESTS_HELPERS_RANDOM_BYTES_H
#define TESTS_HELPERS_RANDOM_BYTES_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// random_bytes(rng, n): the next n bytes of rng, one per draw, so that a
// seeded generator gives every run the same inputs.
std::vector<uint8_t> random_bytes(std::mt19937_64 & rng, size_t n);

// pattern_bytes(n, salt): n bytes that differ from position to position and
// from size to size (salt varies them between callers), the same in every
// run.
std::vector<uint8_t> pattern_bytes(size_t n, uint32_t salt = 1);

// all_zero(p, len), all_zero(b): whether the len bytes at p, or the bytes
// of b, all read as zero.  Read through volatile and outside the address
// sanitizer, so that it may also look at stack that no object owns any more.
bool all_zero(const volatile void * p, size_t len);

inline bool
all_zero(const std::vector<uint8_t> & b)
{

	return (all_zero(b.data(), b.size()));
}

#endif
