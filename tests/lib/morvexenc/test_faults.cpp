// Faults injected into the container operations: writes that fail at every
// boundary of the container, read errors anywhere in the input, input that
// arrives in pieces of every size, each allocation failing in turn, and a
// random device that cannot be used.  Each must give its result code, stop
// writing at the fault, release what it allocated and leave no key in a
// released cookie.  Every container here has the same salt (the generator
// is seeded from a fixed file, without RDRAND, before each encryption), so
// a failed run can be compared byte for byte with a whole one.

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "lib/morvexenc/morvexenc.h"
#include "lib/morvexenc/morvexenc_pipeline.h"
#include "libhollin/crypto/crypto_entropy.h"
#include "tests/helpers/capture_stderr.h"
#include "tests/helpers/container_setup.h"
#include "tests/helpers/cookie_streams.h"
#include "tests/helpers/hooks.h"
#include "tests/helpers/random_bytes.h"
#include "tests/helpers/result_name.h"

using namespace morvexenc_internal;

namespace {

using bytes = std::vector<uint8_t>;

const std::string PASSPHRASE = "fault line";
const uint8_t * const PW = pw(PASSPHRASE);
const size_t PWLEN = PASSPHRASE.size();

// The body pipeline's chunk, so that every case spans several of them.
constexpr size_t CHUNK = pipeline_internal::CHUNK_LEN;
constexpr size_t WHOLE = SIZE_MAX;	// a reader that never fails

// A derivation of 16 blocks: hundreds of containers cost nothing.  The
// limits are skipped (force), so no run measures the machine.
constexpr int LOGN = 4;

bytes
pattern(size_t len)
{

	return (pattern_bytes(len, 7));
}

bytes
prefix(const bytes & b, size_t n)
{

	return (bytes(b.begin(), b.begin() + static_cast<ptrdiff_t>(
	    std::min(n, b.size()))));
}

// The kit's writer into *sink whose write past fail_at fails once (and
// later writes are accepted again), closed at the end of its scope.
struct fault_stream : cookie_writer {
	fault_stream(bytes * sink, size_t fail_at) :
	    cookie_writer(sink, fail_at, true) {}
};

// What each released cookie held at the moment it was freed.
std::vector<bytes> released;

void
recording_release(void * p, morvexenc_site site)
{
	const uint8_t * b = static_cast<const uint8_t *>(p);

	if ((site == MORVEXENC_DEC_COOKIE) && (p != nullptr))
		released.emplace_back(b, b + sizeof(struct morvexdec_file_cookie));
	free(p);
}

// Allocations through the five sites, numbered from 1; the one numbered
// fail_at (0: none) fails, and which of them it was is noted.
enum class seam { NONE, COOKIE, ENC_COOKIE, KEY, STREAM, CHUNKS };
int allocations;
int fail_at;
seam failed;

void *
counted(size_t n, seam s)
{

	if (++allocations == fail_at) {
		failed = s;
		return (nullptr);
	}
	return (malloc(n));
}

// The alloc hooks of both layers, counting in one sequence.
void *
counted(size_t n, morvexenc_site site)
{

	return (counted(n, (site == MORVEXENC_DEC_COOKIE) ? seam::COOKIE :
	    (site == MORVEXENC_ENC_COOKIE) ? seam::ENC_COOKIE : seam::CHUNKS));
}

void *
counted(size_t n, hooks_site site)
{

	return (counted(n, (site == HOOKS_AES_KEY) ? seam::KEY :
	    seam::STREAM));
}

// RDRAND that never has a value, so that nothing but the seed file feeds
// the generator.
int
no_rdrand(unsigned int *, size_t)
{

	return (1);
}

class Faults : public testing::Test {
protected:
	void
	SetUp() override
	{
		char tmpl[] = "/tmp/morvex-faults-XXXXXX";
		bytes seed = pattern(48);

		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		seedfile = dir + "/seed";
		std::ofstream(seedfile, std::ios::binary).write(
		    reinterpret_cast<const char *>(seed.data()), 48);
		hooks->entropy_path = seedfile.c_str();
		hooks->rdrand = no_rdrand;
		container_hooks->release = recording_release;
		crypto_entropy_reset();
		released.clear();
	}

	void
	TearDown() override
	{
		std::error_code ec;

		crypto_entropy_reset();
		std::filesystem::remove_all(dir, ec);
	}

