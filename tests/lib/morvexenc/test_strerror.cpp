#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "lib/morvexenc/morvexenc.h"

namespace {

// Every code has its own text, the one the tool prints for it; values
// outside the table get a text that says so instead of a neighbour's.
TEST(ResultTexts, EachCodeAndOutOfRange)
{
	const std::pair<int, std::string> cases[] = {
		{RESULT_OK, "Success"},
		{RESULT_ERR_MEMLIMIT,
		    "Error determining amount of available memory"},
		{RESULT_ERR_CLOCK, "Error reading clocks"},
		{RESULT_ERR_KDF, "Error computing derived key"},
		{RESULT_ERR_SALT, "Error reading salt"},
		{RESULT_ERR_CIPHER, "OpenSSL error"},
		{RESULT_ERR_NOMEM, "Error allocating memory"},
		{RESULT_ERR_INVALID, "Input is not valid morvex-encrypted block"},
		{RESULT_ERR_VERSION, "Unrecognized morvex format version"},
		{RESULT_ERR_TOOBIG,
		    "Decrypting file would require too much memory"},
		{RESULT_ERR_TOOSLOW,
		    "Decrypting file would take too much CPU time"},
		{RESULT_ERR_PASSPHRASE, "Passphrase is incorrect"},
		{RESULT_ERR_WRITE, "Error writing file"},
		{RESULT_ERR_READ, "Error reading file"},
		{RESULT_ERR_PARAMS, "Error in explicit parameters"},
		{RESULT_ERR_MISUSE, "Invalid use of the library"},
		{-1, "Unknown result code"},
		{RESULT_ERR_MISUSE + 1, "Unknown result code"},
		{1 << 30, "Unknown result code"},
	};

	for (const auto & [rc, text] : cases)
		EXPECT_EQ(morvexenc_strerror(rc), text) << "result " << rc;
}

}
