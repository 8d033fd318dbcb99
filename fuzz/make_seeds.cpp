// Writes the generated seed containers of the container fuzz targets into
// the directory given: intact containers under the fuzz passphrase, with
// fixed salts so that the files do not change from run to run, beside the
// hand-damaged corpus under tests/vectors/containers.
//
//   make_seeds DIR

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "lib/morvexenc/morvexenc.h"
#include "libhollin/util/insecure_memzero.h"

namespace {

struct seed {
	const char * name;
	int logN;
	uint32_t r;
	uint32_t p;
	size_t len;	// plaintext bytes: i * 7 + 1, truncated to 8 bits
};

// Bodies around the stream decryption's read of 65536 + 32 bytes, a
// derivation with p = 2, one cheap enough for fast body mutations, and
// wide blocks beside a tiny table: blocks and scratch need 1.1 MB, which
// the 1 MiB limit of the targets must refuse although the table alone
// would fit.
constexpr seed seeds[] = {
	{ "gen_one_byte.mvx", 10, 1, 1, 1 },
	{ "gen_block_edge.mvx", 10, 1, 2, 33 },
	{ "gen_chunk.mvx", 10, 1, 1, 65536 },
	{ "gen_chunk_plus_one.mvx", 10, 1, 1, 65537 },
	{ "gen_cheap.mvx", 1, 1, 1, 300 },
	{ "gen_over_limit.mvx", 1, 1700, 1, 40 },
};

int
write_seed(const std::string & dir, const seed & s, uint8_t n)
{
	struct morvexenc_params P = {};
	std::vector<uint8_t> plain(s.len);
	std::vector<uint8_t> out(s.len + 128);
	uint8_t salt[32];
	uint8_t header[96];
	uint8_t dk[64];
	FILE * f;
	int rc;

	for (size_t i = 0; i < s.len; i++)
		plain[i] = static_cast<uint8_t>(i * 7 + 1);
	for (size_t i = 0; i < sizeof(salt); i++)
		salt[i] = static_cast<uint8_t>(n * 32 + i);
	P.logN = s.logN;
	P.r = s.r;
	P.p = s.p;
	rc = morvexenc_internal::morvexenc_setup_salt(header, dk, salt,
	    fuzz::passwd(), fuzz::passwdlen(), &P);
	if (rc == RESULT_OK)
		rc = morvexenc_internal::encbuf_body(header, dk, plain.data(),
		    s.len, out.data());
	insecure_memzero(dk, sizeof(dk));
	if (rc != RESULT_OK) {
		fprintf(stderr, "make_seeds: %s: result %d\n", s.name, rc);
		return (-1);
	}
	if (((f = fopen((dir + "/" + s.name).c_str(), "wb")) == nullptr) ||
	    (fwrite(out.data(), out.size(), 1, f) != 1) || (fclose(f) != 0)) {
		perror(s.name);
		return (-1);
	}
	return (0);
}

}

int
main(int argc, char * argv[])
{
	uint8_t n = 0;

	if (argc != 2) {
		fprintf(stderr, "usage: make_seeds DIR\n");
		return (1);
	}
	for (const seed & s : seeds) {
		if (write_seed(argv[1], s, n++) != 0)
			return (1);
	}
	return (0);
}
