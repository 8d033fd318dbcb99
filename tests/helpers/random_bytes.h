#ifndef TESTS_HELPERS_RANDOM_BYTES_H
#define TESTS_HELPERS_RANDOM_BYTES_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// random_bytes(rng, n): the next n bytes of rng, one per draw, so that a
// seeded generator gives every run the same inputs.
std::vector<uint8_t> random_bytes(std::mt19937_64 & rng, size_t n);

#endif
