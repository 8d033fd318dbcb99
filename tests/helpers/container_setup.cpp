/*
 * Fills parameter structures by position; the pointer pw returns is valid only while its string
 * lives unmodified.
 */
#include "tests/helpers/container_setup.h"

morvexenc_params
dec_params(size_t maxmem, double maxtime)
{

	return (morvexenc_params{maxmem, 0.5, maxtime, 0, 0, 0});
}

morvexenc_params
enc_params(int logN)
{

	return (morvexenc_params{0, 0.5, 300.0, logN, 1, 1});
}

const uint8_t *
pw(const std::string & s)
{

	return (reinterpret_cast<const uint8_t *>(s.data()));
}
