#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/morvexenc/morvexenc.h"
#include "libhollin/cpusupport/cpusupport.h"
#include "tests/helpers/cookie_streams.h"
#include "tests/helpers/scratch.h"

using namespace morvexenc_internal;

namespace {

using bytes = std::vector<uint8_t>;

const std::string PASSPHRASE = "pass phrase";
const uint8_t * const PW = reinterpret_cast<const uint8_t *>(PASSPHRASE.data());

// Three whole chunks and a short last one, long enough for one pass too.
constexpr size_t BODY_LEN = 3 * 65536 + 1000;

// The processor has every unit the one-pass loop needs.
bool
onepass_units(void)
{

	return ((cpusupport_x86_aesni() && cpusupport_x86_shani() &&
	    cpusupport_x86_ssse3() && cpusupport_x86_sse41()) ||
	    (cpusupport_arm_aes() && cpusupport_arm_sha2()));
}

class ContainerBodyPath : public ScratchDirTest {
protected:
	// Decrypts container from in, checking the plaintext; the bytes passed
	// on by each path.
	body_paths decrypt(FILE * in, const bytes & pt) {
		morvexenc_params P{0, 0.5, 300.0, 0, 0, 0};
		struct morvexdec_file_cookie * C = nullptr;
		body_paths paths{};
		bytes out;

		EXPECT_EQ(morvexdec_file_prep(in, PW, PASSPHRASE.size(), &P, 0,
		    0, &C), RESULT_OK);
		if (C == nullptr)
			return (paths);
		FILE * o = cookie_writer_open(&out, SIZE_MAX);
		EXPECT_EQ(morvexdec_file_copy_paths(C, o, &paths), RESULT_OK);
		morvexdec_file_cookie_free(C);
		fclose(o);
		EXPECT_TRUE(out == pt);
		return (paths);
	}
};

// A regular file is decrypted by the reader thread, the loop only hashing;
// a stream read inline goes through the one-pass loop wherever the
// processor has its units, and the two steps apart elsewhere.  Every body
// byte takes the expected path: a condition that sent some chunks the slow
// way would show here, though the plaintext stays right.
TEST_F(ContainerBodyPath, EachInputTakesItsPath)
{
	std::string s = pattern(BODY_LEN, 13);
	bytes pt(s.begin(), s.end());
	bytes c(BODY_LEN + 128);
	morvexenc_params P{0, 0.5, 300.0, 10, 1, 1};

	ASSERT_EQ(morvexenc_buf(pt.data(), pt.size(), c.data(), PW,
	    PASSPHRASE.size(), &P, 0, 1), RESULT_OK);
	put("c", std::string(c.begin(), c.end()));

	const int inline_path = onepass_units() ? BODY_PATH_ONEPASS :
	    BODY_PATH_APART;
	const struct {
		const char * name;
		bool file;
		int path;
	} cases[] = {
		{"regular file", true, BODY_PATH_READER},
		{"inline stream", false, inline_path},
	};

	const char * const names[BODY_NPATHS] = {"reader", "one pass",
	    "apart"};

	for (const auto & k : cases) {
		FILE * in = k.file ? fopen(path("c").c_str(), "rb") :
		    cookie_reader_open(c, 65536, SIZE_MAX);
		ASSERT_NE(in, nullptr) << k.name;
		body_paths paths = decrypt(in, pt);
		fclose(in);
		for (int p = 0; p < BODY_NPATHS; p++)
			EXPECT_EQ(paths.bytes[p], (p == k.path) ? BODY_LEN :
			    0u) << k.name << ", " << names[p];
	}
}

}
