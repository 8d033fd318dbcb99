/*
 * Pins the container format down to the byte: the 96-byte header, the encrypted body, the 32-byte
 * trailer and the result codes that decryption gives. build() makes a header and its 64-byte key
 * from a chosen salt, so the tests can recompute checksum, MACs and keystream with the primitives
 * and compare. The damage tests alter a copy of such a header; where the checksum must not be what
 * objects, rechecksum() repairs it first. The corpus tests then take stored containers through the
 * buffer and the stream functions and expect the same answer from both.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib-platform/crypto/crypto_morvex.h"
#include "lib/morvexenc/morvexenc.h"
#include "libhollin/alg/sha256.h"
#include "libhollin/crypto/crypto_aes.h"
#include "libhollin/util/humansize.h"
#include "libhollin/util/sysendian.h"
#include "tests/helpers/container_setup.h"
#include "tests/helpers/cookie_streams.h"
#include "tests/helpers/result_name.h"
#include "tests/helpers/vectors.h"

using namespace morvexenc_internal;

namespace {

using bytes = std::vector<uint8_t>;

const std::string PASSPHRASE = "correct horse";

std::array<uint8_t, 32>
fixed_salt()
{
	std::array<uint8_t, 32> salt;

	// The sum wraps modulo 256 (i = 29 gives 264, stored as 8). Because the step is odd, no two of
	// the 32 bytes are equal, so a shifted or swapped salt byte shows in a comparison.
	for (size_t i = 0; i < salt.size(); i++)
		salt[i] = static_cast<uint8_t>(i * 9 + 3);
	return (salt);
}

struct built {
	std::array<uint8_t, 96> header;
	std::array<uint8_t, 64> dk;
};

// Fixed logN, r, p and salt make header and key reproducible. EXPECT is used because ASSERT cannot
// stand in a function that returns a value; after a failed setup the caller still gets b, whatever
// it holds.
built
build(int logN, uint32_t r, uint32_t p,
    const std::array<uint8_t, 32> & salt = fixed_salt(),
    const std::string & passphrase = PASSPHRASE)
{
	morvexenc_params P = {0, 0.5, 300.0, logN, r, p};
	built b;

	EXPECT_EQ(rcode(morvexenc_setup_salt(b.header.data(), b.dk.data(),
	    salt.data(), pw(passphrase), passphrase.size(), &P)), RESULT_OK);
	return (b);
}

// Recomputes the checksum of a header whose bytes 0 to 47 were altered on
// purpose, so that only the later tests can object.
void
rechecksum(uint8_t * header)
{
	uint8_t digest[32];

	// Half of the 32-byte digest is stored. The header MAC at byte 64 is left stale, so a header
	// repaired here can still not pass as intact once the key has been derived.
	libhollin_SHA256_Buf(header, 48, digest);
	memcpy(header + 48, digest, 16);
}

TEST(ContainerHeader, LayoutByteForByte)
{
	const std::array<uint8_t, 32> salt = fixed_salt();
	built b = build(10, 1, 1);
	const uint8_t * h = b.header.data();

	EXPECT_EQ(std::string(reinterpret_cast<const char *>(h), 6), "morvex");
	EXPECT_EQ(h[6], 0);
	EXPECT_EQ(h[7], 10);
	EXPECT_EQ(libhollin_be32dec(h + 8), 1u);
	EXPECT_EQ(libhollin_be32dec(h + 12), 1u);
	EXPECT_EQ(hex_encode(h + 16, 32), hex_encode(salt.data(), 32));

	// The key is the derivation's 64 bytes for this passphrase and salt.
	uint8_t dk[64];
	// N is passed as a number here but stored as its logarithm: logN 10 in byte 7 stands for 1024.
	ASSERT_EQ(crypto_morvex(pw(PASSPHRASE), PASSPHRASE.size(), salt.data(),
	    32, 1024, 1, 1, dk, 64), 0);
	EXPECT_EQ(hex_encode(dk, 64), hex_encode(b.dk.data(), 64));

	uint8_t digest[32];
	libhollin_SHA256_Buf(h, 48, digest);
	EXPECT_EQ(hex_encode(h + 48, 16), hex_encode(digest, 16));

	uint8_t mac[32];
	// The MAC covers bytes 0 to 63, so the checksum at 48 is authenticated along with the
	// parameters and the salt.
	libhollin_HMAC_SHA256_Buf(dk + 32, 32, h, 64, mac);
	EXPECT_EQ(hex_encode(h + 64, 32), hex_encode(mac, 32));
	// Keyed with the second half only.
	libhollin_HMAC_SHA256_Buf(dk, 32, h, 64, mac);
	EXPECT_NE(hex_encode(h + 64, 32), hex_encode(mac, 32));
}

TEST(ContainerHeader, ParameterEncoding)
{
	// The second row gives r and p two different non-zero bytes, so a little-endian or truncated
	// encoding fails: 0x0203 must come out as 00 00 02 03.
	const struct {
		int logN;
		uint32_t r, p;
		std::array<uint8_t, 9> want;	// bytes 7 to 15
	} cases[] = {
		{14, 8, 1, {0x0e, 0, 0, 0, 0x08, 0, 0, 0, 0x01}},
		{1, 0x0203, 0x0105, {0x01, 0, 0, 0x02, 0x03, 0, 0, 0x01, 0x05}},
	};

	for (const auto & c : cases) {
		built b = build(c.logN, c.r, c.p);
		EXPECT_EQ(hex_encode(b.header.data() + 7, 9),
		    hex_encode(c.want.data(), 9))
		    << c.logN;
	}
}

TEST(ContainerHeader, EverySetupDrawsAFreshSalt)
{
	morvexenc_params P = {0, 0.5, 300.0, 10, 1, 1};
	uint8_t h1[96], h2[96], dk1[64], dk2[64];

	ASSERT_EQ(rcode(morvexenc_setup(h1, dk1, pw(PASSPHRASE),
	    PASSPHRASE.size(), &P, 0, 1)), RESULT_OK);
	ASSERT_EQ(rcode(morvexenc_setup(h2, dk2, pw(PASSPHRASE),
	    PASSPHRASE.size(), &P, 0, 1)), RESULT_OK);
	// Magic, version and parameters fill the first 16 bytes and agree. The new salt then changes
	// whatever is computed from it: checksum, MAC and key.
	EXPECT_EQ(hex_encode(h1, 16), hex_encode(h2, 16));
	EXPECT_NE(hex_encode(h1 + 16, 32), hex_encode(h2 + 16, 32));
	EXPECT_NE(hex_encode(h1 + 48, 16), hex_encode(h2 + 48, 16));
	EXPECT_NE(hex_encode(h1 + 64, 32), hex_encode(h2 + 64, 32));
	EXPECT_NE(hex_encode(dk1, 64), hex_encode(dk2, 64));
}

TEST(ContainerHeader, SetupFailureLeavesHeaderUnwritten)
{
	// Out-of-range explicit parameters, and a derivation that cannot
	// get its memory.
	const struct {
		int logN;
		uint32_t r, p;
		rcode rc;
	} cases[] = {
		{64, 1, 1, RESULT_ERR_PARAMS},
		{10, 65536, 65536, RESULT_ERR_PARAMS},
		{60, 1, 1, RESULT_ERR_KDF},
	};

	// 65536 * 65536 is 2^32, which wraps to 0 in 32 bits, so the range test must not multiply r
	// and p in uint32_t. A logN of 60 is within range, but its table would take 128 * 2^60 = 2^67
	// bytes.
	for (const auto & c : cases) {
		morvexenc_params P = {0, 0.5, 300.0, c.logN, c.r, c.p};
		uint8_t h[96], dk[64];

		// A marker value in every byte shows even a partial write of the header, which zeros might
		// hide.
		memset(h, 0xee, sizeof(h));
		EXPECT_EQ(morvexenc_setup(h, dk, pw(PASSPHRASE),
		    PASSPHRASE.size(), &P, 0, 1), c.rc);
		for (uint8_t x : h)
			ASSERT_EQ(x, 0xee);
	}
}

TEST(ContainerHeader, DecryptionSetupRecoversKeyAndParameters)
{
	built b = build(10, 2, 3);
	morvexenc_params P = dec_params();
	uint8_t dk[64];

	EXPECT_EQ(rcode(morvexdec_setup(b.header.data(), dk, pw(PASSPHRASE),
	    PASSPHRASE.size(), &P, 0, 0)), RESULT_OK);
	EXPECT_EQ(hex_encode(dk, 64), hex_encode(b.dk.data(), 64));
	EXPECT_EQ(P.logN, 10);
	EXPECT_EQ(P.r, 2u);
	EXPECT_EQ(P.p, 3u);

	// A wrong passphrase shows in the header MAC; the parameters are
	// still reported.
	P = dec_params();
	// Same length as the right passphrase and different in the last character alone. P was reset
	// just before, so the values checked below come from this call and not from the successful
	// one.
	EXPECT_EQ(rcode(morvexdec_setup(b.header.data(), dk,
	    pw("correct horsf"), 13, &P, 0, 0)), RESULT_ERR_PASSPHRASE);
	EXPECT_EQ(P.logN, 10);
	EXPECT_EQ(P.r, 2u);
	EXPECT_EQ(P.p, 3u);
	P = dec_params();
	// A proper prefix of the passphrase has to fail too, which shows that the length given is the
	// length used.
	EXPECT_EQ(rcode(morvexdec_setup(b.header.data(), dk, pw(PASSPHRASE),
	    PASSPHRASE.size() - 1, &P, 0, 0)), RESULT_ERR_PASSPHRASE);
}

TEST(ContainerHeader, EveryDamagedByteIsCaught)
{
	const built b = build(10, 1, 1);

	for (size_t i = 0; i < 96; i++) {
		for (uint8_t flip : {0x01, 0x80}) {
			std::array<uint8_t, 96> h = b.header;
			morvexenc_params P = dec_params();
			uint8_t dk[64];

			h[i] ^= flip;
			// Bytes 0 to 63 are covered by the checksum test, which needs no key, so damage there
			// is INVALID. That includes the version byte, for which the header loader answers
			// VERSION instead. Bytes 64 to 95 are the stored MAC, and a mismatch there cannot be
			// told from a wrong passphrase.
			EXPECT_EQ(morvexdec_setup(h.data(), dk, pw(PASSPHRASE),
			    PASSPHRASE.size(), &P, 0, 0),
			    (i < 64) ? RESULT_ERR_INVALID :
			    RESULT_ERR_PASSPHRASE) << "byte " << i;
		}
	}
}

TEST(ContainerHeader, ChecksummedParametersOutOfRange)
{
	const struct {
		int logN;
		uint32_t r, p;
	} cases[] = {
		{0, 1, 1}, {64, 1, 1}, {255, 1, 1}, {10, 0, 1}, {10, 1, 0},
		{10, 32768, 32768}, {10, 65536, 65536},
	};
	// The base header is valid, so the parameters written over it are the sole reason for refusal.
	// 32768 * 32768 is 2^30, which is already too large for r * p.
	const built b = build(10, 1, 1);

	for (const auto & c : cases) {
		// force lifts the resource limits, as LimitsOnDecryption shows, but must not lift the
		// range test.
		for (int force : {0, 1}) {
			std::array<uint8_t, 96> h = b.header;
			morvexenc_params P = dec_params();
			uint8_t dk[64];

			h[7] = static_cast<uint8_t>(c.logN);
			libhollin_be32enc(&h[8], c.r);
			libhollin_be32enc(&h[12], c.p);
			// Without this the stale checksum would give INVALID by itself and the range test
			// would go unproven.
			rechecksum(h.data());
			EXPECT_EQ(rcode(morvexdec_setup(h.data(), dk,
			    pw(PASSPHRASE), PASSPHRASE.size(), &P, 0, force)),
			    RESULT_ERR_INVALID) << c.logN << " " << c.r << " "
			    << c.p;
			// The parameters are handed back even when they are refused, so a caller can report
			// them.
			EXPECT_EQ(P.logN, c.logN);
		}
	}
}

TEST(ContainerHeader, LimitsOnDecryption)
{
	uint8_t dk[64];
	// 128 * r * N is 128 * 1 * 16384, or 2 MiB, for this header; the small one needs 128 KiB.
	built big = build(14, 1, 1);
	built small = build(10, 1, 1);
	// The small header claiming a table beyond the address space.
	std::array<uint8_t, 96> huge = small.header;
	// Byte 7 is logN. The MAC no longer fits after this change, but the derivation fails before
	// there is a key to test it with, hence KDF and not PASSPHRASE.
	huge[7] = 60;
	rechecksum(huge.data());
	const struct {
		const char * name;
		const uint8_t * header;
		morvexenc_params P;
		int force;
		rcode want;
	} cases[] = {
		// 2 MiB of table against a 1 MiB limit; maxtime 0 against
		// anything.
		{"memory", big.header.data(), dec_params(1), 0,
		    RESULT_ERR_TOOBIG},
		{"memory, forced", big.header.data(), dec_params(1), 1,
		    RESULT_OK},
		{"time", small.header.data(), dec_params(0, 0.0), 0,
		    RESULT_ERR_TOOSLOW},
		{"time, forced", small.header.data(), dec_params(0, 0.0), 1,
		    RESULT_OK},
		// In range but beyond the address space: the derivation fails.
		{"address space", huge.data(), dec_params(), 1,
		    RESULT_ERR_KDF},
	};

	for (const auto & c : cases) {
		// Setup writes the header's parameters into P, so it works on a copy of the constant row.
		morvexenc_params P = c.P;

		EXPECT_EQ(rcode(morvexdec_setup(c.header, dk, pw(PASSPHRASE),
		    PASSPHRASE.size(), &P, 0, c.force)), c.want) << c.name;
	}
}

int
load(const bytes & data, long * pos = nullptr)
{
	bytes copy = data;
	uint8_t header[96];
	FILE * f;
	int rc;

	// fmemopen refuses an empty buffer; a reader stream takes it.
	f = cookie_reader_open(copy, 4096, SIZE_MAX);
	EXPECT_NE(f, nullptr);
	rc = morvexdec_file_load_header(f, header);
	// The position has to be taken before fclose, and it is taken on failure as well.
	if (pos != nullptr)
		*pos = ftell(f);
	// After a failure the contents of header are not specified here, so they are compared on
	// success alone.
	if (rc == RESULT_OK) {
		EXPECT_EQ(hex_encode(header, 96), hex_encode(data.data(), 96));
	}
	fclose(f);
	return (rc);
}

TEST(ContainerHeader, LoadFromStream)
{
	const built b = build(10, 1, 1);
	bytes full(200, 0x55);
	memcpy(full.data(), b.header.data(), 96);
	auto prefix = [&](size_t n) {
		return (bytes(full.begin(), full.begin() + n));
	};
	// Seven bytes reach just to the version byte. With version 0 the same length is INVALID, so
	// VERSION here proves that the version is judged before the remaining 89 bytes are asked for.
	bytes v1 = prefix(7);
	v1[6] = 1;
	bytes badmagic = prefix(96);
	badmagic[5] = 'y';

	EXPECT_EQ(rcode(load(bytes())), RESULT_ERR_INVALID);
	EXPECT_EQ(rcode(load(prefix(6))), RESULT_ERR_INVALID);
	EXPECT_EQ(rcode(load(prefix(7))), RESULT_ERR_INVALID);
	EXPECT_EQ(rcode(load(v1)), RESULT_ERR_VERSION);	// before the rest
	EXPECT_EQ(rcode(load(badmagic)), RESULT_ERR_INVALID);
	EXPECT_EQ(rcode(load(prefix(95))), RESULT_ERR_INVALID);

	long pos = -1;
	EXPECT_EQ(rcode(load(prefix(96), &pos)), RESULT_OK);
	EXPECT_EQ(rcode(load(full, &pos)), RESULT_OK);
	// The body bytes that follow must stay unread, because the caller goes on decrypting from this
	// position.
	EXPECT_EQ(pos, 96);	// at the first body byte

	// Read errors, in the first and in the second read.
	for (size_t fail_after : {0, 3, 7, 50}) {
		// An error must not be taken for the end of the data: a stream that ends after 6 bytes is
		// INVALID, one that breaks after 3 is READ. The first read takes 7 bytes, so 7 and 50 fail
		// in the second.
		FILE * f = cookie_reader_open(full, 4096, fail_after);
		uint8_t header[96];
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(rcode(morvexdec_file_load_header(f, header)),
		    RESULT_ERR_READ) << fail_after;
		fclose(f);
	}
}

TEST(ContainerBody, CounterModeAndTrailer)
{
	const built b = build(10, 1, 1);
	// The lengths lie on both sides of the 16-byte block, plus an empty body and one of many
	// blocks. The output needs 96 bytes of header and 32 of trailer besides the text.
	for (size_t len : {0, 1, 15, 16, 17, 1000}) {
		bytes pt(len), out(len + 128);
		for (size_t i = 0; i < len; i++)
			pt[i] = static_cast<uint8_t>(i * 31 + 7);
		ASSERT_EQ(rcode(encbuf_body(b.header.data(), b.dk.data(),
		    pt.data(), len, out.data())), RESULT_OK);
		EXPECT_EQ(hex_encode(out.data(), 96),
		    hex_encode(b.header.data(), 96));

		// Keystream block i is AES-256 under the first half of the key
		// of 8 zero bytes and i big-endian.
		struct crypto_aes_key * k =
		    crypto_aes_key_expand(b.dk.data(), 32);
		ASSERT_NE(k, nullptr);
		for (size_t i = 0; i < len; i += 16) {
			// For len 17 the second round has i = 16 and counter 1, and uses a single byte of that
			// block's keystream.
			uint8_t ctr[16] = {0}, ks[16];
			libhollin_be64enc(ctr + 8, i / 16);
			crypto_aes_encrypt_block(ctr, ks, k);
			for (size_t j = i; j < len && j < i + 16; j++)
				ASSERT_EQ(out[96 + j], pt[j] ^ ks[j - i])
				    << len << " " << j;
		}
		crypto_aes_key_free(k);

		uint8_t mac[32];
		// The trailer is computed over header and ciphertext together, so it ties the body to its
		// header. With len 0 it covers the header alone and stands at byte 96.
		libhollin_HMAC_SHA256_Buf(b.dk.data() + 32, 32, out.data(),
		    96 + len, mac);
		EXPECT_EQ(hex_encode(out.data() + 96 + len, 32),
		    hex_encode(mac, 32)) << len;
	}
}

// The corpus of containers under tests/vectors/containers/, each tagged
// with the result that decrypting it must give.
const std::map<std::string, int> RESULT_NAMES = {
	{"OK", RESULT_OK}, {"INVALID", RESULT_ERR_INVALID},
	{"VERSION", RESULT_ERR_VERSION}, {"TOOBIG", RESULT_ERR_TOOBIG},
	{"TOOSLOW", RESULT_ERR_TOOSLOW}, {"PASSPHRASE", RESULT_ERR_PASSPHRASE},
};

bytes
read_file(const std::string & path)
{
	std::ifstream in(path, std::ios::binary);

	// If the file cannot be opened the failure is recorded here and the function returns an empty
	// vector, so the caller runs on with no data.
	EXPECT_TRUE(in.good()) << path;
	return (bytes(std::istreambuf_iterator<char>(in),
	    std::istreambuf_iterator<char>()));
}

std::string
as_string(const bytes & b)
{

	return (std::string(b.begin(), b.end()));
}

TEST(ContainerCorpus, EachFileGivesItsTaggedResult)
{
	vector_file vf;
	std::string err;

	ASSERT_TRUE(vector_file_load("containers/corpus.txt", &vf, &err))
	    << err;
	// A corpus without records would otherwise let the loop below pass without testing anything.
	ASSERT_FALSE(vf.records.empty());
	for (vector_record & rec : vf.records) {
		std::string name = as_string(rec.bytes("file"));
		std::string passphrase = as_string(rec.bytes("passphrase"));
		std::string expect = as_string(rec.bytes("expect"));
		bytes plaintext;
		if (rec.has("plaintext"))
			plaintext = rec.bytes("plaintext");
		bytes c = read_file(std::string(MORVEX_VECTORS_DIR) +
		    "/containers/" + name);
		// A misspelt tag stops the test with its text, before at() could throw.
		ASSERT_EQ(RESULT_NAMES.count(expect), 1u) << expect;
		rcode want = RESULT_NAMES.at(expect);
		// A record carries a plaintext exactly when it is expected to decrypt; one without the
		// other is an error in the corpus.
		EXPECT_EQ(want == RESULT_OK, rec.has("plaintext")) << name;

		// In memory.
		morvexenc_params P = dec_params();
		// The plaintext is 128 bytes shorter than its container, so this is large enough; outlen
		// then gives the real size.
		bytes out(c.size());
		size_t outlen = 0;
		EXPECT_EQ(rcode(morvexdec_buf(c.data(), c.size(), out.data(),
		    &outlen, pw(passphrase), passphrase.size(), &P, 0, 0)),
		    want) << name;
		if (want == RESULT_OK) {
			out.resize(outlen);
			EXPECT_EQ(out, plaintext) << name;
		}

		// As a stream.
		FILE * in = cookie_reader_open(c, 65536, SIZE_MAX);
		bytes sink;
		FILE * o = cookie_writer_open(&sink, SIZE_MAX);
		ASSERT_NE(in, nullptr);
		ASSERT_NE(o, nullptr);
		P = dec_params();
		EXPECT_EQ(rcode(morvexdec_file(in, o, pw(passphrase),
		    passphrase.size(), &P, 0, 0)), want) << name;
		// Closing flushes what stdio may still hold, so sink is examined after this and not
		// before.
		fclose(in);
		fclose(o);
		if (want == RESULT_OK) {
			EXPECT_EQ(sink, plaintext) << name;
		}
		// Plaintext only follows a verified header.
		if (want == RESULT_ERR_VERSION || want == RESULT_ERR_TOOBIG ||
		    want == RESULT_ERR_TOOSLOW || want == RESULT_ERR_PASSPHRASE) {
			// INVALID is left out of this condition because a bad trailer is found after the
			// stream has already delivered plaintext.
			EXPECT_TRUE(sink.empty()) << name;
		}

		// The records of intact containers say how they were made:
		// the same inputs must still give the same bytes.
		if (rec.has("salt")) {
			bytes salt = rec.bytes("salt");
			ASSERT_EQ(salt.size(), 32u);
			std::array<uint8_t, 32> s;
			memcpy(s.data(), salt.data(), 32);
			// Salt, parameters and passphrase all come from the record, so header and key are
			// rebuilt exactly and the whole container can be compared, trailer included.
			built b = build(static_cast<int>(rec.number("logN")),
			    static_cast<uint32_t>(rec.number("r")),
			    static_cast<uint32_t>(rec.number("p")), s,
			    passphrase);
			bytes again(plaintext.size() + 128);
			ASSERT_EQ(rcode(encbuf_body(b.header.data(),
			    b.dk.data(), plaintext.data(), plaintext.size(),
			    again.data())), RESULT_OK);
			EXPECT_EQ(again, c) << name;
		}
	}
	// Both corpus tests expect an empty answer, so a field added to the corpus has to be read in
	// both loops.
	EXPECT_EQ(vector_file_unused(vf), "");
}

// The header parse gives what info shows, with info's result, for every
// file of the corpus, from a buffer and from a stream alike: one rule for
// the display and the values.
TEST(ContainerCorpus, HeaderParseAgreesWithInfo)
{
	vector_file vf;
	std::string err;
	std::set<std::string> seen;

	ASSERT_TRUE(vector_file_load("containers/corpus.txt", &vf, &err))
	    << err;
	for (vector_record & rec : vf.records) {
		std::string name = as_string(rec.bytes("file"));
		// The decryption fields are the other test's.
		for (const char * f : {"passphrase", "expect", "salt",
		    "plaintext"}) {
			if (rec.has(f))
				(void)rec.bytes(f);
		}
		for (const char * f : {"logN", "r", "p"}) {
			if (rec.has(f))
				(void)rec.number(f);
		}
		// The header does not depend on the passphrase a record tries, so a file listed again is
		// skipped. The skip comes after the reads above, which repeated records need as well.
		if (!seen.insert(name).second)
			continue;
		bytes c = read_file(std::string(MORVEX_VECTORS_DIR) +
		    "/containers/" + name);

		FILE * in = cookie_reader_open(c, 65536, SIZE_MAX);
		ASSERT_NE(in, nullptr);
		// The parameters are printed to stderr. No ASSERT may stand between capture and release,
		// since leaving the test there would keep stderr captured.
		testing::internal::CaptureStderr();
		int info_rc = morvexdec_file_printparams(in);
		std::string shown = testing::internal::GetCapturedStderr();
		fclose(in);

		morvexdec_header_params H{}, S{};
		EXPECT_EQ(rcode(morvexdec_buf_header(c.data(), c.size(), &H)),
		    info_rc) << name;
		in = cookie_reader_open(c, 7, SIZE_MAX);
		testing::internal::CaptureStderr();
		// This stream delivers 7 bytes at a time, so the header arrives in many pieces and must
		// still parse the same. Capturing stderr again shows that the parse itself prints nothing.
		EXPECT_EQ(rcode(morvexdec_file_header(in, &S)), info_rc)
		    << name;
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
		if (info_rc != RESULT_OK) {
			fclose(in);
			continue;
		}
		EXPECT_EQ(ftell(in), 96) << name;
		fclose(in);

		EXPECT_EQ(memcmp(&H, &S, sizeof(H)), 0) << name;
		EXPECT_EQ(H.logN, c[7]) << name;
		EXPECT_EQ(H.r, libhollin_be32dec(&c[8])) << name;
		EXPECT_EQ(H.p, libhollin_be32dec(&c[12])) << name;
		// Computed in double, because N * r * p can exceed 64 bits. For logN 10 with r and p of 1
		// it is 4096.
		EXPECT_EQ(H.ops, 4.0 * std::ldexp(1.0, H.logN) * H.r * H.p)
		    << name;
		char * mem = humansize(H.memory);
		ASSERT_NE(mem, nullptr);
		// Just the end of the printed text is compared, from r onwards; logN has been checked
		// against byte 7 above.
		std::string want = "; r = " + std::to_string(H.r) + "; p = " +
		    std::to_string(H.p) + ";\n    Decrypting this file "
		    "requires at least " + mem + " bytes of memory.\n";
		free(mem);
		// Guards the subtraction below, which is unsigned and would wrap if the text were shorter
		// than expected.
		ASSERT_GE(shown.size(), want.size()) << name;
		EXPECT_EQ(shown.substr(shown.size() - want.size()), want)
		    << name;
		// With r = 0 the header is refused for decryption yet still parsed and shown, so the
		// figure for this degenerate case is fixed here.
		if (name == "range_r0.mvx") {
			EXPECT_EQ(H.memory, 64u);
		}
	}
	// The check by name above is silently passed over when no such file is listed, so its presence
	// is required.
	EXPECT_EQ(seen.count("range_r0.mvx"), 1u);
	EXPECT_EQ(vector_file_unused(vf), "");
}

}