	// morvexenc_file of pt, read piece bytes at a time and failing after
	// fail_after, into out; the salt is the same for every call.
	int
	enc_stream(const bytes & pt, FILE * out, size_t piece = CHUNK,
	    size_t fail_after = WHOLE)
	{
		morvexenc_params P = enc_params(LOGN);
		FILE * in = cookie_reader_open(pt, piece, fail_after);
		int rc;

		EXPECT_NE(in, nullptr);
		EXPECT_NE(out, nullptr);
		crypto_entropy_reset();
		rc = morvexenc_file(in, out, PW, PWLEN, &P, 0, 1);
		fclose(in);
		return (rc);
	}

	// The whole container of pt.
	bytes
	container(const bytes & pt)
	{
		bytes c;
		fault_stream out(&c, WHOLE);

		EXPECT_EQ(rcode(enc_stream(pt, out.f)), RESULT_OK);
		EXPECT_EQ(c.size(), pt.size() + 128);
		return (c);
	}

	// morvexdec_file of c, read piece bytes at a time and failing after
	// fail_after, into out.
	int
	dec_stream(const bytes & c, FILE * out, size_t piece = CHUNK,
	    size_t fail_after = WHOLE)
	{
		morvexenc_params P = dec_params();
		FILE * in = cookie_reader_open(c, piece, fail_after);
		int rc;

		EXPECT_NE(in, nullptr);
		EXPECT_NE(out, nullptr);
		rc = morvexdec_file(in, out, PW, PWLEN, &P, 0, 1);
		fclose(in);
		return (rc);
	}

	// Every cookie released since the last call held only zero bytes when
	// it was freed, and there were n of them.
	void
	expect_released_wiped(size_t n)
	{

		EXPECT_EQ(released.size(), n);
		for (const bytes & b : released)
			EXPECT_TRUE(all_zero(b));
		released.clear();
	}

	// Under the sanitizer, the allocations of the operations run so far
	// have all been released.
	void
	expect_no_leaks()
	{

#if defined(__SANITIZE_ADDRESS__)
		EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
	}

