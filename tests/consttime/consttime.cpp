// The constant-time check, run under valgrind's memcheck by
// tests/consttime.sh.  Secrets (AES keys, HMAC keys, passphrases, derived
// keys, and the data they protect) are marked undefined with
// VALGRIND_MAKE_MEM_UNDEFINED, so that memcheck reports every branch, load
// or store address and system-call argument that depends on them.  What
// leaves by design is marked defined where it leaves: a container or
// plaintext as it reaches the caller's buffer or fwrite, a comparison's
// verdict as crypto_verify_bytes returns.  Each run checks one
// implementation, forced through its dispatcher's choice seams, and
// compares what it computed with the portable code on the same, unmarked
// inputs, so that a run that did not do its work fails as well.
//
//   morvex_consttime list	the runs this processor can do, one a line
//   morvex_consttime RUN	one of them: 0 if every result agreed, 1 if
//				not (memcheck's own verdict is its exit status)
//   morvex_consttime plant	the AES run of an entry whose key expansion
//				also reads a table at a key byte, which
//				memcheck must report

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <valgrind/memcheck.h>
#include <valgrind/valgrind.h>

#include "include/morvex/morvexenc.h"
#include "lib-platform/crypto/crypto_morvex.h"
#include "lib-platform/crypto/crypto_morvex_choice.h"
#include "lib-platform/crypto/crypto_morvex_internal.h"
#include "libhollin/alg/sha256.h"
#include "libhollin/cpusupport/cpusupport.h"
#include "libhollin/crypto/crypto_aes.h"
#include "libhollin/crypto/crypto_aesctr.h"
#include "libhollin/crypto/crypto_verify_bytes.h"
#include "libhollin/util/readpass.h"

// A comparison's verdict is public by design (a wrong passphrase or a
// damaged container is reported), so the wrapper that memcheck puts around
// crypto_verify_bytes marks the result defined as it returns; the
// comparison itself runs on the secret bytes and is checked like any other
// code.  Wrapping the one function keeps the library free of valgrind.
// The wrapper names the function's mangled name: if its signature
// changes, the verdicts stay secret and the runs that compare fail.
extern "C" uint8_t
I_WRAP_SONAME_FNNAME_ZU(NONE, _Z19crypto_verify_bytesPKhS0_m)(
    const uint8_t * buf0, const uint8_t * buf1, size_t len)
{
	OrigFn fn;
	unsigned long r;
	uint8_t verdict;

	VALGRIND_GET_ORIG_FN(fn);
	CALL_FN_W_WWW(r, fn, buf0, buf1, len);
	verdict = static_cast<uint8_t>(r);
	(void)VALGRIND_MAKE_MEM_DEFINED(&verdict, sizeof(verdict));
	return (verdict);
}

// What a stream operation writes leaves the library by design (the
// container, or the plaintext the caller asked for), so the wrapper that
// memcheck puts around libc's fwrite marks it defined as it is written.
extern "C" size_t
I_WRAP_SONAME_FNNAME_ZU(libcZdsoZd6, fwrite)(const void * p, size_t size,
    size_t n, FILE * f)
{
	OrigFn fn;
	unsigned long r;

	VALGRIND_GET_ORIG_FN(fn);
	(void)VALGRIND_MAKE_MEM_DEFINED(p, size * n);
	CALL_FN_W_WWWW(r, fn, p, size, n, f);
	return (r);
}

