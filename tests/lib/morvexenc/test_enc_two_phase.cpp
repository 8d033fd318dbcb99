// Tests of stream encryption in two phases: the key is derived before any
// output exists, the container that follows is a valid one, a failed first
// phase leaves no cookie, and a cookie serves one container only.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/morvexenc/morvexenc.h"
#include "tests/helpers/cookie_streams.h"
#include "tests/helpers/result_name.h"

namespace {

using bytes = std::vector<uint8_t>;

const std::string PASSPHRASE = "two phases";
const uint8_t * const PW =
    reinterpret_cast<const uint8_t *>(PASSPHRASE.data());

TEST(EncTwoPhase, PrepThenCopyMakesAContainer)
{
	const bytes plain(70000, 0x5a);
	morvexenc_params P = {0, 0.5, 300.0, 10, 1, 1};
	struct morvexenc_file_cookie * C = nullptr;
	bytes ct, back(plain.size());
	size_t backlen = 0;

	ASSERT_EQ(morvexenc_file_prep(PW, PASSPHRASE.size(), &P, 0, 0, &C),
	    RESULT_OK);
	ASSERT_NE(C, nullptr);
	FILE * in = cookie_reader_open(plain, 4096, SIZE_MAX);
	FILE * out = cookie_writer_open(&ct, SIZE_MAX);
	ASSERT_NE(in, nullptr);
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(rcode(morvexenc_file_copy(C, in, out)), RESULT_OK);
	fclose(in);
	fclose(out);
	morvexenc_file_cookie_free(C);

	ASSERT_EQ(ct.size(), plain.size() + 128);
	morvexenc_params D = {0, 0.5, 300.0, 0, 0, 0};
	EXPECT_EQ(rcode(morvexdec_buf(ct.data(), ct.size(), back.data(),
	    &backlen, PW, PASSPHRASE.size(), &D, 0, 0)), RESULT_OK);
	EXPECT_EQ(backlen, plain.size());
	EXPECT_TRUE(back == plain);
}

TEST(EncTwoPhase, FailedPrepLeavesNoCookie)
{
	// r * p of 2^30 is out of range.
	morvexenc_params P = {0, 0.5, 300.0, 10, 32768, 32768};
	struct morvexenc_file_cookie * C = nullptr;

	EXPECT_EQ(morvexenc_file_prep(PW, PASSPHRASE.size(), &P, 0, 0, &C),
	    RESULT_ERR_PARAMS);
	EXPECT_EQ(C, nullptr);
	morvexenc_file_cookie_free(nullptr);
}

// A second copy of a cookie is refused by a check that every build keeps
// (no assertion): it returns a result code and writes nothing, and the
// host goes on.
TEST(EncTwoPhase, CookieServesOneContainer)
{
	morvexenc_params P = {0, 0.5, 300.0, 10, 1, 1};
	struct morvexenc_file_cookie * C = nullptr;
	bytes ct, again;

	ASSERT_EQ(morvexenc_file_prep(PW, PASSPHRASE.size(), &P, 0, 0, &C),
	    RESULT_OK);
	FILE * in = cookie_reader_open(bytes(10, 1), 10, SIZE_MAX);
	FILE * out = cookie_writer_open(&ct, SIZE_MAX);
	FILE * out2 = cookie_writer_open(&again, SIZE_MAX);
	ASSERT_NE(in, nullptr);
	ASSERT_NE(out, nullptr);
	ASSERT_NE(out2, nullptr);
	EXPECT_EQ(rcode(morvexenc_file_copy(C, in, out)), RESULT_OK);
	rewind(in);
	// The same salt and key again would repeat the keystream.
	EXPECT_EQ(rcode(morvexenc_file_copy(C, in, out2)), RESULT_ERR_MISUSE);
	EXPECT_EQ(ftell(in), 0) << "the input was read";
	fclose(in);
	fclose(out);
	fclose(out2);
	EXPECT_EQ(ct.size(), 10u + 128);
	EXPECT_TRUE(again.empty());
	morvexenc_file_cookie_free(C);
}

}
