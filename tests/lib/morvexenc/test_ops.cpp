/*
 * Drives encryption and decryption through both the buffer and the stream interface and checks
 * sizes, result codes and how much output exists after a failure. A container is a 96-byte header,
 * a body as long as the plaintext and a 32-byte trailer, which is where the 96, 32 and 128 in the
 * expectations come from. The small helpers at the top wrap each operation with one passphrase and
 * memory-backed streams that can be made to stop or run out of room at a chosen byte, and the
 * tests combine them.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/morvexenc/morvexenc.h"
#include "lib/morvexenc/morvexenc_pipeline.h"
#include "libhollin/crypto/crypto_aes.h"
#include "libhollin/crypto/crypto_aesctr.h"
#include "tests/helpers/container_setup.h"
#include "tests/helpers/cookie_streams.h"
#include "tests/helpers/hooks.h"
#include "tests/helpers/random_bytes.h"
#include "tests/helpers/result_name.h"
#include "tests/helpers/vectors.h"

using namespace morvexenc_internal;

namespace {

using bytes = std::vector<uint8_t>;

const std::string PASSPHRASE = "pass phrase";
// PW is made from PASSPHRASE, so it must stay below it: objects at namespace scope are initialized
// in the order of their definitions within a file. PASSPHRASE must not change afterwards either,
// since PW and PWLEN would not follow.
const uint8_t * const PW = pw(PASSPHRASE);
const size_t PWLEN = PASSPHRASE.size();

// Set here rather than taken from the pipeline, so a change of the pipeline's chunk length does
// not move the boundaries tested with it. StreamsWriteWholeChunks, which depends on the real
// length, uses CHUNK_LEN instead.
constexpr size_t CHUNK = 65536;

bytes
pattern(size_t len, unsigned seed = 1)
{

	return (pattern_bytes(len, seed));
}

// The 10 is the exponent of N, so these containers carry N = 1024. The salt is fresh on each call,
// and two results for the same plaintext cannot be compared byte for byte.
bytes
enc_buf(const bytes & pt)
{

	return (encrypted(pt, PASSPHRASE, 10));
}

// Encrypts pt as a stream that arrives piece bytes at a time.
int
enc_file(const bytes & pt, bytes * c, size_t piece = CHUNK,
    size_t fail_after = SIZE_MAX, size_t capacity = SIZE_MAX)
{
	morvexenc_params P = enc_params(10);
	FILE * in = cookie_reader_open(pt, piece, fail_after);
	FILE * out = cookie_writer_open(c, capacity);
	int rc;

	EXPECT_NE(in, nullptr);
	EXPECT_NE(out, nullptr);
	// The final 1 skips the resource limits; dec_file passes 0 and decrypts with them in force. rc
	// is taken before out is closed, so a write error has to be noticed by the operation itself.
	// Closing then delivers anything still buffered before the caller looks at *c.
	rc = morvexenc_file(in, out, PW, PWLEN, &P, 0, 1);
	fclose(in);
	fclose(out);
	return (rc);
}

// Unlike dec_buf, this keeps whatever was written before a failure in *pt, and the tests of
// damaged and cut streams measure exactly that. fail_after and capacity count bytes of the
// container read and of plaintext written.
int
dec_file(const bytes & c, bytes * pt, size_t piece = CHUNK,
    size_t fail_after = SIZE_MAX, size_t capacity = SIZE_MAX,
    const std::string & passphrase = PASSPHRASE)
{
	morvexenc_params P = dec_params();
	FILE * in = cookie_reader_open(c, piece, fail_after);
	FILE * out = cookie_writer_open(pt, capacity);
	int rc;

	EXPECT_NE(in, nullptr);
	EXPECT_NE(out, nullptr);
	rc = morvexdec_file(in, out,
	    reinterpret_cast<const uint8_t *>(passphrase.data()),
	    passphrase.size(), &P, 0, 0);
	fclose(in);
	fclose(out);
	return (rc);
}

int
dec_buf(const bytes & c, bytes * pt, const std::string & passphrase =
    PASSPHRASE)
{
	morvexenc_params P = dec_params();
	size_t outlen = 0;
	int rc;

	// The container's size is more than enough room, as the plaintext is 128 bytes shorter.
	pt->assign(c.size(), 0);
	rc = morvexdec_buf(c.data(), c.size(), pt->data(), &outlen,
	    reinterpret_cast<const uint8_t *>(passphrase.data()),
	    passphrase.size(), &P, 0, 0);
	// A failure leaves *pt empty instead of filled with zeros, so callers can test it for
	// emptiness.
	pt->resize((rc == RESULT_OK) ? outlen : 0);
	return (rc);
}

// The steps of 31, 32 and 33 lie on either side of the trailer's size. Decryption holds that many
// bytes back, so these lengths shift where the held-back part falls against a chunk boundary.
const size_t LENGTHS[] = {0, 1, 31, 32, 33, CHUNK - 1, CHUNK, CHUNK + 1,
    CHUNK + 31, CHUNK + 32, CHUNK + 33, 2 * CHUNK + 1, 3 * CHUNK};

TEST(ContainerOps, BufferRoundTrip)
{
	for (size_t len : {0, 1, 17, 65535, 65536, 65537, 2 * 65536 + 1}) {
		bytes pt = pattern(len), out;
		bytes c = enc_buf(pt);

		ASSERT_EQ(c.size(), len + 128);
		ASSERT_EQ(rcode(dec_buf(c, &out)), RESULT_OK) << len;
		EXPECT_EQ(out, pt) << len;
	}
}

TEST(ContainerOps, StreamRoundTripAroundChunkBoundaries)
{
	for (size_t len : LENGTHS) {
		bytes pt = pattern(len, static_cast<unsigned>(len)), c, out;

		ASSERT_EQ(rcode(enc_file(pt, &c)), RESULT_OK) << len;
		ASSERT_EQ(c.size(), len + 128);
		ASSERT_EQ(rcode(dec_file(c, &out)), RESULT_OK) << len;
		EXPECT_EQ(out, pt) << len;

		// Either path reads what the other wrote.
		ASSERT_EQ(rcode(dec_buf(c, &out)), RESULT_OK) << len;
		EXPECT_EQ(out, pt) << len;
		// Emptied so that the comparison below sees the output of this run alone.
		out.clear();
		ASSERT_EQ(rcode(dec_file(enc_buf(pt), &out)), RESULT_OK) << len;
		EXPECT_EQ(out, pt) << len;
	}
}

TEST(ContainerOps, InputInSmallPiecesGivesTheSameResult)
{
	// Pieces that split the header, the chunks and the trailer.
	const size_t len = 2 * CHUNK + 45;
	bytes pt = pattern(len, 9);
	bytes c;

	ASSERT_EQ(rcode(enc_file(pt, &c, 7)), RESULT_OK);
	// 31 and 33 bracket the 32-byte trailer. 7 does not divide the header: 13 pieces make 91
	// bytes, and the next one carries the last 5 of the header with the first 2 of the body.
	for (size_t piece : {size_t{1}, size_t{7}, size_t{31}, size_t{33},
	    size_t{4096}, CHUNK + 1}) {
		bytes out;

		ASSERT_EQ(rcode(dec_file(c, &out, piece)), RESULT_OK) << piece;
		EXPECT_EQ(out, pt) << piece;
	}
}

TEST(ContainerOps, StreamsWriteWholeChunks)
{
	// The body's chunks, as the pipeline reads them.
	constexpr size_t BODY = pipeline_internal::CHUNK_LEN;
	// The expected size of each single write, in order. An empty body adds no write between header
	// and trailer, and decrypting it writes nothing at all.
	const struct {
		size_t len;
		std::vector<size_t> enc, dec;
	} cases[] = {
		{0, {96, 32}, {}},
		{100, {96, 100, 32}, {100}},
		{BODY, {96, BODY, 32}, {BODY}},
		{2 * BODY + 100, {96, BODY, BODY, 100, 32},
		    {BODY, BODY, 100}},
	};

	for (const auto & k : cases) {
		bytes pt = pattern(k.len), c, out;
		std::vector<size_t> writes;
		morvexenc_params P = enc_params(10);

		FILE * in = cookie_reader_open(pt, BODY, SIZE_MAX);
		// writes collects the size of each write that reaches the sink, so chunks that were split
		// or merged show up even when the bytes themselves are right.
		FILE * o = cookie_writer_open(&c, SIZE_MAX, &writes);
		EXPECT_EQ(rcode(morvexenc_file(in, o, PW, PWLEN, &P, 0, 1)),
		    RESULT_OK);
		fclose(in);
		fclose(o);
		EXPECT_EQ(writes, k.enc) << k.len;

		// Decryption holds back the trailer, so the same pieces come
		// out, with nothing left over.
		writes.clear();
		// P still holds the parameters of the encryption, so it is set afresh for decryption.
		P = dec_params();
		in = cookie_reader_open(c, BODY, SIZE_MAX);
		o = cookie_writer_open(&out, SIZE_MAX, &writes);
		EXPECT_EQ(rcode(morvexdec_file(in, o, PW, PWLEN, &P, 0, 0)),
		    RESULT_OK);
		fclose(in);
		fclose(o);
		EXPECT_EQ(writes, k.dec) << k.len;
		EXPECT_EQ(out, pt) << k.len;
	}
}

TEST(ContainerOps, BufferAndStreamWriteIdenticalBytes)
{
	morvexenc_params P = enc_params(10);
	std::array<uint8_t, 32> salt;
	uint8_t header[96], dk[64];

	salt.fill(0x42);
	// With the salt fixed, header and dk are the same for both paths and any difference comes from
	// the body code. Both body functions write the complete container, header included, hence len
	// + 128 for viabuf.
	ASSERT_EQ(rcode(morvexenc_setup_salt(header, dk, salt.data(), PW, PWLEN,
	    &P)), RESULT_OK);
	for (size_t len : {size_t{0}, size_t{1}, CHUNK, 2 * CHUNK + 1}) {
		bytes pt = pattern(len), viabuf(len + 128), viafile;

		ASSERT_EQ(rcode(encbuf_body(header, dk, pt.data(), len,
		    viabuf.data())), RESULT_OK);
		FILE * in = cookie_reader_open(pt, 1000, SIZE_MAX);
		FILE * out = cookie_writer_open(&viafile, SIZE_MAX);
		ASSERT_EQ(rcode(encfile_body(header, dk, in, out)), RESULT_OK);
		fclose(in);
		fclose(out);
		EXPECT_EQ(viabuf, viafile) << len;
	}
}

TEST(ContainerOps, TwoEncryptionsAreUnrelated)
{
	bytes pt = pattern(100);
	bytes a = enc_buf(pt), b = enc_buf(pt);

	// The first 16 bytes hold the format's mark, version and parameters, which do not depend on
	// the salt.
	EXPECT_EQ(hex_encode(a.data(), 16), hex_encode(b.data(), 16));
	// Salt, checksum, header MAC, body and trailer all differ.
	for (size_t off : {16, 48, 64, 96, 196}) {
		// For 100 bytes of plaintext the trailer starts at 96 + 100 = 196. It is compared whole,
		// the other fields by their first 16 bytes.
		size_t n = (off == 196) ? 32 : 16;
		EXPECT_NE(hex_encode(a.data() + off, n),
		    hex_encode(b.data() + off, n)) << off;
	}
}

TEST(ContainerOps, AutomaticParametersAreWrittenBack)
{
	// 1 MiB and no time: the smallest automatic choice.
	morvexenc_params P = {1, 0.5, 0.0, 0, 0, 0};
	bytes pt = pattern(500), c(628), out;

	ASSERT_EQ(rcode(morvexenc_buf(pt.data(), pt.size(), c.data(), PW, PWLEN,
	    &P, 0, 0)), RESULT_OK);
	EXPECT_EQ(P.logN, 9);
	EXPECT_EQ(P.r, 8u);
	EXPECT_EQ(P.p, 2u);
	// Byte 7 of the header stores logN, so the choice reported in P must also be the one written
	// to the container.
	EXPECT_EQ(c[7], 9);
	ASSERT_EQ(rcode(dec_buf(c, &out)), RESULT_OK);
	EXPECT_EQ(out, pt);
}

TEST(ContainerOps, BufferDecryptionFailures)
{
	bytes pt = pattern(300);
	bytes c = enc_buf(pt);
	// 128 bytes, the shortest valid container; one byte less is the "127 bytes" case.
	bytes empty = enc_buf(bytes());

	const struct {
		const char * what;
		bytes in;
		int rc;
	} cases[] = {
		{"empty", bytes(), RESULT_ERR_INVALID},
		{"6 bytes", bytes(c.begin(), c.begin() + 6), RESULT_ERR_INVALID},
		{"7 bytes", bytes(c.begin(), c.begin() + 7), RESULT_ERR_INVALID},
		{"127 bytes", bytes(empty.begin(), empty.end() - 1),
		    RESULT_ERR_INVALID},
		{"header only", bytes(c.begin(), c.begin() + 96),
		    RESULT_ERR_INVALID},
		{"cut by one", bytes(c.begin(), c.end() - 1),
		    RESULT_ERR_INVALID},
	};
	for (const auto & k : cases) {
		bytes out;
		EXPECT_EQ(dec_buf(k.in, &out), k.rc) << k.what;
	}

	bytes out;
	EXPECT_EQ(rcode(dec_buf(empty, &out)), RESULT_OK);
	EXPECT_TRUE(out.empty());

	// Damage by position: version, checksum, header MAC, body, trailer.
	const struct {
		size_t off;
		int rc;
	} flips[] = {
		{0, RESULT_ERR_INVALID}, {6, RESULT_ERR_VERSION},
		{7, RESULT_ERR_INVALID}, {20, RESULT_ERR_INVALID},
		{50, RESULT_ERR_INVALID}, {64, RESULT_ERR_PASSPHRASE},
		{95, RESULT_ERR_PASSPHRASE}, {96, RESULT_ERR_INVALID},
		{395, RESULT_ERR_INVALID}, {396, RESULT_ERR_INVALID},
		{427, RESULT_ERR_INVALID},
	};
	// With 300 bytes of plaintext the body is 96 to 395 and the trailer 396 to 427. Damage to the
	// parameters, salt or checksum gives INVALID, but damage to the header MAC at 64 to 95 gives
	// the same code as a wrong passphrase.
	for (const auto & f : flips) {
		bytes d = c;
		d[f.off] ^= 0x01;

		// On any failure outbuf and *outlen stay as they were.
		bytes sentinel(d.size(), 0xcc);
		bytes o = sentinel;
		size_t outlen = 12345;
		morvexenc_params P = dec_params();
		EXPECT_EQ(morvexdec_buf(d.data(), d.size(), o.data(), &outlen,
		    PW, PWLEN, &P, 0, 0), f.rc) << f.off;
		EXPECT_EQ(o, sentinel) << f.off;
		EXPECT_EQ(outlen, 12345u) << f.off;
	}

	// A wrong passphrase, likewise.
	bytes o(c.size(), 0xcc);
	size_t outlen = 12345;
	morvexenc_params P = dec_params();
	// The wrong passphrase differs in its last letter and has the same length, so PWLEN fits it.
	EXPECT_EQ(rcode(morvexdec_buf(c.data(), c.size(), o.data(), &outlen,
	    reinterpret_cast<const uint8_t *>("pass phrasf"), PWLEN, &P, 0, 0)),
	    RESULT_ERR_PASSPHRASE);
	EXPECT_EQ(o, bytes(c.size(), 0xcc));
	EXPECT_EQ(outlen, 12345u);
	// The parameters read from the header are reported even though the passphrase failed.
	EXPECT_EQ(P.logN, 10);
}

// Stream decryption releases plaintext before the trailer has been checked, so output followed by
// RESULT_ERR_INVALID must not be relied on. These cases fix how much comes out for each kind of
// damage.
TEST(ContainerOps, StreamDecryptionOfDamagedContainers)
{
	const size_t len = CHUNK + 1000;
	bytes pt = pattern(len, 5);
	bytes c = enc_buf(pt);
	bytes out;

	// Cut by one: all but the last plaintext byte is out, then INVALID.
	EXPECT_EQ(rcode(dec_file(bytes(c.begin(), c.end() - 1), &out)),
	    RESULT_ERR_INVALID);
	// The last 32 bytes to arrive are taken as the trailer. With one byte missing, that window
	// reaches back over the final body byte, which is therefore never written.
	EXPECT_EQ(out, bytes(pt.begin(), pt.end() - 1));

	// Nothing at all after the header, or less than a trailer.
	for (size_t extra : {0, 1, 31}) {
		out.clear();
		EXPECT_EQ(rcode(dec_file(bytes(c.begin(),
		    c.begin() + 96 + extra), &out)), RESULT_ERR_INVALID) <<
		    extra;
		EXPECT_TRUE(out.empty()) << extra;
	}

	// Bytes appended: everything but the last 32 is decrypted.
	bytes longer = c;
	longer.insert(longer.end(), {'x', 'y', 'z'});
	out.clear();
	EXPECT_EQ(rcode(dec_file(longer, &out)), RESULT_ERR_INVALID);
	// The first 3 trailer bytes no longer belong to the last 32 and are decrypted as body, giving
	// 3 meaningless bytes after the real plaintext.
	ASSERT_EQ(out.size(), len + 3);
	EXPECT_EQ(bytes(out.begin(), out.begin() + len), pt);

	// A damaged body byte or trailer byte: whole plaintext out (with the
	// damaged byte), then INVALID.
	for (size_t off : {size_t{96}, 96 + len - 1, c.size() - 32,
	    c.size() - 1}) {
		bytes d = c;
		d[off] ^= 0x10;
		out.clear();
		EXPECT_EQ(rcode(dec_file(d, &out)), RESULT_ERR_INVALID) << off;
		// Only the size is compared, because a damaged body byte also changes the plaintext.
		EXPECT_EQ(out.size(), len) << off;
	}

	// A wrong passphrase: nothing is written.
	out.clear();
	EXPECT_EQ(rcode(dec_file(c, &out, CHUNK, SIZE_MAX, SIZE_MAX,
	    "pass phrasf")), RESULT_ERR_PASSPHRASE);
	EXPECT_TRUE(out.empty());
}

TEST(ContainerOps, ReadErrors)
{
	// Encryption: header and the chunks read so far, but no trailer.
	bytes pt = pattern(100000), c;
	EXPECT_EQ(rcode(enc_file(pt, &c, CHUNK, 70000)), RESULT_ERR_READ);
	// 70000 is 65536 + 4464: the part read just before the error is encrypted and written too.
	EXPECT_EQ(c.size(), 96u + 70000u);

	// Decryption: in the header, and in the body.
	bytes whole = enc_buf(pt), out;
	EXPECT_EQ(rcode(dec_file(whole, &out, CHUNK, 50)), RESULT_ERR_READ);
	EXPECT_TRUE(out.empty());
	out.clear();
	EXPECT_EQ(rcode(dec_file(whole, &out, CHUNK, 96 + CHUNK + 40)),
	    RESULT_ERR_READ);
	// The reader delivers CHUNK + 40 bytes after the header; 32 of them are held back as a
	// possible trailer, which leaves CHUNK + 8.
	EXPECT_EQ(out.size(), CHUNK + 8u);
	EXPECT_EQ(out, bytes(pt.begin(), pt.begin() + CHUNK + 8));
}

TEST(ContainerOps, WriteErrors)
{
	bytes pt = pattern(3 * CHUNK), c, out;

	// Encryption: the header, a body chunk, the trailer.
	for (size_t capacity : {size_t{0}, size_t{95}, 96 + CHUNK + 10,
	    96 + 3 * CHUNK, 96 + 3 * CHUNK + 31}) {
		c.clear();
		EXPECT_EQ(rcode(enc_file(pt, &c, CHUNK, SIZE_MAX, capacity)),
		    RESULT_ERR_WRITE) << capacity;
	}
	c.clear();
	EXPECT_EQ(rcode(enc_file(pt, &c, CHUNK, SIZE_MAX, 96 + 3 * CHUNK + 32)),
	    RESULT_OK);

	// Decryption.
	EXPECT_EQ(rcode(dec_file(c, &out, CHUNK, SIZE_MAX, CHUNK + 5)),
	    RESULT_ERR_WRITE);
	out.clear();
	EXPECT_EQ(rcode(dec_file(c, &out, CHUNK, SIZE_MAX, 3 * CHUNK)),
	    RESULT_OK);
	EXPECT_EQ(out, pt);
}

TEST(ContainerOps, CipherAllocationFailures)
{
	bytes pt = pattern(1000);
	bytes c = enc_buf(pt);
	// Static so that the lambda below can read it without a capture; a lambda that captures does
	// not convert to a plain function pointer.
	static hooks_site failing_site;

	const struct {
		hooks_site site;
		int rc;
	} cases[] = {{HOOKS_AES_KEY, RESULT_ERR_CIPHER},
	    {HOOKS_CTR_STREAM, RESULT_ERR_NOMEM}};

	for (const auto & k : cases) {
		bytes o(c.size()), sink, plain;
		morvexenc_params P = enc_params(10);
		struct morvexdec_file_cookie * C = nullptr;

		// The header key derivation runs before the failure.
		morvexenc_params D = dec_params();
		FILE * in = cookie_reader_open(c, CHUNK, SIZE_MAX);
		// Done while allocation still works, so that the copy further down meets the failure with
		// a valid cookie.
		ASSERT_EQ(rcode(morvexdec_file_prep(in, PW, PWLEN, &D, 0, 0,
		    &C)), RESULT_OK);

		// Lives until the end of the iteration, which gives the next one working allocations for
		// its own first phase.
		hooks_scope hooks;
		failing_site = k.site;
		hooks->alloc = [](size_t n, hooks_site s) {
			return ((s == failing_site) ? nullptr : malloc(n));
		};
		EXPECT_EQ(morvexenc_buf(pt.data(), pt.size(), o.data(), PW,
		    PWLEN, &P, 0, 1), k.rc);
		EXPECT_EQ(enc_file(pt, &sink), k.rc);
		EXPECT_EQ(sink.size(), 96u);	// the header, no body
		EXPECT_EQ(dec_buf(c, &plain), k.rc);
		// Writes into the same vector that dec_buf left empty, so the check at the end covers both
		// ways of decrypting.
		FILE * out = cookie_writer_open(&plain, SIZE_MAX);
		EXPECT_EQ(morvexdec_file_copy(C, out), k.rc);

		fclose(out);
		fclose(in);
		morvexdec_file_cookie_free(C);
		EXPECT_TRUE(plain.empty());
	}
}

TEST(ContainerOps, CookieLifecycle)
{
	bytes pt = pattern(5000);
	bytes c = enc_buf(pt);
	// A recognizable non-null value that is compared but never dereferenced.
	struct morvexdec_file_cookie * const sentinel =
	    reinterpret_cast<struct morvexdec_file_cookie *>(&pt);

	// A failed first phase leaves *cookie as it was.
	for (const bytes & bad : {bytes(c.begin(), c.begin() + 50),
	    bytes(c.begin(), c.end())}) {
		struct morvexdec_file_cookie * C = sentinel;
		morvexenc_params P = dec_params();
		FILE * in = cookie_reader_open(bad, CHUNK, SIZE_MAX);
		// The length passed below is 5, which fits "wrong". The cut container gets just the first
		// 5 bytes of PASSPHRASE, but it fails on its incomplete header whatever the passphrase.
		const uint8_t * pw = (bad.size() == 50) ? PW :
		    reinterpret_cast<const uint8_t *>("wrong");
		EXPECT_NE(rcode(morvexdec_file_prep(in, pw, 5, &P, 0, 0, &C)),
		    RESULT_OK);
		EXPECT_EQ(C, sentinel);
		fclose(in);
	}

	// A successful one hands over the header, the key and the stream at
	// the first body byte; the copy does not consume the cookie.
	struct morvexdec_file_cookie * C = nullptr;
	morvexenc_params P = dec_params();
	FILE * in = cookie_reader_open(c, CHUNK, SIZE_MAX);
	ASSERT_EQ(rcode(morvexdec_file_prep(in, PW, PWLEN, &P, 0, 0, &C)),
	    RESULT_OK);
	ASSERT_NE(C, nullptr);
	EXPECT_EQ(C->infile, in);
	EXPECT_EQ(hex_encode(C->header, 96), hex_encode(c.data(), 96));
	EXPECT_EQ(ftell(in), 96);
	EXPECT_EQ(P.logN, 10);
	EXPECT_EQ(P.r, 1u);
	EXPECT_EQ(P.p, 1u);

	bytes out;
	FILE * o = cookie_writer_open(&out, SIZE_MAX);
	EXPECT_EQ(rcode(morvexdec_file_copy(C, o)), RESULT_OK);
	EXPECT_EQ(C->infile, in);
	fclose(o);
	// The cookie borrows the stream and does not own it: the caller closes it, here even before
	// the cookie is released, so the release must not touch infile.
	fclose(in);
	morvexdec_file_cookie_free(C);
	morvexdec_file_cookie_free(nullptr);
	EXPECT_EQ(out, pt);
}

int
printparams(const bytes & c, std::string * text)
{
	FILE * in = cookie_reader_open(c, CHUNK, SIZE_MAX);
	int rc;

	// GoogleTest allows one capture of stderr at a time, so each start must be matched by the
	// fetch below before another begins.
	testing::internal::CaptureStderr();
	rc = morvexdec_file_printparams(in);
	*text = testing::internal::GetCapturedStderr();
	fclose(in);
	return (rc);
}

TEST(ContainerOps, PrintParams)
{
	const std::string want = "Parameters used: N = 1024; r = 1; p = 1;\n"
	    "    Decrypting this file requires at least 131 kB bytes of "
	    "memory.\n";
	bytes c = enc_buf(pattern(10));
	std::string text;

	EXPECT_EQ(rcode(printparams(c, &text)), RESULT_OK);
	EXPECT_EQ(text, want);

	// No checksum, range or passphrase test: a damaged salt, or even
	// parameters no container may have, are shown as they are.
	bytes d = c;
	d[30] ^= 1;
	EXPECT_EQ(rcode(printparams(d, &text)), RESULT_OK);
	EXPECT_EQ(text, want);
	// A stored exponent of 0 is shown as N = 2^0 = 1. Bytes 8 to 11 hold r; p comes after them and
	// is untouched, so it still reads 1.
	d[7] = 0;
	d[8] = d[9] = d[10] = d[11] = 0;
	EXPECT_EQ(rcode(printparams(d, &text)), RESULT_OK);
	EXPECT_EQ(text, "Parameters used: N = 1; r = 0; p = 1;\n"
	    "    Decrypting this file requires at least 64 B bytes of "
	    "memory.\n");

	d = c;
	// Byte 6 is the version. Unlike the damage above it is checked, and nothing is printed.
	d[6] = 1;
	EXPECT_EQ(rcode(printparams(d, &text)), RESULT_ERR_VERSION);
	EXPECT_EQ(text, "");
	EXPECT_EQ(rcode(printparams(bytes(c.begin(), c.begin() + 50), &text)),
	    RESULT_ERR_INVALID);
	EXPECT_EQ(text, "");
}

}