	// Every stand-in of the case; the real operations are back after it.
	hooks_scope hooks;
	morvexenc_hooks_scope container_hooks;
	std::string dir, seedfile;
};

// Three whole chunks and a partial one, so that every kind of write (header,
// whole chunk, last chunk, trailer) is cut.
const size_t LEN = 3 * CHUNK + 100;

TEST_F(Faults, EncryptionStopsAtTheFailedWrite)
{
	const bytes pt = pattern(LEN);
	const bytes whole = container(pt);
	std::vector<size_t> cuts = {0, 1, 6, 7, 50, 95, 96, 97};

	for (size_t i = 1; i <= 3; i++)
		cuts.insert(cuts.end(), {96 + i * CHUNK - 1, 96 + i * CHUNK,
		    96 + i * CHUNK + 1});
	// The last body byte, and inside the trailer.
	cuts.insert(cuts.end(), {96 + LEN - 1, 96 + LEN, 96 + LEN + 1,
	    96 + LEN + 16, whole.size() - 1});

	for (size_t k : cuts) {
		bytes sink;
		fault_stream out(&sink, k);

		EXPECT_EQ(rcode(enc_stream(pt, out.f)), RESULT_ERR_WRITE) << k;
		EXPECT_EQ(sink, prefix(whole, k)) << k;
	}

	// The writer fails nothing when the container fits.
	bytes sink;
	fault_stream out(&sink, whole.size());
	EXPECT_EQ(rcode(enc_stream(pt, out.f)), RESULT_OK);
	EXPECT_EQ(sink, whole);
	expect_no_leaks();
}

TEST_F(Faults, DecryptionStopsAtTheFailedWrite)
{
	const bytes pt = pattern(LEN);
	const bytes c = container(pt);
	std::vector<size_t> cuts = {0, 1};

	for (size_t i = 1; i <= 3; i++)
		cuts.insert(cuts.end(), {i * CHUNK - 1, i * CHUNK,
		    i * CHUNK + 1});
	cuts.insert(cuts.end(), {LEN - 1, LEN});

	for (size_t k : cuts) {
		struct morvexdec_file_cookie * C = nullptr;
		morvexenc_params P = dec_params();
		FILE * in = cookie_reader_open(c, CHUNK, WHOLE);
		bytes sink;
		fault_stream out(&sink, k);

		ASSERT_EQ(morvexdec_file_prep(in, PW, PWLEN, &P, 0, 1, &C),
		    RESULT_OK);
		EXPECT_EQ(morvexdec_file_copy(C, out.f), (k < LEN) ?
		    RESULT_ERR_WRITE : RESULT_OK) << k;
		EXPECT_EQ(sink, prefix(pt, k)) << k;

		// The key is there until the cookie is released, and not after.
		EXPECT_FALSE(all_zero(bytes(C->dk, C->dk + 64))) << k;
		morvexdec_file_cookie_free(C);
		expect_released_wiped(1);
		fclose(in);
	}
	expect_no_leaks();
}

TEST_F(Faults, EncryptionReadErrorWritesNoTrailer)
{
	const bytes pt = pattern(LEN);
	const bytes whole = container(pt);
	std::vector<size_t> cuts = {0, 1};

	for (size_t i = 1; i <= 3; i++)
		cuts.insert(cuts.end(), {i * CHUNK - 1, i * CHUNK,
		    i * CHUNK + 1});
	// An error where the end of the input would be.
	cuts.insert(cuts.end(), {LEN - 1, LEN});

	for (size_t piece : {CHUNK, size_t{4093}}) {
		for (size_t k : cuts) {
			bytes sink;
			fault_stream out(&sink, WHOLE);

			EXPECT_EQ(enc_stream(pt, out.f, piece, k),
			    RESULT_ERR_READ) << k << " " << piece;
			// The header and every byte read, and nothing else.
			EXPECT_EQ(sink, prefix(whole, 96 + k)) << k << " " <<
			    piece;
		}
	}
	expect_no_leaks();
}

TEST_F(Faults, DecryptionReadErrorAnywhere)
{
	const bytes pt = pattern(LEN);
	const bytes c = container(pt);
	const size_t total = c.size();
	std::vector<size_t> cuts = {0, 1, 6, 7, 8, 50, 95, 96, 97, 127, 128,
	    129};

	for (size_t i = 1; i <= 3; i++)
		cuts.insert(cuts.end(), {96 + i * CHUNK - 1, 96 + i * CHUNK,
		    96 + i * CHUNK + 1});
	// In the trailer, and where the end of the input would be.
	cuts.insert(cuts.end(), {total - 33, total - 32, total - 31,
	    total - 1, total});

	for (size_t k : cuts) {
		struct morvexdec_file_cookie * const none =
		    reinterpret_cast<struct morvexdec_file_cookie *>(&cuts);
		struct morvexdec_file_cookie * C = none;
		morvexenc_params P = dec_params();
		FILE * in = cookie_reader_open(c, CHUNK, k);
		bytes sink;
		fault_stream out(&sink, WHOLE);
		int rc;

		rc = morvexdec_file_prep(in, PW, PWLEN, &P, 0, 1, &C);
		if (k < 96) {
			// In the header: no cookie, nothing to write.
			EXPECT_EQ(rcode(rc), RESULT_ERR_READ) << k;
			EXPECT_EQ(C, none) << k;
		} else {
			ASSERT_EQ(rcode(rc), RESULT_OK) << k;
			EXPECT_EQ(morvexdec_file_copy(C, out.f),
			    RESULT_ERR_READ) << k;
			// All that was read, less the 32 held back.
			EXPECT_EQ(sink, prefix(pt, (k < 128) ? 0 : k - 128))
			    << k;
			morvexdec_file_cookie_free(C);
		}
		expect_released_wiped(1);
		fclose(in);
	}
	expect_no_leaks();
}

TEST_F(Faults, DecryptionInPiecesOfEverySize)
{
	// Every piece size up to the whole of a small container...
	const bytes small_pt = pattern(1000);
	const bytes small = container(small_pt);
	size_t runs = 0;

	for (size_t s = 1; s <= small.size() + 1; s++) {
		bytes sink;
		fault_stream out(&sink, WHOLE);

		ASSERT_EQ(rcode(dec_stream(small, out.f, s)), RESULT_OK) << s;
		ASSERT_EQ(sink, small_pt) << s;
		runs++;
	}

	// ...and the sizes around every boundary of a large one.
	const bytes pt = pattern(LEN);
	const bytes c = container(pt);
	bytes whole;
	fault_stream whole_out(&whole, WHOLE);

	ASSERT_EQ(rcode(dec_stream(c, whole_out.f, WHOLE)), RESULT_OK);
	ASSERT_EQ(whole, pt);
	runs++;
	for (size_t s : {size_t{1}, size_t{2}, size_t{3}, size_t{7},
	    size_t{31}, size_t{32}, size_t{33}, size_t{95}, size_t{96},
	    size_t{97}, size_t{128}, size_t{4095}, size_t{4096}, size_t{4097},
	    CHUNK - 1, CHUNK, CHUNK + 1, CHUNK + 31, CHUNK + 32, CHUNK + 33,
	    2 * CHUNK + 7, c.size() - 1, c.size()}) {
		bytes sink;
		fault_stream out(&sink, WHOLE);

		EXPECT_EQ(rcode(dec_stream(c, out.f, s)), RESULT_OK) << s;
		EXPECT_EQ(sink, whole) << s;
		runs++;
	}
	expect_released_wiped(runs);
	expect_no_leaks();
}

// Runs op with each of its allocations failing in turn, then with none
// failing, which must succeed; check(rc, seam) judges each failure.
// Returns the seams that were reached.
template <typename Op, typename Check>
std::vector<seam>
fail_each_allocation(Op op, Check check)
{
	std::vector<seam> reached;

	hooks_scope scope;
	morvexenc_hooks_scope container_scope;

	scope->alloc = counted;
	container_scope->alloc = counted;
	for (fail_at = 1; fail_at < 100; fail_at++) {
		allocations = 0;
		failed = seam::NONE;
		int rc = op();
		if (failed == seam::NONE) {
			EXPECT_EQ(rcode(rc), RESULT_OK) << fail_at;
			break;
		}
		reached.push_back(failed);
		check(rc, failed);
	}
	fail_at = 0;
	return (reached);
}

int
code_for(seam s)
{

	return ((s == seam::KEY) ? RESULT_ERR_CIPHER : RESULT_ERR_NOMEM);
}

TEST_F(Faults, EveryAllocationFailingInTurn)
{
	const bytes pt = pattern(CHUNK + 10);
	const bytes c = container(pt);
	const std::vector<seam> cipher = {seam::KEY, seam::STREAM};
	const std::vector<seam> stream_dec = {seam::COOKIE, seam::KEY,
	    seam::STREAM, seam::CHUNKS};

	// Buffer encryption and decryption: no body or trailer is written,
	// and decryption leaves the output as it was.
	EXPECT_EQ(fail_each_allocation([&]() {
		morvexenc_params P = enc_params(LOGN);
		bytes o(c.size(), 0xcc);
		crypto_entropy_reset();
		int rc = morvexenc_buf(pt.data(), pt.size(), o.data(), PW,
		    PWLEN, &P, 0, 1);
		if (rc != RESULT_OK)
			EXPECT_EQ(bytes(o.begin() + 96, o.end()),
			    bytes(c.size() - 96, 0xcc)) << fail_at;
		else
			EXPECT_EQ(o, c);
		return (rc);
	}, [](int rc, seam s) {
		EXPECT_EQ(rc, code_for(s)) << fail_at;
	}), cipher);

	EXPECT_EQ(fail_each_allocation([&]() {
		morvexenc_params P = dec_params();
		bytes o(c.size(), 0xcc);
		size_t outlen = 12345;
		int rc = morvexdec_buf(c.data(), c.size(), o.data(), &outlen,
		    PW, PWLEN, &P, 0, 1);
		if (rc != RESULT_OK) {
			EXPECT_EQ(o, bytes(c.size(), 0xcc)) << fail_at;
			EXPECT_EQ(outlen, 12345u) << fail_at;
		}
		return (rc);
	}, [](int rc, seam s) {
		EXPECT_EQ(rc, code_for(s)) << fail_at;
	}), cipher);

	// Stream encryption: without a cookie nothing is written; the
	// header is out before the cipher is keyed, and no byte of the body
	// follows it.
	EXPECT_EQ(fail_each_allocation([&]() {
		bytes sink;
		fault_stream out(&sink, WHOLE);
		int rc = enc_stream(pt, out.f);
		EXPECT_EQ(sink, (rc == RESULT_OK) ? c :
		    (failed == seam::ENC_COOKIE) ? bytes() : prefix(c, 96))
		    << fail_at;
		return (rc);
	}, [](int rc, seam s) {
		EXPECT_EQ(rc, code_for(s)) << fail_at;
	}), (std::vector<seam>{seam::ENC_COOKIE, seam::KEY, seam::STREAM,
	    seam::CHUNKS}));

	// Stream decryption: nothing is written on any failure, and a cookie
	// that cannot be had reads nothing either.
	released.clear();
	EXPECT_EQ(fail_each_allocation([&]() {
		morvexenc_params P = dec_params();
		FILE * in = cookie_reader_open(c, CHUNK, WHOLE);
		bytes sink;
		fault_stream out(&sink, WHOLE);
		int rc = morvexdec_file(in, out.f, PW, PWLEN, &P, 0, 1);
		EXPECT_EQ(ftell(in), (failed == seam::COOKIE) ? 0 :
		    static_cast<long>((failed == seam::NONE) ? c.size() : 96))
		    << fail_at;
		EXPECT_EQ(sink, (rc == RESULT_OK) ? pt : bytes()) << fail_at;
		fclose(in);
		return (rc);
	}, [](int rc, seam s) {
		EXPECT_EQ(rc, code_for(s)) << fail_at;
	}), stream_dec);
	// One cookie for each run that got one: all but the first.
	expect_released_wiped(stream_dec.size());

	// The first phase alone: a failed allocation leaves *cookie as it
	// was and the input unread.
	struct morvexdec_file_cookie * C = nullptr;
	morvexenc_params P = dec_params();
	FILE * in = cookie_reader_open(c, CHUNK, WHOLE);
	hooks->alloc = counted;
	container_hooks->alloc = counted;
	allocations = 0;
	fail_at = 1;
	EXPECT_EQ(morvexdec_file_prep(in, PW, PWLEN, &P, 0, 1, &C),
	    RESULT_ERR_NOMEM);
	fail_at = 0;
	EXPECT_EQ(C, nullptr);
	EXPECT_EQ(ftell(in), 0);
	fclose(in);
	expect_released_wiped(0);
	expect_no_leaks();
}

// A released cookie holds nothing, whatever became of the decryption.
TEST_F(Faults, ReleasedCookiesHoldNoKey)
{
	const bytes pt = pattern(500);
	const bytes c = container(pt);
	bytes bad = c;

	bad[c.size() - 1] ^= 1;
	const struct {
		const char * what;
		const bytes & in;
		const char * pass;
		int rc;
	} cases[] = {
		{"whole", c, PASSPHRASE.c_str(), RESULT_OK},
		{"damaged trailer", bad, PASSPHRASE.c_str(),
		    RESULT_ERR_INVALID},
		{"wrong passphrase", c, "fault lime", RESULT_ERR_PASSPHRASE},
	};

	for (const auto & k : cases) {
		morvexenc_params P = dec_params();
		FILE * in = cookie_reader_open(k.in, CHUNK, WHOLE);
		bytes sink;
		fault_stream out(&sink, WHOLE);

		EXPECT_EQ(morvexdec_file(in, out.f,
		    reinterpret_cast<const uint8_t *>(k.pass), strlen(k.pass),
		    &P, 0, 1), k.rc) << k.what;
		expect_released_wiped(1);
		fclose(in);
	}
}

// Without a usable random device no salt is drawn, and nothing is written.
TEST_F(Faults, RandomDeviceUnavailable)
{
	const std::string missing = dir + "/missing";
	const std::string empty = dir + "/empty";
	const bytes pt = pattern(1000);

	std::ofstream(empty).close();
	const struct {
		const std::string & device;
		const char * message;
	} cases[] = {
		{missing, "open(/dev/urandom): No such file or directory"},
		{empty, "EOF on /dev/urandom?"},
		{dir, "read(/dev/urandom): Is a directory"},
	};

	for (const auto & k : cases) {
		morvexenc_params P = enc_params(LOGN);
		bytes o(pt.size() + 128, 0xcc);
		bytes sink;
		fault_stream out(&sink, WHOLE);
		FILE * in = cookie_reader_open(pt, CHUNK, WHOLE);
		std::string err;

		hooks->entropy_path = k.device.c_str();
		crypto_entropy_reset();
		ASSERT_EQ(capture_stderr_begin(), 0);
		EXPECT_EQ(rcode(morvexenc_buf(pt.data(), pt.size(), o.data(), PW,
		    PWLEN, &P, 0, 1)), RESULT_ERR_SALT);
		P = enc_params(LOGN);
		EXPECT_EQ(morvexenc_file(in, out.f, PW, PWLEN, &P, 0, 1),
		    RESULT_ERR_SALT);
		err = capture_stderr_end();

		EXPECT_EQ(o, bytes(pt.size() + 128, 0xcc)) << k.message;
		EXPECT_TRUE(sink.empty()) << k.message;
		EXPECT_EQ(ftell(in), 0) << k.message;
		// One report from each call.
		const std::string line = std::string(": ") + k.message + "\n";
		size_t first = err.find(line);
		EXPECT_NE(first, std::string::npos) << err;
		EXPECT_NE(err.find(line, first + 1), std::string::npos) << err;
		EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
		fclose(in);
	}

	// Back to a device: the next encryption draws its salt.
	hooks->entropy_path = seedfile.c_str();
	morvexenc_params P = enc_params(LOGN);
	bytes o(pt.size() + 128);
	EXPECT_EQ(rcode(morvexenc_buf(pt.data(), pt.size(), o.data(), PW,
	    PWLEN, &P, 0, 1)), RESULT_OK);
	expect_no_leaks();
}

}
