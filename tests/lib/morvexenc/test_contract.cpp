// Tests of the library's contract with its caller: every misuse through the
// public header returns its result code and leaves everything as it was, a
// cookie serves one copy of its own kind and its second release is
// harmless, a broken key derivation fails calls instead of the host, the
// defaults are the tool's, and the library's warnings can be silenced or
// received.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/morvexenc/morvexenc.h"
#include "lib-platform/crypto/crypto_morvex_choice.h"
#include "libhollin/cpusupport/cpusupport.h"
#include "libhollin/util/warnp.h"
#include "main/cmdline.h"
#include "tests/helpers/capture_stderr.h"
#include "tests/helpers/container_setup.h"
#include "tests/helpers/cookie_streams.h"
#include "tests/helpers/hooks.h"
#include "tests/helpers/result_name.h"

namespace {

using bytes = std::vector<uint8_t>;

const std::string PASSPHRASE = "contract";
// Namespace-scope objects in one source file are initialised from top to bottom, so PASSPHRASE
// must stay above this line. The length is 8 and does not count a terminating zero.
const size_t PWLEN = PASSPHRASE.size();

// A container to decrypt, made once.
const bytes &
container(void)
{
	// A function-local static is built on the first call, and the language makes that
	// initialisation safe between threads. Later calls return the same bytes, so the key
	// derivation for it runs once in a process.
	static const bytes c = [] {
		const bytes pt(300, 0x42);
		morvexenc_params P = enc_params(10);
		// A container is 128 bytes longer than its plaintext, so 300 bytes of plaintext give 428
		// here. Later size checks rely on this difference.
		bytes out(pt.size() + 128);

		// EXPECT is needed here because the ASSERT macros return without a value, which a lambda
		// returning bytes does not allow.
		EXPECT_EQ(morvexenc_buf(pt.data(), pt.size(), out.data(),
		    pw(PASSPHRASE), PWLEN, &P, 0, 1), RESULT_OK);
		return (out);
	}();

	return (c);
}

// What a call may touch, in a known state before it, compared after it.
struct witness {
	// The fill values here and in outlen are repeated as literals in expect_untouched; change both
	// places together.
	bytes outbuf = bytes(1024, 0xcc);
	size_t outlen = 12345;
	bytes sink;
	FILE * in = nullptr;
	FILE * out = nullptr;
	// Both cookie pointers start at a non-null address that is no cookie, so a failing prep that
	// stores a new cookie, or even null, is noticed. They are compared as addresses and not
	// dereferenced here.
	struct morvexdec_file_cookie * dcookie =
	    reinterpret_cast<morvexdec_file_cookie *>(&outlen);
	struct morvexenc_file_cookie * ecookie =
	    reinterpret_cast<morvexenc_file_cookie *>(&outlen);

	witness()
	{
		in = cookie_reader_open(container(), 4096, SIZE_MAX);
		out = cookie_writer_open(&sink, SIZE_MAX);
	}
	// The destructor body runs before the members are destroyed, so sink still exists when closing
	// out flushes into it.
	~witness()
	{
		fclose(in);
		fclose(out);
	}
	// A copy would close both streams twice, and its cookie markers would point into the other
	// object.
	witness(const witness &) = delete;
	witness & operator=(const witness &) = delete;