namespace {

int failures;

void
fail(const std::string & what)
{

	fprintf(stderr, "consttime: FAIL: %s\n", what.c_str());
	failures++;
}

// secret(p, len): from here on memcheck follows the len bytes at p.
void
secret(const void * p, size_t len)
{

	(void)VALGRIND_MAKE_MEM_UNDEFINED(p, len);
}

// published(p, len): the len bytes at p leave by design.
void
published(const void * p, size_t len)
{

	(void)VALGRIND_MAKE_MEM_DEFINED(p, len);
}

using bytes = std::vector<uint8_t>;

bytes
pattern(size_t n, uint8_t salt)
{
	bytes b(n);

	for (size_t i = 0; i < n; i++)
		b[i] = static_cast<uint8_t>(i * 167 + salt * 29 + (i >> 8));
	return (b);
}

// The name of AES entry impl, as its dispatcher's table gives it.
std::string
aes_name(int impl)
{

	return (crypto_aes_impl_entry(impl).name);
}

// Whether memcheck still follows some of b as secret (always true when
// not under memcheck).
bool
still_secret(const bytes & b)
{
	bytes vbits(b.size());

	if (!RUNNING_ON_VALGRIND)
		return (true);
	if (VALGRIND_GET_VBITS(b.data(), vbits.data(), b.size()) != 1)
		return (false);
	for (uint8_t v : vbits)
		if (v != 0)
			return (true);
	return (false);
}

// Checks that got, computed from secrets (unless from_secret is false),
// is still followed as secret, so that the secrets did reach the code, then
// publishes it and checks it against want.
void
expect_same(const bytes & want, bytes & got, const std::string & what,
    bool from_secret = true)
{

	if (from_secret && !still_secret(got))
		fail(what + ": the result is not secret");
	published(got.data(), got.size());
	if (got != want)
		fail(what);
}

// ---------------------------------------------------------------------------
// AES: key expansion, single blocks, counter mode in one piece and in
// pieces, and the combined counter-mode and HMAC calls, with each key
// length, against the portable implementation.

// Counter-mode lengths: every one up to several hundred bytes (partial
// blocks at either end, the eight-block loop and its tail), then longer.
std::vector<size_t>
ctr_lengths(void)
{
	std::vector<size_t> v;

	for (size_t n = 1; n <= 300; n++)
		v.push_back(n);
	for (size_t n : {511, 512, 513, 1024 + 7, 4096})
		v.push_back(n);
	return (v);
}

// Piece lengths for a stream fed in parts: each leaves the keystream at
// another offset within its block.
constexpr size_t PIECES[] = {1, 15, 16, 17, 3, 64, 129, 31, 200};

constexpr uint64_t NONCE = 0x0123456789abcdefULL;

using expand_fn = struct crypto_aes_key * (*)(int, const uint8_t *, size_t);

// The stream of bytes in, fed to stream in the pieces above.
void
stream_pieces(struct crypto_aesctr * stream, const bytes & in, bytes & out)
{
	size_t pos = 0;

	for (size_t i = 0; pos < in.size(); i++) {
		size_t n = PIECES[i % std::size(PIECES)];

		n = (n < in.size() - pos) ? n : in.size() - pos;
		crypto_aesctr_stream(stream, &in[pos], &out[pos], n);
		pos += n;
	}
}

// The combined call by path on a copy of in, with an HMAC of key hkey;
// writes the data and the MAC to out.
int
combined(int path, const struct crypto_aes_key * key, const bytes & hkey,
    const bytes & in, int enc, bytes & out)
{
	libhollin_HMAC_SHA256_CTX h;
	struct crypto_aesctr * stream;
	int rc;

	out = in;
	out.resize(in.size() + 32);
	if ((stream = crypto_aesctr_init(key, NONCE)) == nullptr) {
		fail("cannot allocate a stream");
		return (-1);
	}
	libhollin_HMAC_SHA256_Init(&h, hkey.data(), hkey.size());
	// A lead of 5 bytes, so that the one-pass loop starts within a block
	// of the hash.
	crypto_aesctr_stream_hmac_by(CRYPTO_AESCTR_HMAC_APART, stream, &h,
	    out.data(), 5, enc);
	rc = crypto_aesctr_stream_hmac_by(path, stream, &h, &out[5],
	    in.size() - 5, enc);
	libhollin_HMAC_SHA256_Final(&out[in.size()], &h);
	crypto_aesctr_free(stream);
	return (rc);
}

void
check_aes_keylen(int impl, expand_fn expand, size_t keylen)
{
	const std::string name = aes_name(impl) + " AES-" + std::to_string(8 * keylen);
	bytes key = pattern(keylen, 1), hkey = pattern(32, 2);
	bytes big = pattern(4096, 3);
	struct crypto_aes_key * ref, * k;

	if ((ref = crypto_aes_key_expand_with(CRYPTO_AES_IMPL_PORTABLE,
	    key.data(), keylen)) == nullptr)
		return (fail("cannot allocate a key"));
	secret(key.data(), key.size());
	k = expand(impl, key.data(), keylen);
	if (k == nullptr) {
		crypto_aes_key_free(ref);
		return (fail("cannot allocate a key"));
	}

	// Single blocks, in place too.
	for (size_t i = 0; i < 4; i++) {
		bytes in = pattern(16, static_cast<uint8_t>(10 + i));
		bytes want(16), got(16), inplace;

		crypto_aes_encrypt_block(in.data(), want.data(), ref);
		secret(in.data(), in.size());
		inplace = in;
		crypto_aes_encrypt_block(in.data(), got.data(), k);
		crypto_aes_encrypt_block(inplace.data(), inplace.data(), k);
		expect_same(want, got, name + " single block");
		expect_same(want, inplace, name + " single block in place");
	}

	// Counter mode in one piece, each length.
	for (size_t n : ctr_lengths()) {
		bytes in(big.begin(), big.begin() + n), want(n), got(n);

		crypto_aesctr_buf(ref, NONCE, in.data(), want.data(), n);
		secret(in.data(), in.size());
		crypto_aesctr_buf(k, NONCE, in.data(), got.data(), n);
		expect_same(want, got, name + " counter mode, " +
		    std::to_string(n) + " bytes");
	}

	// A stream in pieces, and the combined calls both ways by every path
	// offered here.
	{
		bytes in = big, want(big.size()), got(big.size());
		struct crypto_aesctr * s;

		crypto_aesctr_buf(ref, NONCE, in.data(), want.data(),
		    in.size());
		secret(in.data(), in.size());
		if ((s = crypto_aesctr_init(k, NONCE)) == nullptr)
			fail("cannot allocate a stream");
		else {
			stream_pieces(s, in, got);
			crypto_aesctr_free(s);
			expect_same(want, got, name + " stream in pieces");
		}
	}
	for (int enc = 0; enc < 2; enc++) {
		bytes in(big.begin(), big.begin() + 1000), want, got;

		combined(CRYPTO_AESCTR_HMAC_APART, ref, hkey, in, enc, want);
		secret(in.data(), in.size());
		secret(hkey.data(), hkey.size());
		for (int path : {CRYPTO_AESCTR_HMAC_APART,
		    CRYPTO_AESCTR_HMAC_ONEPASS}) {
			if (combined(path, k, hkey, in, enc, got) != 0) {
				// Not offered here: say so where the entry
				// has one.
				if (crypto_aes_impl_entry(impl).onepass_enc !=
				    nullptr)
					printf("consttime: not checked: the "
					    "one-pass loop of %s (its "
					    "compression does not run "
					    "here)\n", name.c_str());
				continue;
			}
			expect_same(want, got, name + " combined call, path " +
			    std::to_string(path) + (enc ? ", enc" : ", dec"));
		}
		published(hkey.data(), hkey.size());
	}

	crypto_aes_key_free(k);
	crypto_aes_key_free(ref);
}

struct crypto_aes_key *
expand_with(int impl, const uint8_t * key, size_t len)
{

	return (crypto_aes_key_expand_with(impl, key, len));
}

void
check_aes(int impl, expand_fn expand)
{

	for (size_t keylen : {16, 32})
		check_aes_keylen(impl, expand, keylen);
}

// The planted fault: a key expansion that also reads a table at a key
// byte, as table-driven AES does, while its results stay right.
volatile uint8_t planted_sink;

struct crypto_aes_key *
expand_planted(int impl, const uint8_t * key, size_t len)
{
	static const bytes table = pattern(256, 4);

	planted_sink = planted_sink ^ table[key[len - 1]];
	return (crypto_aes_key_expand_with(impl, key, len));
}

// ---------------------------------------------------------------------------
// SHA-256, HMAC-SHA256 and PBKDF2 with compression impl, against the
// portable compression.

void
check_sha(int impl)
{
	const std::string name = SHA256_impl_name(impl);
	bytes msg = pattern(1000, 5);

	// Hashes of lengths about the block and padding boundaries.
	for (size_t n : {0, 1, 55, 56, 63, 64, 65, 119, 128, 1000}) {
		bytes in(msg.begin(), msg.begin() + n), want(32), got(32);

		SHA256_Buf_with(SHA256_IMPL_PORTABLE, in.data(), n,
		    want.data());
		secret(in.data(), in.size());
		SHA256_Buf_with(impl, in.data(), n, got.data());
		expect_same(want, got, name + " SHA-256, " +
		    std::to_string(n) + " bytes", n != 0);
	}

	// HMAC with keys shorter than, as long as and longer than a block
	// (hashed first), in one call and in pieces.
	for (size_t klen : {1, 32, 64, 65, 131}) {
		bytes key = pattern(klen, 6), in(msg.begin(),
		    msg.begin() + 300), want(32), got(32), got2(32);
		libhollin_HMAC_SHA256_CTX h;

		HMAC_SHA256_Buf_with(SHA256_IMPL_PORTABLE, key.data(), klen,
		    in.data(), in.size(), want.data());
		secret(key.data(), key.size());
		secret(in.data(), in.size());
		HMAC_SHA256_Buf_with(impl, key.data(), klen, in.data(),
		    in.size(), got.data());
		HMAC_SHA256_Init_with(impl, &h, key.data(), klen);
		HMAC_SHA256_Update_with(impl, &h, in.data(), 7);
		HMAC_SHA256_Update_with(impl, &h, &in[7], 150);
		HMAC_SHA256_Update_with(impl, &h, &in[157], in.size() - 157);
		HMAC_SHA256_Final_with(impl, got2.data(), &h);
		expect_same(want, got, name + " HMAC, key of " +
		    std::to_string(klen) + " bytes");
		expect_same(want, got2, name + " HMAC in pieces, key of " +
		    std::to_string(klen) + " bytes");
	}

	// PBKDF2: several iterations, an output that ends inside a block.
	for (size_t plen : {0, 8, 64, 100}) {
		bytes pw = pattern(plen, 7), salt = pattern(32, 8),
		    want(80), got(80);

		PBKDF2_SHA256_with(SHA256_IMPL_PORTABLE, pw.data(), plen,
		    salt.data(), salt.size(), 3, want.data(), want.size());
		secret(pw.data(), pw.size());
		PBKDF2_SHA256_with(impl, pw.data(), plen, salt.data(),
		    salt.size(), 3, got.data(), got.size());
		expect_same(want, got, name + " PBKDF2, passphrase of " +
		    std::to_string(plen) + " bytes", plen != 0);
	}
}

// ---------------------------------------------------------------------------
// The key derivation with mixing core impl, one lane at a time and with
// the lanes on threads, against the portable core.  Its table index is
// read from the secret state by design (the suppression file says so).

constexpr uint64_t KDF_N = 1024;
constexpr uint32_t KDF_R = 2;
constexpr uint32_t KDF_P = 2;

void
check_kdf(int impl)
{
	const std::string name = crypto_morvex_impl_name(impl);
	bytes pw = pattern(20, 9), salt = pattern(32, 10), want(64);

	if (_crypto_morvex(pw.data(), pw.size(), salt.data(), salt.size(),
	    KDF_N, KDF_R, KDF_P, want.data(), want.size(),
	    crypto_morvex_impl_entry(CRYPTO_MORVEX_SMIX_PORTABLE).smix) != 0)
		return (fail("the portable derivation failed"));
	secret(pw.data(), pw.size());
	for (size_t memlimit : {static_cast<size_t>(0),
	    static_cast<size_t>(64) << 20}) {
		bytes got(64);

		if (crypto_morvex_with(impl, pw.data(), pw.size(), salt.data(),
		    salt.size(), KDF_N, KDF_R, KDF_P, got.data(), got.size(),
		    memlimit) != 0) {
			fail(name + " derivation failed: " + strerror(errno));
			continue;
		}
		expect_same(want, got, name + " derivation, memory limit " +
		    std::to_string(memlimit));
	}
}

// ---------------------------------------------------------------------------
// Comparisons: crypto_verify_bytes, and the passphrase against its
// confirmation as readpass reads them, every entry secret.

void
check_verify(void)
{
	bytes a = pattern(300, 11);

	for (size_t n : {0, 1, 16, 32, 300}) {
		for (size_t at = 0; at <= n; at++) {
			bytes x(a.begin(), a.begin() + n), y = x;
			uint8_t d;
			int same;

			// at == n: equal; else y differs at byte at.
			if (at < n)
				y[at] ^= static_cast<uint8_t>(1 << (at % 8));
			secret(x.data(), x.size());
			secret(y.data(), y.size());
			d = crypto_verify_bytes(x.data(), y.data(), n);
			if ((d == 0) != (at == n))
				fail("crypto_verify_bytes, " +
				    std::to_string(n) + " bytes, differing at " +
				    std::to_string(at));

			same = (libhollin_readpass_differ(
			    reinterpret_cast<const char *>(x.data()), n,
			    reinterpret_cast<const char *>(y.data()), n) == 0);
			published(&same, sizeof(same));
			if (same != (at == n))
				fail("readpass entries, " + std::to_string(n) +
				    " bytes, differing at " +
				    std::to_string(at));
		}
	}

	// Entries of unequal lengths differ whatever their bytes.
	{
		bytes x(a.begin(), a.begin() + 10);
		int same;

		secret(x.data(), x.size());
		same = (libhollin_readpass_differ(
		    reinterpret_cast<const char *>(x.data()), 10,
		    reinterpret_cast<const char *>(x.data()), 9) == 0);
		published(&same, sizeof(same));
		if (same)
			fail("readpass entries of 10 and 9 bytes agree");
	}
}

// ---------------------------------------------------------------------------
// A whole container through the public interface: encryption, then
// decryption with the right passphrase, a wrong one and a damaged trailer,
// with the AES implementation, compression and mixing core forced.

// force(want, nimpl, first, entry, rechoose): makes a dispatcher choose
// entry want through its seam, rechoose(i, stand_in), and returns the new
// choice.  Its decision weighs the entries from first on that run (the
// AES and SHA-256 ones take the first hardware entry that passes, the
// mixing cores race all that pass), so the one rival of want among them
// stands in as an entry that never runs; with no rival, want stands in for
// itself.  Two rivals cannot both be set aside by one stand-in: -1.
template <class E>
int
force(int want, int nimpl, int first, const E & (* entry)(int),
    int (* rechoose)(int, const E &))
{
	int rival = -1;
	E off;

	for (int i = first; i < nimpl; i++) {
		if ((i == want) || !entry(i).runs())
			continue;
		if (rival != -1)
			return (-1);
		rival = i;
	}
	if (rival == -1)
		return (rechoose(want, entry(want)));
	off = entry(rival);
	off.runs = cpusupport_never;
	return (rechoose(rival, off));
}

// Forces the choices; 0 if each took.
int
force_choices(int aes, int sha, int core)
{

	return ((force(aes, CRYPTO_AES_NIMPL, 1, crypto_aes_impl_entry,
	    crypto_aes_rechoose) != aes) ||
	    (crypto_aes_impl_chosen() != aes) ||
	    (force(sha, SHA256_NIMPL, 1, SHA256_impl_entry,
	    SHA256_rechoose) != sha) || (SHA256_impl_chosen() != sha) ||
	    (force(core, CRYPTO_MORVEX_NSMIX, 0, crypto_morvex_impl_entry,
	    crypto_morvex_rechoose) != core) ||
	    (crypto_morvex_impl_chosen() != core));
}

// The contents of f, from its start.
bytes
contents(FILE * f)
{
	bytes b;
	int c;

	rewind(f);
	while ((c = getc(f)) != EOF)
		b.push_back(static_cast<uint8_t>(c));
	return (b);
}

// The same round through streams (the reader thread, the body loops of
// files, several chunks of them): the plaintext comes from a file, so only
// the passphrase (pw, marked) is secret here.
void
check_container_streams(const std::string & name, const bytes & pw)
{
	struct morvexenc_params P = {0, 0.5, 1000.0, 10, 1, 2};
	const bytes plain = pattern(150000 + 7, 14);
	FILE * in = tmpfile(), * ct = tmpfile(), * out = tmpfile();
	int rc;

	if ((in == nullptr) || (ct == nullptr) || (out == nullptr) ||
	    (fwrite(plain.data(), 1, plain.size(), in) != plain.size()) ||
	    (fflush(in) != 0))
		fail("cannot write the temporary files");
	else {
		rewind(in);
		if ((rc = morvexenc_file(in, ct, pw.data(), pw.size(), &P, 0,
		    1)) != MORVEXENC_RESULT_OK)
			fail(name + " stream encryption: " +
			    morvexenc_strerror(rc));
		fflush(ct);
		rewind(ct);
		P.logN = 0;
		P.r = P.p = 0;
		if ((rc = morvexdec_file(ct, out, pw.data(), pw.size(), &P, 0,
		    1)) != MORVEXENC_RESULT_OK)
			fail(name + " stream decryption: " +
			    morvexenc_strerror(rc));
		fflush(out);
		if (contents(out) != plain)
			fail(name + ": stream decryption's plaintext");
	}
	for (FILE * f : {in, ct, out})
		if (f != nullptr)
			fclose(f);
}

void
check_container(int aes, int sha, int core)
{
	const std::string name = "container (" + aes_name(aes) + ", " +
	    SHA256_impl_name(sha) + ", " + crypto_morvex_impl_name(core) +
	    ")";
	// Small derivation parameters: seconds under memcheck.
	struct morvexenc_params P = {0, 0.5, 1000.0, 10, 1, 2};
	bytes pw = pattern(16, 12), wrong = pw;
	bytes pt = pattern(1000 + 9, 13), ct(pt.size() + 128);
	bytes out(pt.size()), plain = pt;
	size_t outlen = 0;
	int rc;

	morvexenc_warnings(MORVEXENC_WARNINGS_QUIET, nullptr, nullptr);
	if (force_choices(aes, sha, core))
		return (fail(name + ": the choices did not take"));
	wrong[15] ^= 1;

	secret(pw.data(), pw.size());
	secret(wrong.data(), wrong.size());
	secret(pt.data(), pt.size());
	if ((rc = morvexenc_buf(pt.data(), pt.size(), ct.data(), pw.data(),
	    pw.size(), &P, 0, 1)) != MORVEXENC_RESULT_OK)
		return (fail(name + " encryption: " + morvexenc_strerror(rc)));
	// The container is what the caller writes out.
	published(ct.data(), ct.size());

	P.logN = 0;
	P.r = P.p = 0;
	rc = morvexdec_buf(ct.data(), ct.size(), out.data(), &outlen,
	    pw.data(), pw.size(), &P, 0, 1);
	if (rc != MORVEXENC_RESULT_OK)
		return (fail(name + " decryption: " + morvexenc_strerror(rc)));
	if (outlen != pt.size())
		fail(name + ": decrypted length");
	expect_same(plain, out, name + ": decrypted plaintext");

	P.logN = 0;
	P.r = P.p = 0;
	if ((rc = morvexdec_buf(ct.data(), ct.size(), out.data(), &outlen,
	    wrong.data(), wrong.size(), &P, 0, 1)) !=
	    MORVEXENC_RESULT_ERR_PASSPHRASE)
		fail(name + " wrong passphrase: " + morvexenc_strerror(rc));

	ct.back() ^= 1;
	P.logN = 0;
	P.r = P.p = 0;
	if ((rc = morvexdec_buf(ct.data(), ct.size(), out.data(), &outlen,
	    pw.data(), pw.size(), &P, 0, 1)) !=
	    MORVEXENC_RESULT_ERR_INVALID)
		fail(name + " damaged trailer: " + morvexenc_strerror(rc));

	check_container_streams(name, pw);
}

// ---------------------------------------------------------------------------
// The runs, by name.

struct run {
	std::string name;
	void (* go)(int, int, int);
	int a, b, c;
};

std::vector<run>
runs(void)
{
	std::vector<run> v;

	for (int i = 0; i < CRYPTO_AES_NIMPL; i++)
		if (crypto_aes_impl_runs(i))
			v.push_back({"aes:" + aes_name(i),
			    [](int impl, int, int) {
				check_aes(impl, expand_with);
			    }, i, 0, 0});
	for (int i = 0; i < SHA256_NIMPL; i++)
		if (SHA256_impl_runs(i))
			v.push_back({std::string("sha256:") +
			    SHA256_impl_name(i), [](int impl, int, int) {
				check_sha(impl);
			    }, i, 0, 0});
	for (int i = 0; i < CRYPTO_MORVEX_NSMIX; i++)
		if (crypto_morvex_impl_runs(i))
			v.push_back({std::string("kdf:") +
			    crypto_morvex_impl_name(i), [](int impl, int, int) {
				check_kdf(impl);
			    }, i, 0, 0});
	v.push_back({"compare", [](int, int, int) { check_verify(); },
	    0, 0, 0});
	for (int a = 0; a < CRYPTO_AES_NIMPL; a++)
		for (int s = 0; s < SHA256_NIMPL; s++)
			for (int c = 0; c < CRYPTO_MORVEX_NSMIX; c++)
				if (crypto_aes_impl_runs(a) &&
				    SHA256_impl_runs(s) &&
				    crypto_morvex_impl_runs(c))
					v.push_back({std::string(
					    "container:") +
					    aes_name(a) + "," +
					    SHA256_impl_name(s) + "," +
					    crypto_morvex_impl_name(c),
					    check_container, a, s, c});
	return (v);
}

}

int
main(int argc, char * argv[])
{
	const std::vector<run> all = runs();

	if (argc != 2) {
		fprintf(stderr, "usage: morvex_consttime list | RUN | plant\n");
		return (2);
	}
	if (strcmp(argv[1], "list") == 0) {
		for (const run & r : all)
			printf("%s\n", r.name.c_str());
		return (0);
	}
	if (strcmp(argv[1], "plant") == 0) {
		// The hardware entry where it runs, which has no lookup of its
		// own to report; else the portable one.
		int impl = crypto_aes_impl_runs(CRYPTO_AES_IMPL_HARDWARE) ?
		    CRYPTO_AES_IMPL_HARDWARE : CRYPTO_AES_IMPL_PORTABLE;

		check_aes(impl, expand_planted);
		return (failures ? 1 : 0);
	}
	for (const run & r : all) {
		if (r.name != argv[1])
			continue;
		r.go(r.a, r.b, r.c);
		return (failures ? 1 : 0);
	}
	fprintf(stderr, "consttime: no run %s on this processor\n", argv[1]);
	return (2);
}
