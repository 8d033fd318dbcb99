/*
 * Supplies parameter sets and passphrase pointers to container tests; encrypted() combines both to
 * build a whole container.
 */
#include "tests/helpers/container_setup.h"

#include <gtest/gtest.h>

#include "tests/helpers/result_name.h"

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

	// Borrowed from s, so the pointer must not outlive it or any change to it.
	return (reinterpret_cast<const uint8_t *>(s.data()));
}

std::vector<uint8_t>
encrypted(const std::vector<uint8_t> & pt, const std::string & pass, int logN)
{
	morvexenc_params P = enc_params(logN);
	std::vector<uint8_t> c(pt.size() + MORVEXENC_OVERHEAD);

	// ASSERT_EQ would not compile here: it needs a function returning void.
	EXPECT_EQ(rcode(morvexenc_buf(pt.data(), pt.size(), c.data(), pw(pass),
	    pass.size(), &P, 0, 1)), RESULT_OK);
	return (c);
}