	// The call wrote, read, stored or printed nothing.
	void
	expect_untouched(const std::string & name, const std::string & err)
	{
		EXPECT_EQ(outbuf, bytes(1024, 0xcc)) << name;
		EXPECT_EQ(outlen, 12345u) << name;
		EXPECT_EQ(dcookie,
		    reinterpret_cast<morvexdec_file_cookie *>(&outlen)) << name;
		EXPECT_EQ(ecookie,
		    reinterpret_cast<morvexenc_file_cookie *>(&outlen)) << name;
		EXPECT_TRUE(sink.empty()) << name;
		// ftell gives the position the caller has consumed up to, so it shows reading even where
		// stdio has fetched a larger block.
		EXPECT_EQ(ftell(in), 0) << name;
		EXPECT_EQ(err, "") << name;
	}
};

// One row of the misuse table. The call receives a fresh witness and a valid encryption record,
// and spoils just what its name says; rc is the result code it must give.
struct misuse_case {
	const char * name;
	int rc;
	std::function<int(witness &, morvexenc_params &)> call;
};

TEST(Contract, EachMisuseReturnsItsCodeAndTouchesNothing)
{
	const bytes & c = container();
	const uint8_t * p = pw(PASSPHRASE);
	const bytes in(64, 7);
	uint8_t one = 0;
	const std::vector<misuse_case> cases = {
		// Buffers.
		{"enc_buf P null", RESULT_ERR_MISUSE, [&](witness & w, auto &) {
			return (morvexenc_buf(in.data(), in.size(),
			    w.outbuf.data(), p, PWLEN, nullptr, 0, 1)); }},
		{"enc_buf passwd null", RESULT_ERR_MISUSE, [&](witness & w,
		    auto & P) {
			return (morvexenc_buf(in.data(), in.size(),
			    w.outbuf.data(), nullptr, PWLEN, &P, 0, 1)); }},
		{"enc_buf inbuf null", RESULT_ERR_MISUSE, [&](witness & w,
		    auto & P) {
			return (morvexenc_buf(nullptr, in.size(),
			    w.outbuf.data(), p, PWLEN, &P, 0, 1)); }},
		{"enc_buf outbuf null", RESULT_ERR_MISUSE, [&](witness &,
		    auto & P) {
			return (morvexenc_buf(in.data(), in.size(), nullptr, p,
			    PWLEN, &P, 0, 1)); }},
		{"enc_buf overlap", RESULT_ERR_MISUSE, [&](witness & w,
		    auto & P) {
			return (morvexenc_buf(&w.outbuf[100], 64,
			    w.outbuf.data(), p, PWLEN, &P, 0, 1)); }},
		{"enc_buf length overflows", RESULT_ERR_MISUSE, [&](witness & w,
		    auto & P) {
			return (morvexenc_buf(in.data(), SIZE_MAX - 127,
			    w.outbuf.data(), p, PWLEN, &P, 0, 1)); }},
		{"enc_buf r 0 only", RESULT_ERR_PARAMS, [&](witness & w,
		    auto & P) {
			P.r = 0;
			return (morvexenc_buf(in.data(), in.size(),
			    w.outbuf.data(), p, PWLEN, &P, 0, 1)); }},
		{"enc_buf r without logN", RESULT_ERR_PARAMS, [&](witness & w,
		    auto & P) {
			P = {0, 0.5, 300.0, 0, 8, 0};
			return (morvexenc_buf(in.data(), in.size(),
			    w.outbuf.data(), p, PWLEN, &P, 0, 1)); }},
		{"dec_buf outlen null", RESULT_ERR_MISUSE, [&](witness & w,
		    auto &) {
			morvexenc_params D = dec_params();
			return (morvexdec_buf(c.data(), c.size(),
			    w.outbuf.data(), nullptr, p, PWLEN, &D, 0, 1)); }},
		{"dec_buf outbuf null", RESULT_ERR_MISUSE, [&](witness & w,
		    auto &) {
			morvexenc_params D = dec_params();
			return (morvexdec_buf(c.data(), c.size(), nullptr,
			    &w.outlen, p, PWLEN, &D, 0, 1)); }},
		{"dec_buf inbuf null", RESULT_ERR_MISUSE, [&](witness & w,
		    auto &) {
			morvexenc_params D = dec_params();
			return (morvexdec_buf(nullptr, c.size(),
			    w.outbuf.data(), &w.outlen, p, PWLEN, &D, 0, 1)); }},
		{"dec_buf overlap", RESULT_ERR_MISUSE, [&](witness & w,
		    auto &) {
			morvexenc_params D = dec_params();
			return (morvexdec_buf(w.outbuf.data(), 500,
			    &w.outbuf[10], &w.outlen, p, PWLEN, &D, 0, 1)); }},
		{"dec_buf passwd null", RESULT_ERR_MISUSE, [&](witness & w,
		    auto &) {
			morvexenc_params D = dec_params();
			return (morvexdec_buf(c.data(), c.size(),
			    w.outbuf.data(), &w.outlen, nullptr, 1, &D, 0, 1)); }},
		{"dec_buf P null", RESULT_ERR_MISUSE, [&](witness & w, auto &) {
			return (morvexdec_buf(c.data(), c.size(),
			    w.outbuf.data(), &w.outlen, p, PWLEN, nullptr, 0,
			    1)); }},
		// Streams.
		{"enc_file infile null", RESULT_ERR_MISUSE, [&](witness & w,
		    auto & P) {
			return (morvexenc_file(nullptr, w.out, p, PWLEN, &P, 0,
			    1)); }},
		{"enc_file outfile null", RESULT_ERR_MISUSE, [&](witness & w,
		    auto & P) {
			return (morvexenc_file(w.in, nullptr, p, PWLEN, &P, 0,
			    1)); }},
		{"enc_file logN without p", RESULT_ERR_PARAMS, [&](witness & w,
		    auto & P) {
			P.p = 0;
			return (morvexenc_file(w.in, w.out, p, PWLEN, &P, 0,
			    1)); }},
		{"enc_file_prep cookie null", RESULT_ERR_MISUSE, [&](witness &,
		    auto & P) {
			return (morvexenc_file_prep(p, PWLEN, &P, 0, 1,
			    nullptr)); }},
		{"enc_file_prep passwd null", RESULT_ERR_MISUSE, [&](witness & w,
		    auto & P) {
			return (morvexenc_file_prep(nullptr, 3, &P, 0, 1,
			    &w.ecookie)); }},
		{"enc_file_prep half params", RESULT_ERR_PARAMS, [&](witness & w,
		    auto & P) {
			P.logN = 0;
			return (morvexenc_file_prep(p, PWLEN, &P, 0, 1,
			    &w.ecookie)); }},
		{"enc_file_copy cookie null", RESULT_ERR_MISUSE, [&](witness & w,
		    auto &) {
			return (morvexenc_file_copy(nullptr, w.in, w.out)); }},
		{"enc_file_copy foreign pointer", RESULT_ERR_MISUSE,
		    [&](witness & w, auto &) {
			return (morvexenc_file_copy(
			    reinterpret_cast<morvexenc_file_cookie *>(
			    w.outbuf.data()), w.in, w.out)); }},
		{"dec_file_prep infile null", RESULT_ERR_MISUSE, [&](witness & w,
		    auto &) {
			morvexenc_params D = dec_params();
			return (morvexdec_file_prep(nullptr, p, PWLEN, &D, 0, 1,
			    &w.dcookie)); }},
		{"dec_file_prep cookie null", RESULT_ERR_MISUSE, [&](witness & w,
		    auto &) {
			morvexenc_params D = dec_params();
			return (morvexdec_file_prep(w.in, p, PWLEN, &D, 0, 1,
			    nullptr)); }},
		{"dec_file_copy cookie null", RESULT_ERR_MISUSE, [&](witness & w,
		    auto &) {
			return (morvexdec_file_copy(nullptr, w.out)); }},
		{"dec_file_copy foreign pointer", RESULT_ERR_MISUSE,
		    [&](witness & w, auto &) {
			return (morvexdec_file_copy(
			    reinterpret_cast<morvexdec_file_cookie *>(
			    w.outbuf.data()), w.out)); }},
		{"dec_file outfile null", RESULT_ERR_MISUSE, [&](witness & w,
		    auto &) {
			morvexenc_params D = dec_params();
			return (morvexdec_file(w.in, nullptr, p, PWLEN, &D, 0,
			    1)); }},
		{"printparams infile null", RESULT_ERR_MISUSE, [&](witness &,
		    auto &) {
			return (morvexdec_file_printparams(nullptr)); }},
		// The newer calls.
		{"buf_header inbuf null", RESULT_ERR_MISUSE, [&](witness &,
		    auto &) {
			morvexdec_header_params H;
			return (morvexdec_buf_header(nullptr, 96, &H)); }},
		{"buf_header H null", RESULT_ERR_MISUSE, [&](witness &,
		    auto &) {
			return (morvexdec_buf_header(c.data(), c.size(),
			    nullptr)); }},
		{"file_header H null", RESULT_ERR_MISUSE, [&](witness & w,
		    auto &) {
			return (morvexdec_file_header(w.in, nullptr)); }},
		{"enc defaults null", RESULT_ERR_MISUSE, [&](witness &, auto &) {
			return (morvexenc_params_enc_default(nullptr)); }},
		{"dec defaults null", RESULT_ERR_MISUSE, [&](witness &, auto &) {
			return (morvexenc_params_dec_default(nullptr)); }},
		{"warnings unknown mode", RESULT_ERR_MISUSE, [&](witness &,
		    auto &) {
			return (morvexenc_warnings(3, nullptr, nullptr)); }},
		{"warnings callback null", RESULT_ERR_MISUSE, [&](witness &,
		    auto &) {
			return (morvexenc_warnings(MORVEXENC_WARNINGS_CALLBACK,
			    nullptr, &one)); }},
	};

	for (const misuse_case & k : cases) {
		witness w;
		morvexenc_params P = enc_params(10);
		const morvexenc_params before = P;
		ASSERT_NE(w.in, nullptr);
		ASSERT_NE(w.out, nullptr);

		ASSERT_EQ(capture_stderr_begin(), 0);
		int rc = k.call(w, P);
		std::string err = capture_stderr_end();
		EXPECT_EQ(rcode(rc), k.rc) << k.name;
		w.expect_untouched(k.name, err);
		// The record is left as it came, wrong or not.
		if (k.rc == RESULT_ERR_MISUSE) {
			EXPECT_EQ(P.logN, before.logN) << k.name;
		}
	}
	// Nothing above changed where warnings go.
	EXPECT_EQ(rcode(morvexenc_warnings(MORVEXENC_WARNINGS_PRINT, nullptr,
	    nullptr)), RESULT_OK);
}

// A decryption's logN, r and p are outputs, whatever they hold on entry:
// a record that one decryption filled (also a failed one) serves the next,
// by buffer and by stream.  Before, any nonzero value there was refused
// with RESULT_ERR_PARAMS, so reusing a record failed.
TEST(Contract, DecryptionTakesAnyParametersOnEntry)
{
	const bytes & c = container();
	const struct {
		const char * name;
		int logN;
		uint32_t r;
		uint32_t p;
	} entries[] = {
		{"defaults", 0, 0, 0},
		{"logN only", 10, 0, 0},
		{"r only", 0, 8, 0},
		{"p only", 0, 0, 1},
		{"another container's", 14, 8, 2},
		{"out of range", -3, 65536, 65536},
	};

	for (const auto & e : entries) {
		for (int stream = 0; stream < 2; stream++) {
			morvexenc_params D = dec_params();
			bytes plain(c.size() - MORVEXENC_OVERHEAD), sink;
			size_t outlen = 0;
			int rc;

			D.logN = e.logN;
			D.r = e.r;
			D.p = e.p;
			if (stream) {
				FILE * in = cookie_reader_open(c, 4096,
				    SIZE_MAX);
				FILE * out = cookie_writer_open(&sink,
				    SIZE_MAX);
				rc = morvexdec_file(in, out, pw(PASSPHRASE),
				    PWLEN, &D, 0, 1);
				fclose(in);
				fclose(out);
			} else {
				rc = morvexdec_buf(c.data(), c.size(),
				    plain.data(), &outlen, pw(PASSPHRASE),
				    PWLEN, &D, 0, 1);
			}
			EXPECT_EQ(rcode(rc), RESULT_OK) << e.name << stream;
			EXPECT_EQ(D.logN, 10) << e.name << stream;
			EXPECT_EQ(D.r, 1u) << e.name << stream;
			EXPECT_EQ(D.p, 1u) << e.name << stream;
		}
	}

	// A wrong passphrase still fills the record, and the record then
	// decrypts with the right one, twice over.
	morvexenc_params D = dec_params();
	bytes plain(c.size() - MORVEXENC_OVERHEAD);
	size_t outlen = 0;
	ASSERT_EQ(rcode(morvexdec_buf(c.data(), c.size(), plain.data(),
	    &outlen, pw("not it"), 6, &D, 0, 1)), RESULT_ERR_PASSPHRASE);
	EXPECT_EQ(D.logN, 10);
	for (int i = 0; i < 2; i++) {
		outlen = 0;
		EXPECT_EQ(rcode(morvexdec_buf(c.data(), c.size(),
		    plain.data(), &outlen, pw(PASSPHRASE), PWLEN, &D, 0, 1)),
		    RESULT_OK) << i;
		EXPECT_EQ(outlen, plain.size()) << i;
		EXPECT_EQ(plain, bytes(300, 0x42)) << i;
	}
}

// Zero lengths with null pointers are no misuse.
TEST(Contract, NullWithZeroLengthIsAllowed)
{
	morvexenc_params P = enc_params(10);
	// An empty plaintext still gives the full 128 bytes of overhead.
	bytes ct(128);
	// Starts at a value other than 0, so that the 0 checked below must have been stored by the
	// call.
	size_t outlen = 99;

	ASSERT_EQ(rcode(morvexenc_buf(nullptr, 0, ct.data(), nullptr, 0, &P,
	    0, 1)), RESULT_OK);
	P = dec_params();
	// The output pointer may be null as well, because the container holds no plaintext to write.
	EXPECT_EQ(rcode(morvexdec_buf(ct.data(), ct.size(), nullptr, &outlen,
	    nullptr, 0, &P, 0, 1)), RESULT_OK);
	EXPECT_EQ(outlen, 0u);
	morvexdec_header_params H;
	// The null pointer passes as an empty buffer, and the call then fails because 0 bytes cannot
	// hold a header. That is invalid input, not misuse.
	EXPECT_EQ(rcode(morvexdec_buf_header(nullptr, 0, &H)),
	    RESULT_ERR_INVALID);
}

// Releases that keep the memory (so that a stale pointer stays readable
// whatever the code under test does with it) and count what they see.
std::set<void *> held;
int repeated;

void
holding_release(void * p, morvexenc_site)
{

	// insert reports false for an address already in the set. As nothing is freed meanwhile, the
	// allocator cannot hand the same address out again, so a repeat means the same block was
	// released twice.
	if (p != nullptr && !held.insert(p).second)
		repeated++;
}

void
free_held(void)
{

	// The set holds each address once, so each block is freed once even if a repeated release was
	// counted. Call this only when no stale cookie pointer will be used any more.
	for (void * p : held)
		free(p);
	held.clear();
	repeated = 0;
}

// A freed cookie is recognised without being read: a copy with it is
// refused and a second release does nothing.  Before, the second release
// wiped freed memory and freed it again, and a copy with a freed
// encryption cookie wrote a container under an all-zero key.
TEST(Contract, FreedCookiesAreRefusedAndReleasedOnce)
{
	const bytes & c = container();
	morvexenc_params P = enc_params(10);
	morvexenc_params D = dec_params();
	struct morvexenc_file_cookie * E = nullptr;
	struct morvexdec_file_cookie * C = nullptr;
	bytes sink;
	{
		// The inner block ends the hook's scope before free_held gives the memory back.
		morvexenc_hooks_scope scope;
		scope->release = holding_release;

		ASSERT_EQ(morvexenc_file_prep(pw(PASSPHRASE), PWLEN, &P, 0,
		    1, &E), RESULT_OK);
		FILE * in = cookie_reader_open(c, 4096, SIZE_MAX);
		ASSERT_EQ(morvexdec_file_prep(in, pw(PASSPHRASE), PWLEN, &D, 0,
		    1, &C), RESULT_OK);
		morvexenc_file_cookie_free(E);
		morvexdec_file_cookie_free(C);
		// E and C still hold the old addresses. The second round of releases must not reach the
		// release hook, so held stays at two blocks, one for each cookie, and repeated stays at 0.
		morvexenc_file_cookie_free(E);
		morvexdec_file_cookie_free(C);
		EXPECT_EQ(held.size(), 2u);
		EXPECT_EQ(repeated, 0);

		FILE * out = cookie_writer_open(&sink, SIZE_MAX);
		FILE * plain = cookie_reader_open(bytes(10, 1), 10, SIZE_MAX);
		EXPECT_EQ(rcode(morvexenc_file_copy(E, plain, out)),
		    RESULT_ERR_MISUSE);
		EXPECT_EQ(rcode(morvexdec_file_copy(C, out)),
		    RESULT_ERR_MISUSE);
		// Preparing the decryption consumed the 96-byte header. The refused copy must not have
		// moved the stream any further.
		EXPECT_EQ(ftell(in), 96);
		fclose(in);
		fclose(out);
		fclose(plain);
	}
	free_held();
	// Checked after out was closed, when anything stdio had still buffered would have arrived in
	// sink.
	EXPECT_TRUE(sink.empty());
}

// A decryption cookie serves one copy too; a second one reads nothing.
TEST(Contract, DecryptionCookieServesOneCopy)
{
	const bytes & c = container();
	morvexenc_params D = dec_params();
	struct morvexdec_file_cookie * C = nullptr;
	bytes first, second;
	FILE * in = cookie_reader_open(c, 4096, SIZE_MAX);
	FILE * o1 = cookie_writer_open(&first, SIZE_MAX);
	FILE * o2 = cookie_writer_open(&second, SIZE_MAX);

	ASSERT_EQ(morvexdec_file_prep(in, pw(PASSPHRASE), PWLEN, &D, 0, 1, &C),
	    RESULT_OK);
	EXPECT_EQ(rcode(morvexdec_file_copy(C, o1)), RESULT_OK);
	// Back to the first byte after the header, where the first copy began. The second copy would
	// find a complete body here, so a refusal comes from the used cookie and not from missing
	// input.
	fseek(in, 96, SEEK_SET);
	EXPECT_EQ(rcode(morvexdec_file_copy(C, o2)), RESULT_ERR_MISUSE);
	EXPECT_EQ(ftell(in), 96);
	morvexdec_file_cookie_free(C);
	fclose(in);
	fclose(o1);
	fclose(o2);
	// 428 - 128 gives back the 300 bytes of plaintext.
	EXPECT_EQ(first.size(), c.size() - 128);
	EXPECT_TRUE(second.empty());
}

// Of several threads copying one encryption cookie at once, exactly one
// writes a container; the claim is made under the cookies' lock.
TEST(Contract, RacingCopiesOfOneCookieMakeOneContainer)
{
	constexpr int NTHREADS = 8;
	morvexenc_params P = enc_params(10);
	struct morvexenc_file_cookie * E = nullptr;
	// Both vectors get their full size before any thread starts. Each thread writes just its own
	// element and nothing is reallocated, so the results need no lock.
	std::vector<bytes> sinks(NTHREADS);
	std::vector<int> rcs(NTHREADS, -1);
	std::vector<std::thread> threads;
	std::atomic<bool> go{false};

	ASSERT_EQ(morvexenc_file_prep(pw(PASSPHRASE), PWLEN, &P, 0, 1, &E),
	    RESULT_OK);
	for (int i = 0; i < NTHREADS; i++) {
		// The index is captured by value, since the loop changes i while the threads run.
		threads.emplace_back([&, i] {
			FILE * in = cookie_reader_open(bytes(1000, 3), 100,
			    SIZE_MAX);
			FILE * out = cookie_writer_open(&sinks[i], SIZE_MAX);
			// Opening the streams comes before the wait, so that the threads reach the copy as
			// close together as possible.
			while (!go.load())
				std::this_thread::yield();
			rcs[i] = morvexenc_file_copy(E, in, out);
			fclose(in);
			// Closing inside the thread flushes the container into its sink, so the sizes can be
			// read after the join.
			fclose(out);
		});
	}
	go.store(true);
	for (std::thread & t : threads)
		t.join();
	// The cookie is released only after all the joins, as a thread might still be copying with it.
	morvexenc_file_cookie_free(E);

	int made = 0;
	for (int i = 0; i < NTHREADS; i++) {
		if (rcs[i] == RESULT_OK) {
			made++;
			EXPECT_EQ(sinks[i].size(), 1000u + 128);
		} else {
			// A losing thread must be refused before it writes anything, not stopped halfway
			// through a container.
			EXPECT_EQ(rcode(rcs[i]), RESULT_ERR_MISUSE);
			EXPECT_TRUE(sinks[i].empty());
		}
	}
	EXPECT_EQ(made, 1);
}

// A cookie given to a function of the other kind is refused without being
// read or changed: each row makes one such call on a fresh pair of cookies,
// after which both still serve their own copy and are released by their
// own free.  Before, an encryption cookie crashed the decryption's copy and
// its free wiped past the cookie's end; a decryption cookie made a
// "container" of heap addresses.
TEST(Contract, CookieOfTheOtherKindIsRefusedAndTouchesNothing)
{
	const bytes & c = container();
	const bytes pt(300, 0x42);
	struct row {
		const char * name;
		std::function<void(morvexenc_file_cookie *,
		    morvexdec_file_cookie *, FILE *, FILE *)> call;
	};
	const row rows[] = {
		{"encryption cookie to morvexdec_file_copy",
		    [](morvexenc_file_cookie * E, morvexdec_file_cookie *,
		    FILE *, FILE * out) {
			EXPECT_EQ(rcode(morvexdec_file_copy(reinterpret_cast<
			    morvexdec_file_cookie *>(E), out)),
			    RESULT_ERR_MISUSE); }},
		{"encryption cookie to morvexdec_file_cookie_free",
		    [](morvexenc_file_cookie * E, morvexdec_file_cookie *,
		    FILE *, FILE *) {
			morvexdec_file_cookie_free(reinterpret_cast<
			    morvexdec_file_cookie *>(E)); }},
		{"decryption cookie to morvexenc_file_copy",
		    [](morvexenc_file_cookie *, morvexdec_file_cookie * C,
		    FILE * plain, FILE * out) {
			EXPECT_EQ(rcode(morvexenc_file_copy(reinterpret_cast<
			    morvexenc_file_cookie *>(C), plain, out)),
			    RESULT_ERR_MISUSE); }},
		{"decryption cookie to morvexenc_file_cookie_free",
		    [](morvexenc_file_cookie *, morvexdec_file_cookie * C,
		    FILE *, FILE *) {
			morvexenc_file_cookie_free(reinterpret_cast<
			    morvexenc_file_cookie *>(C)); }},
	};

	for (const row & r : rows) {
		SCOPED_TRACE(r.name);
		morvexenc_params P = enc_params(10);
		morvexenc_params D = dec_params();
		struct morvexenc_file_cookie * E = nullptr;
		struct morvexdec_file_cookie * C = nullptr;
		bytes sink, made, back(pt.size());
		size_t backlen = 0;

		FILE * in = cookie_reader_open(c, 4096, SIZE_MAX);
		FILE * plain = cookie_reader_open(pt, 4096, SIZE_MAX);
		FILE * out = cookie_writer_open(&sink, SIZE_MAX);
		ASSERT_EQ(morvexenc_file_prep(pw(PASSPHRASE), PWLEN, &P, 0, 1,
		    &E), RESULT_OK);
		ASSERT_EQ(morvexdec_file_prep(in, pw(PASSPHRASE), PWLEN, &D, 0,
		    1, &C), RESULT_OK);
		r.call(E, C, plain, out);
		EXPECT_TRUE(sink.empty());
		EXPECT_EQ(ftell(in), 96);
		EXPECT_EQ(ftell(plain), 0);

		// Both cookies are as they were: live, unused, keys whole.
		FILE * o1 = cookie_writer_open(&made, SIZE_MAX);
		EXPECT_EQ(rcode(morvexenc_file_copy(E, plain, o1)), RESULT_OK);
		EXPECT_EQ(rcode(morvexdec_file_copy(C, out)), RESULT_OK);
		EXPECT_EQ(sink, pt);
		D = dec_params();
		EXPECT_EQ(rcode(morvexdec_buf(made.data(), made.size(),
		    back.data(), &backlen, pw(PASSPHRASE), PWLEN, &D, 0, 1)),
		    RESULT_OK);
		EXPECT_EQ(back, pt);
		morvexenc_file_cookie_free(E);
		morvexdec_file_cookie_free(C);
		for (FILE * f : {in, plain, out, o1})
			fclose(f);
	}
}

// A core that gets the mixing wrong.
void
smix_broken(uint8_t *, size_t, uint64_t, void *, void *)
{
}

// If even the portable core fails its self-test (and no other runs), the
// library warns and every derivation fails with a result code: the host
// lives on.  Run
// in a fresh process, whose choice of core this breaks for good.
TEST(ContractDeathTest, BrokenDerivationFailsCallsNotTheHost)
{
	const std::string style = GTEST_FLAG_GET(death_test_style);

	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT({
		const bytes & c = container();
		morvexenc_params P = enc_params(10);
		bytes out(c.size());

		crypto_morvex_impl broken = crypto_morvex_impl_entry(
		    CRYPTO_MORVEX_SMIX_PORTABLE);

		broken.smix = smix_broken;
		warnp_setprogname("host");
		// Only the portable core left, and that one broken.
		cpusupport_feature_set(CPUSUPPORT_X86_SSE2, 0);
		if (crypto_morvex_rechoose(CRYPTO_MORVEX_SMIX_PORTABLE,
		    broken) != CRYPTO_MORVEX_SMIX_NONE)
			exit(2);
		if (morvexenc_buf(nullptr, 0, out.data(), pw(PASSPHRASE),
		    PWLEN, &P, 0, 1) != RESULT_ERR_KDF)
			exit(3);
		P = dec_params();
		size_t outlen;
		if (morvexdec_buf(c.data(), c.size(), out.data(), &outlen, pw(PASSPHRASE), PWLEN, &P, 0, 1) !=
		    RESULT_ERR_KDF)
			exit(4);
		exit(0);
	}, testing::ExitedWithCode(0),
	    "host: Generic morvex code is broken - please report bug!\n");
	GTEST_FLAG_SET(death_test_style, style);
}

// The macros, the functions and the tool agree on every command's
// defaults.
TEST(Contract, DefaultsAreTheTools)
{
	const morvexenc_params enc_macro = MORVEXENC_PARAMS_ENC_DEFAULT;
	const morvexenc_params dec_macro = MORVEXENC_PARAMS_DEC_DEFAULT;
	morvexenc_params enc_fn, dec_fn;
	const struct {
		const char * cmd;
		const morvexenc_params & want;
	} cases[] = {{"enc", enc_macro}, {"dec", dec_macro},
	    {"info", dec_macro}};

	ASSERT_EQ(morvexenc_params_enc_default(&enc_fn), RESULT_OK);
	ASSERT_EQ(morvexenc_params_dec_default(&dec_fn), RESULT_OK);
	for (const auto & k : cases) {
		// argv needs writable strings, so these are arrays and not literals. The 8 bytes of a1
		// hold the longest command, info, with its terminator.
		char a0[] = "morvex", a1[8], a2[] = "in", a3[] = "out";
		snprintf(a1, sizeof(a1), "%s", k.cmd);
		char * argv[] = {a0, a1, a2, a3, nullptr};
		struct cmdline cl;

		// info takes no output file, so its count is 3 and the last name in argv is left out; enc
		// and dec use all 4.
		ASSERT_EQ(cmdline_parse(strcmp(k.cmd, "info") ? 4 : 3, argv,
		    &cl), 0) << k.cmd;
		// strcmp is nonzero for dec and info, which share the decryption defaults.
		const morvexenc_params & fn = strcmp(k.cmd, "enc") ? dec_fn :
		    enc_fn;
		const morvexenc_params * both[] = {&cl.params, &fn};
		for (const morvexenc_params * got : both) {
			EXPECT_EQ(got->maxmem, k.want.maxmem) << k.cmd;
			EXPECT_EQ(got->maxmemfrac, k.want.maxmemfrac) << k.cmd;
			EXPECT_EQ(got->maxtime, k.want.maxtime) << k.cmd;
			EXPECT_EQ(got->logN, 0) << k.cmd;
			EXPECT_EQ(got->r, 0u) << k.cmd;
			EXPECT_EQ(got->p, 0u) << k.cmd;
		}
	}
	// The loop shows only that the three sources agree. These literals also catch a change made to
	// all of them at once.
	EXPECT_EQ(enc_macro.maxmemfrac, 0.125);
	EXPECT_EQ(enc_macro.maxtime, 5.0);
	EXPECT_EQ(dec_macro.maxmemfrac, 0.5);
	EXPECT_EQ(dec_macro.maxtime, 300.0);
}

// Warnings received by a callback, in order, with the argument given.
struct received {
	std::vector<std::string> texts;
	int nested_rc = -1;
};

void
receive(const char * text, void * arg)
{
	received * R = static_cast<received *>(arg);

	// Copies the text, so that nothing depends on the pointer after the callback returns.
	R->texts.emplace_back(text);
	// Called from a receiver it would wait for itself.
	R->nested_rc = morvexenc_warnings(MORVEXENC_WARNINGS_QUIET, nullptr,
	    nullptr);
}

// Encrypts with explicit parameters that exceed the time limit (maxtime
// 0): the library warns and still makes the container.
int
enc_over_time_limit(void)
{
	// The limit of 0 seconds is exceeded by any work at all, so the warning does not depend on the
	// speed of the machine.
	morvexenc_params P = {0, 0.5, 0.0, 10, 1, 1};
	bytes out(128);

	return (morvexenc_buf(nullptr, 0, out.data(), pw(PASSPHRASE), PWLEN,
	    &P, 0, 0));
}

TEST(Contract, WarningsPrintedDroppedOrReceived)
{
	const std::string warning =
	    "Warning: Explicit parameters might exceed time limit";
	received R;
	std::string err;

	// Fixes the prefix of printed warnings, which the exact comparison below includes.
	warnp_setprogname("host");
	ASSERT_EQ(capture_stderr_begin(), 0);
	EXPECT_EQ(rcode(enc_over_time_limit()), RESULT_OK);
	err = capture_stderr_end();
	EXPECT_EQ(err, "host: " + warning + "\n");

	ASSERT_EQ(morvexenc_warnings(MORVEXENC_WARNINGS_QUIET, nullptr,
	    nullptr), RESULT_OK);
	ASSERT_EQ(capture_stderr_begin(), 0);
	EXPECT_EQ(rcode(enc_over_time_limit()), RESULT_OK);
	err = capture_stderr_end();
	EXPECT_EQ(err, "");

	ASSERT_EQ(morvexenc_warnings(MORVEXENC_WARNINGS_CALLBACK, receive, &R),
	    RESULT_OK);
	ASSERT_EQ(capture_stderr_begin(), 0);
	EXPECT_EQ(rcode(enc_over_time_limit()), RESULT_OK);
	err = capture_stderr_end();
	// The library was given the address of R, a local variable, so the callback must be replaced
	// before this test returns.
	ASSERT_EQ(morvexenc_warnings(MORVEXENC_WARNINGS_PRINT, nullptr,
	    nullptr), RESULT_OK);
	EXPECT_EQ(err, "");
	// Exactly one text, without the program name and newline that the printed form carries.
	EXPECT_EQ(R.texts, std::vector<std::string>{warning});
	EXPECT_EQ(rcode(R.nested_rc), RESULT_ERR_MISUSE);

	// The parameter display is asked for, not a warning: quiet keeps it.
	ASSERT_EQ(morvexenc_warnings(MORVEXENC_WARNINGS_QUIET, nullptr,
	    nullptr), RESULT_OK);
	morvexenc_params P = enc_params(10);
	bytes out(128);
	ASSERT_EQ(capture_stderr_begin(), 0);
	EXPECT_EQ(rcode(morvexenc_buf(nullptr, 0, out.data(), pw(PASSPHRASE),
	    PWLEN, &P, 1, 1)), RESULT_OK);
	err = capture_stderr_end();
	ASSERT_EQ(morvexenc_warnings(MORVEXENC_WARNINGS_PRINT, nullptr,
	    nullptr), RESULT_OK);
	// rfind with position 0 can match only at the start, so this tests a prefix and leaves open
	// what follows. N is 2^10 = 1024 from the logN of 10.
	EXPECT_EQ(err.rfind("Parameters used: N = 1024; r = 1; p = 1;\n", 0),
	    0u) << err;
}

}
