#ifndef TESTS_HELPERS_CONTAINER_SETUP_H
#define TESTS_HELPERS_CONTAINER_SETUP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/morvexenc/morvexenc.h"

// The parameters and passphrases that the container library's tests share.

// dec_params(maxmem, maxtime): decryption limits that the tests' small
// containers always fit (half the memory found, maxtime seconds),
// parameters taken from the header.
morvexenc_params dec_params(size_t maxmem = 0, double maxtime = 300.0);

// enc_params(logN): encryption at the explicit cost 2^logN, r 1, p 1, so
// that no derivation takes longer than a few milliseconds.
morvexenc_params enc_params(int logN);

// pw(s): the bytes of s, as the library takes a passphrase.
const uint8_t * pw(const std::string & s);

// encrypted(pt, pass, logN): the container of pt under pass at the cost
// enc_params(logN), made in one call; a failed encryption is a test
// failure (the bytes returned are then meaningless).
std::vector<uint8_t> encrypted(const std::vector<uint8_t> & pt,
    const std::string & pass, int logN);

#endif
