#include "lib/morvexenc/morvexenc.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "lib-platform/crypto/crypto_morvex.h"
#include "lib-platform/util/memlimit.h"
#include "lib/morvexenc/morvexenc_cpuperf.h"
#include "lib/morvexenc/morvexenc_reader.h"
#include "libhollin/alg/sha256.h"
#include "libhollin/crypto/crypto_aes.h"
#include "libhollin/crypto/crypto_aesctr.h"
#include "libhollin/crypto/crypto_entropy.h"
#include "libhollin/crypto/crypto_verify_bytes.h"
#include "libhollin/util/hooks.h"
#include "libhollin/util/humansize.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/sysendian.h"
#include "libhollin/util/warnp.h"

using namespace morvexenc_internal;

namespace {

// Container layout.
constexpr size_t HEADER_LEN = 96;
constexpr size_t TRAILER_LEN = 32;
constexpr size_t DK_LEN = 64;
constexpr size_t SALT_LEN = 32;
constexpr size_t KEY_LEN = 32;		// each half of dk
constexpr size_t OFF_VERSION = 6;
constexpr size_t OFF_LOGN = 7;
constexpr size_t OFF_R = 8;
constexpr size_t OFF_P = 12;
constexpr size_t OFF_SALT = 16;
constexpr size_t OFF_CHECKSUM = 48;
constexpr size_t CHECKSUM_LEN = 16;
constexpr size_t OFF_MAC = 64;
constexpr size_t MAC_LEN = 32;
constexpr uint8_t MAGIC[6] = {'m', 'o', 'r', 'v', 'e', 'x'};
constexpr size_t MAGIC_VERSION_LEN = sizeof(MAGIC) + 1;

static_assert(OFF_VERSION == sizeof(MAGIC));
static_assert(OFF_SALT + SALT_LEN == OFF_CHECKSUM);
static_assert(OFF_CHECKSUM + CHECKSUM_LEN == OFF_MAC);
static_assert(OFF_MAC + MAC_LEN == HEADER_LEN);
static_assert(2 * KEY_LEN == DK_LEN);
static_assert(sizeof(morvexdec_file_cookie::header) == HEADER_LEN);
static_assert(sizeof(morvexdec_file_cookie::dk) == DK_LEN);

// Streaming: whole 64 KiB chunks, plus the trailer's worth of carry when
// decrypting.
constexpr size_t CHUNK_LEN = 65536;
constexpr size_t DECBUF_LEN = CHUNK_LEN + TRAILER_LEN;
static_assert(DECBUF_LEN <= BODY_READER_CAP && TRAILER_LEN <= BODY_READER_KEEP);

// Parameter rules.
constexpr uint32_t RP_MAX = 1073741823;	// r * p must stay below 2^30
constexpr double OPSLIMIT_MIN = 32768;	// never choose less work than 2^15
constexpr uint32_t AUTO_R = 8;
// The derivation's scratch XY is 256 * r + 64 bytes: two blocks and this.
constexpr uint64_t XY_EXTRA = 64;

// The body cipher of one operation: expanded key and CTR stream, released
// together (stream first) at the latest when the operation returns.
struct body_cipher {
	struct crypto_aes_key * key = nullptr;
	struct crypto_aesctr * ctr = nullptr;

	body_cipher() = default;
	body_cipher(const body_cipher &) = delete;
	body_cipher & operator=(const body_cipher &) = delete;
	~body_cipher() { release(); }

	void
	release()
	{
		crypto_aesctr_free(ctr);
		ctr = nullptr;
		crypto_aes_key_free(key);
		key = nullptr;
	}
};

// Keys c with the first half of dk and nonce 0.
int
cipher_start(body_cipher & c, const uint8_t dk[64])
{

	if ((c.key = crypto_aes_key_expand(dk, KEY_LEN)) == nullptr)
		return (RESULT_ERR_CIPHER);
	if ((c.ctr = crypto_aesctr_init(c.key, 0)) == nullptr) {
		c.release();
		return (RESULT_ERR_NOMEM);
	}
	return (RESULT_OK);
}

const uint8_t *
key_hmac(const uint8_t dk[64])
{

	return (dk + KEY_LEN);
}

// Writes the first 16 bytes of the SHA-256 of header bytes 0 to 47.
void
header_checksum(const uint8_t header[96], uint8_t checksum[16])
{
	uint8_t digest[32];

	libhollin_SHA256_Buf(header, OFF_CHECKSUM, digest);
	memcpy(checksum, digest, CHECKSUM_LEN);
}

// The smallest logN in 1 to 62 whose N exceeds maxN / 2, else 63: N then
// never exceeds maxN (for maxN >= 2) nor falls below half of it.
int
logn_for(double maxN)
{

	for (int logN = 1; logN < 63; logN++) {
		if (std::ldexp(1.0, logN) > maxN / 2)
			return (logN);
	}
	return (63);
}

// How many blocks of 128 * r bytes memlimit holds for V and B together,
// once XY has its share: N + p must not exceed it.  memlimit is at least
// 1048576 and r is 8 here, so this is more than a thousand.
uint64_t
mem_blocks(size_t memlimit, uint32_t r)
{

	return ((static_cast<uint64_t>(memlimit) - XY_EXTRA) / (128 * r) - 2);
}

// Writes 2^logN in decimal to buf: a header may hold a logN far beyond
// what 64 bits can show, and the display must still tell the truth.
void
pow2_decimal(int logN, char buf[80])
{
	uint8_t digits[80] = {1};	// least significant first
	size_t ndigits = 1;

	assert((logN >= 0) && (logN <= 255));
	for (int i = 0; i < logN; i++) {
		unsigned carry = 0;
		for (size_t j = 0; j < ndigits; j++) {
			unsigned d = digits[j] * 2u + carry;
			digits[j] = static_cast<uint8_t>(d % 10);
			carry = d / 10;
		}
		if (carry != 0)
			digits[ndigits++] = static_cast<uint8_t>(carry);
	}
	for (size_t j = 0; j < ndigits; j++)
		buf[j] = static_cast<char>('0' + digits[ndigits - 1 - j]);
	buf[ndigits] = '\0';
}

}

namespace morvexenc_internal {

uint64_t
mem_minimum(int logN, uint32_t r, uint32_t p)
{
	uint64_t blocks, total;

	assert(logN >= 0);
	// No derivation runs with r = 0, so it needs nothing.
	if (r == 0)
		return (0);
	if (logN > 63)
		return (UINT64_MAX);

	// V and B are r-sized blocks of 128 bytes; XY is two and a bit.  Any
	// step that overflows saturates: "at least" the largest size is still
	// true, and a limit test against it still fails.
	blocks = (static_cast<uint64_t>(1) << logN);
	if (__builtin_add_overflow(blocks, p, &blocks) ||
	    __builtin_add_overflow(blocks, 2, &blocks) ||
	    __builtin_mul_overflow(blocks, static_cast<uint64_t>(r), &total) ||
	    __builtin_mul_overflow(total, 128, &total) ||
	    __builtin_add_overflow(total, XY_EXTRA, &total))
		return (UINT64_MAX);
	return (total);
}

void
display_params(int logN, uint32_t r, uint32_t p, size_t memlimit,
    double opps, double maxtime)
{
	char Ntext[80];
	double expected_seconds = 0;
	char * memavail;
	char * memmin;

	pow2_decimal(logN, Ntext);
	if (opps > 0)
		expected_seconds = 4.0 * std::ldexp(1.0, logN) * r * p / opps;
	memavail = humansize(memlimit);
	memmin = humansize(mem_minimum(logN, r, p));

	fprintf(stderr, "Parameters used: N = %s; r = %u; p = %u;\n",
	    Ntext, r, p);
	fprintf(stderr,
	    "    Decrypting this file requires at least %s bytes of memory",
	    (memmin != nullptr) ? memmin : "(unknown)");
	if (memlimit != 0)
		fprintf(stderr, " (%s available)",
		    (memavail != nullptr) ? memavail : "(unknown)");
	if (opps > 0)
		fprintf(stderr, ",\n    and will take approximately %.1f "
		    "seconds (limit: %.1f seconds)", expected_seconds, maxtime);
	fprintf(stderr, ".\n");

	free(memavail);
	free(memmin);
}

void
pickparams_fit(size_t memlimit, double opps, double maxtime, int * logN,
    uint32_t * r, uint32_t * p)
{
	double opslimit = opps * maxtime;
	uint64_t blocks = mem_blocks(memlimit, AUTO_R);
	double maxN;
	double maxrp;
	uint64_t N;

	assert(memlimit >= 1048576);
	// Written so that a limit that is not a number also gets the floor.
	if (!(opslimit >= OPSLIMIT_MIN))
		opslimit = OPSLIMIT_MIN;

	// The table leaves room for at least one block of B.
	maxN = static_cast<double>(blocks - 1);
	*r = AUTO_R;
	if (opslimit < static_cast<double>(memlimit) / 32) {
		// Time binds: with p = 1 each core operation costs 32 bytes.
		*p = 1;
		*logN = logn_for(std::min(opslimit / (4 * AUTO_R), maxN));
	} else {
		// Memory binds; spend the remaining time on p, as far as the
		// memory the table leaves allows.
		*logN = logn_for(maxN);
		N = static_cast<uint64_t>(1) << *logN;
		maxrp = (opslimit / 4) / static_cast<double>(N);
		if (maxrp > RP_MAX)
			maxrp = RP_MAX;
		*p = static_cast<uint32_t>(maxrp) / AUTO_R;
		if (*p > blocks - N)
			*p = static_cast<uint32_t>(blocks - N);
	}
}

int
checkparams_range(int logN, uint32_t r, uint32_t p)
{

	if ((logN < 1) || (logN > 63))
		return (RESULT_ERR_INVALID);
	if (static_cast<uint64_t>(r) * static_cast<uint64_t>(p) > RP_MAX)
		return (RESULT_ERR_INVALID);
	if ((r == 0) || (p == 0))
		return (RESULT_ERR_INVALID);
	return (RESULT_OK);
}

int
checkparams_fit(size_t memlimit, double opps, double maxtime, int logN,
    uint32_t r, uint32_t p)
{
	uint64_t mem;
	uint64_t N;

	assert(checkparams_range(logN, r, p) == RESULT_OK);
	N = static_cast<uint64_t>(1) << logN;
	// A saturated size fits no limit, not even SIZE_MAX: no true size is
	// UINT64_MAX, as every one is 64 more than a multiple of 128.
	if ((mem = mem_minimum(logN, r, p)) == UINT64_MAX || mem > memlimit)
		return (RESULT_ERR_TOOBIG);
	if (((opps * maxtime) / static_cast<double>(N)) /
	    static_cast<double>(r) / static_cast<double>(p) < 4.0)
		return (RESULT_ERR_TOOSLOW);
	return (RESULT_OK);
}

int
pickparams(size_t maxmem, double maxmemfrac, double maxtime, int * logN,
    uint32_t * r, uint32_t * p, int verbose)
{
	size_t memlimit;
	double opps;
	int rc;

	if (memtouse(maxmem, maxmemfrac, &memlimit) != 0)
		return (RESULT_ERR_MEMLIMIT);
	if ((rc = morvexenc_cpuperf(&opps)) != RESULT_OK)
		return (rc);

	pickparams_fit(memlimit, opps, maxtime, logN, r, p);
	if (verbose)
		display_params(*logN, *r, *p, memlimit, opps, maxtime);
	return (RESULT_OK);
}

int
checkparams(size_t maxmem, double maxmemfrac, double maxtime, int logN,
    uint32_t r, uint32_t p, int verbose, int force)
{
	size_t memlimit = 0;
	double opps = 0;
	int rc;

	// The range holds even under force: the derivation needs it.
	if ((rc = checkparams_range(logN, r, p)) != RESULT_OK)
		return (rc);

	if (!force) {
		if (memtouse(maxmem, maxmemfrac, &memlimit) != 0)
			return (RESULT_ERR_MEMLIMIT);
		if ((rc = morvexenc_cpuperf(&opps)) != RESULT_OK)
			return (rc);
		if ((rc = checkparams_fit(memlimit, opps, maxtime, logN, r,
		    p)) != RESULT_OK)
			return (rc);
	}

	if (verbose)
		display_params(logN, r, p, memlimit, opps, maxtime);
	return (RESULT_OK);
}

int
params_step(struct morvexenc_params * P, int verbose, int force)
{
	int rc;

	assert(((P->logN == 0) && (P->r == 0) && (P->p == 0)) ||
	    ((P->logN != 0) && (P->r != 0) && (P->p != 0)));

	if (P->logN == 0)
		return (pickparams(P->maxmem, P->maxmemfrac, P->maxtime,
		    &P->logN, &P->r, &P->p, verbose));

	// Explicit parameters: the user asked for them, so a limit they
	// exceed is only worth a warning.
	switch ((rc = checkparams(P->maxmem, P->maxmemfrac, P->maxtime,
	    P->logN, P->r, P->p, verbose, force))) {
	case RESULT_OK:
		break;
	case RESULT_ERR_TOOBIG:
		warnp_plain("Warning: Explicit parameters might exceed memory "
		    "limit");
		break;
	case RESULT_ERR_TOOSLOW:
		warnp_plain("Warning: Explicit parameters might exceed time "
		    "limit");
		break;
	case RESULT_ERR_INVALID:
		return (RESULT_ERR_PARAMS);
	default:
		return (rc);
	}
	return (RESULT_OK);
}

int
morvexenc_setup_salt(uint8_t header[96], uint8_t dk[64],
    const uint8_t salt[32], const uint8_t * passwd, size_t passwdlen,
    const struct morvexenc_params * P)
{

	// The parameter rules keep logN within 1 to 63, so it fits its byte
	// and N fits 64 bits.
	assert((P->logN >= 1) && (P->logN <= 63));

	if (crypto_morvex_within(passwd, passwdlen, salt, SALT_LEN,
	    static_cast<uint64_t>(1) << P->logN, P->r, P->p, dk, DK_LEN,
	    crypto_morvex_memlimit(P->maxmem, P->maxmemfrac)) != 0)
		return (RESULT_ERR_KDF);

	memcpy(header, MAGIC, sizeof(MAGIC));
	header[OFF_VERSION] = 0;
	header[OFF_LOGN] = static_cast<uint8_t>(P->logN);
	libhollin_be32enc(&header[OFF_R], P->r);
	libhollin_be32enc(&header[OFF_P], P->p);
	memcpy(&header[OFF_SALT], salt, SALT_LEN);
	header_checksum(header, &header[OFF_CHECKSUM]);
	libhollin_HMAC_SHA256_Buf(key_hmac(dk), KEY_LEN, header, OFF_MAC,
	    &header[OFF_MAC]);
	return (RESULT_OK);
}

int
morvexenc_setup(uint8_t header[96], uint8_t dk[64], const uint8_t * passwd,
    size_t passwdlen, struct morvexenc_params * P, int verbose, int force)
{
	uint8_t salt[SALT_LEN];
	int rc;

	if ((rc = params_step(P, verbose, force)) != RESULT_OK)
		return (rc);
	if (crypto_entropy_read(salt, sizeof(salt)) != 0)
		return (RESULT_ERR_SALT);
	return (morvexenc_setup_salt(header, dk, salt, passwd, passwdlen, P));
}

int
morvexdec_setup(const uint8_t header[96], uint8_t dk[64],
    const uint8_t * passwd, size_t passwdlen, struct morvexenc_params * P,
    int verbose, int force)
{
	uint8_t checksum[CHECKSUM_LEN];
	uint8_t mac[MAC_LEN];
	int rc;

	P->logN = header[OFF_LOGN];
	P->r = libhollin_be32dec(&header[OFF_R]);
	P->p = libhollin_be32dec(&header[OFF_P]);

	// A damaged header costs no key derivation.
	header_checksum(header, checksum);
	if (crypto_verify_bytes(checksum, &header[OFF_CHECKSUM],
	    CHECKSUM_LEN) != 0)
		return (RESULT_ERR_INVALID);

	if ((rc = checkparams(P->maxmem, P->maxmemfrac, P->maxtime, P->logN,
	    P->r, P->p, verbose, force)) != RESULT_OK)
		return (rc);

	if (crypto_morvex_within(passwd, passwdlen, &header[OFF_SALT],
	    SALT_LEN, static_cast<uint64_t>(1) << P->logN, P->r, P->p, dk,
	    DK_LEN, crypto_morvex_memlimit(P->maxmem, P->maxmemfrac)) != 0)
		return (RESULT_ERR_KDF);

	// The header MAC is the only thing a wrong passphrase can fail on.
	libhollin_HMAC_SHA256_Buf(key_hmac(dk), KEY_LEN, header, OFF_MAC, mac);
	rc = (crypto_verify_bytes(mac, &header[OFF_MAC], MAC_LEN) != 0) ?
	    RESULT_ERR_PASSPHRASE : RESULT_OK;
	insecure_memzero(mac, sizeof(mac));
	return (rc);
}

int
morvexdec_file_load_header(FILE * infile, uint8_t header[96])
{

	// Magic and version first, so that a newer format is named as such
	// even when its header is longer or shorter.
	if (fread(header, MAGIC_VERSION_LEN, 1, infile) < 1)
		return (ferror(infile) ? RESULT_ERR_READ : RESULT_ERR_INVALID);
	if (memcmp(header, MAGIC, sizeof(MAGIC)) != 0)
		return (RESULT_ERR_INVALID);
	if (header[OFF_VERSION] != 0)
		return (RESULT_ERR_VERSION);
	if (fread(&header[MAGIC_VERSION_LEN], HEADER_LEN - MAGIC_VERSION_LEN,
	    1, infile) < 1)
		return (ferror(infile) ? RESULT_ERR_READ : RESULT_ERR_INVALID);
	return (RESULT_OK);
}

int
encbuf_body(const uint8_t header[96], const uint8_t dk[64],
    const uint8_t * inbuf, size_t inbuflen, uint8_t * outbuf)
{
	body_cipher c;
	int rc;

	memcpy(outbuf, header, HEADER_LEN);
	if ((rc = cipher_start(c, dk)) != RESULT_OK)
		return (rc);
	crypto_aesctr_stream(c.ctr, inbuf, &outbuf[HEADER_LEN], inbuflen);
	c.release();

	libhollin_HMAC_SHA256_Buf(key_hmac(dk), KEY_LEN, outbuf,
	    HEADER_LEN + inbuflen, &outbuf[HEADER_LEN + inbuflen]);
	return (RESULT_OK);
}

int
encfile_body(const uint8_t header[96], const uint8_t dk[64], FILE * infile,
    FILE * outfile)
{
	wiped<libhollin_HMAC_SHA256_CTX> hctx;
	body_reader R;
	uint8_t trailer[TRAILER_LEN];
	body_cipher c;
	uint8_t * chunk, * copy;
	size_t n;
	int rc;

	libhollin_HMAC_SHA256_Init(&hctx.v, key_hmac(dk), KEY_LEN);
	libhollin_HMAC_SHA256_Update(&hctx.v, header, HEADER_LEN);
	if (fwrite(header, HEADER_LEN, 1, outfile) != 1)
		return (RESULT_ERR_WRITE);

	if ((rc = cipher_start(c, dk)) != RESULT_OK)
		return (rc);
	// The reader encrypts each chunk as it reads it; this loop hashes the
	// ciphertext and writes it.
	body_reader_start(&R, infile, CHUNK_LEN, 0, c.ctr, false);
	for (body_reader_get(&R, &chunk, &copy, &n); n != 0;
	    body_reader_get(&R, &chunk, &copy, &n)) {
		libhollin_HMAC_SHA256_Update(&hctx.v, chunk, n);
		if (fwrite(chunk, 1, n, outfile) < n) {
			rc = RESULT_ERR_WRITE;
			break;
		}
		body_reader_put(&R);
	}
	body_reader_finish(&R);
	c.release();
	if (rc != RESULT_OK)
		return (rc);

	// A container cut short by a read error must not look complete.
	if (ferror(infile))
		return (RESULT_ERR_READ);

	libhollin_HMAC_SHA256_Final(trailer, &hctx.v);
	if (fwrite(trailer, TRAILER_LEN, 1, outfile) != 1)
		return (RESULT_ERR_WRITE);
	return (RESULT_OK);
}

}

int
morvexenc_buf(const uint8_t * inbuf, size_t inbuflen, uint8_t * outbuf,
    const uint8_t * passwd, size_t passwdlen, struct morvexenc_params * P,
    int verbose, int force)
{
	wiped<uint8_t[DK_LEN]> dk;
	uint8_t header[HEADER_LEN];
	int rc;

	if ((rc = morvexenc_setup(header, dk.v, passwd, passwdlen, P, verbose,
	    force)) != RESULT_OK)
		return (rc);
	return (encbuf_body(header, dk.v, inbuf, inbuflen, outbuf));
}

int
morvexdec_buf(const uint8_t * inbuf, size_t inbuflen, uint8_t * outbuf,
    size_t * outlen, const uint8_t * passwd, size_t passwdlen,
    struct morvexenc_params * P, int verbose, int force)
{
	wiped<uint8_t[DK_LEN]> dk;
	wiped<uint8_t[MAC_LEN]> mac;	// over damaged data it is a forgery
	body_cipher c;
	size_t bodylen;
	int rc;

	assert((P->logN == 0) && (P->r == 0) && (P->p == 0));

	if ((inbuflen < MAGIC_VERSION_LEN) ||
	    (memcmp(inbuf, MAGIC, sizeof(MAGIC)) != 0))
		return (RESULT_ERR_INVALID);
	if (inbuf[OFF_VERSION] != 0)
		return (RESULT_ERR_VERSION);
	if (inbuflen < HEADER_LEN + TRAILER_LEN)
		return (RESULT_ERR_INVALID);
	bodylen = inbuflen - HEADER_LEN - TRAILER_LEN;

	if ((rc = morvexdec_setup(inbuf, dk.v, passwd, passwdlen, P, verbose,
	    force)) != RESULT_OK)
		return (rc);
	if ((rc = cipher_start(c, dk.v)) != RESULT_OK)
		return (rc);

	// The whole container is at hand, so the trailer is checked before
	// anything is decrypted: unauthenticated plaintext never reaches
	// the caller.
	libhollin_HMAC_SHA256_Buf(key_hmac(dk.v), KEY_LEN, inbuf,
	    HEADER_LEN + bodylen, mac.v);
	if (crypto_verify_bytes(mac.v, &inbuf[HEADER_LEN + bodylen],
	    TRAILER_LEN) != 0)
		return (RESULT_ERR_INVALID);

	crypto_aesctr_stream(c.ctr, &inbuf[HEADER_LEN], outbuf, bodylen);
	*outlen = bodylen;
	return (RESULT_OK);
}

int
morvexenc_file(FILE * infile, FILE * outfile, const uint8_t * passwd,
    size_t passwdlen, struct morvexenc_params * P, int verbose, int force)
{
	struct morvexenc_file_cookie * C = nullptr;
	int rc;

	if ((rc = morvexenc_file_prep(passwd, passwdlen, P, verbose, force,
	    &C)) != RESULT_OK)
		return (rc);
	rc = morvexenc_file_copy(C, infile, outfile);
	morvexenc_file_cookie_free(C);
	return (rc);
}

int
morvexdec_file_prep(FILE * infile, const uint8_t * passwd, size_t passwdlen,
    struct morvexenc_params * P, int verbose, int force,
    struct morvexdec_file_cookie ** cookie)
{
	struct morvexdec_file_cookie * C;
	void * mem;
	int rc;

	assert((P->logN == 0) && (P->r == 0) && (P->p == 0));

	if ((mem = hooks_alloc(sizeof(*C), HOOKS_DEC_COOKIE)) == nullptr)
		return (RESULT_ERR_NOMEM);
	C = new (mem) morvexdec_file_cookie();
	C->infile = infile;

	if (((rc = morvexdec_file_load_header(infile, C->header)) !=
	    RESULT_OK) ||
	    ((rc = morvexdec_setup(C->header, C->dk, passwd, passwdlen, P,
	    verbose, force)) != RESULT_OK)) {
		morvexdec_file_cookie_free(C);
		return (rc);
	}

	*cookie = C;
	return (RESULT_OK);
}

namespace {

// What decryption holds back: the last bytes read (up to the 32 of a
// possible trailer) and, when the reader decrypts into copies, their copy.
struct held_back {
	uint8_t ct[TRAILER_LEN];
	wiped<uint8_t[TRAILER_LEN]> pt;
	size_t len = 0;
};

// Puts the held-back bytes in front of the n bytes at chunk (and of their
// decrypted copy at pt, or null if the reader made none: there is room in
// front of both); passes all but the last 32 of them through the HMAC and,
// decrypted, to outfile; holds those 32 back, and counts the bytes passed
// on in *paths unless it is null.  RESULT_OK or RESULT_ERR_WRITE.
int
dec_chunk(held_back & h, uint8_t * chunk, uint8_t * pt, size_t n,
    body_cipher & c, libhollin_HMAC_SHA256_CTX * hctx, FILE * outfile,
    body_paths * paths)
{
	uint8_t * out;
	int path;

	chunk -= h.len;
	memcpy(chunk, h.ct, h.len);
	if (pt != nullptr) {
		pt -= h.len;
		memcpy(pt, h.pt.v, h.len);
	}
	h.len += n;
	if (h.len > TRAILER_LEN) {
		n = h.len - TRAILER_LEN;
		if (pt != nullptr) {
			libhollin_HMAC_SHA256_Update(hctx, chunk, n);
			path = BODY_PATH_READER;
			out = pt;
			pt += n;
		} else {
			// The path is asked here, not inside the call, so that
			// the one counted is the one run.
			int p = crypto_aesctr_hmac_path(c.ctr, hctx, n);
			path = (p == CRYPTO_AESCTR_HMAC_ONEPASS) ?
			    BODY_PATH_ONEPASS : BODY_PATH_APART;
			(void)crypto_aesctr_stream_hmac_by(p, c.ctr, hctx,
			    chunk, n, 0);
			out = chunk;
		}
		if (paths != nullptr)
			paths->bytes[path] += n;
		if (fwrite(out, 1, n, outfile) < n)
			return (RESULT_ERR_WRITE);
		chunk += n;
		h.len = TRAILER_LEN;
	}
	memcpy(h.ct, chunk, h.len);
	if (pt != nullptr)
		memcpy(h.pt.v, pt, h.len);
	return (RESULT_OK);
}

}

int
morvexdec_file_copy(struct morvexdec_file_cookie * C, FILE * outfile)
{

	return (morvexdec_file_copy_paths(C, outfile, nullptr));
}

int
morvexenc_internal::morvexdec_file_copy_paths(
    struct morvexdec_file_cookie * C, FILE * outfile, body_paths * paths)
{
	wiped<libhollin_HMAC_SHA256_CTX> hctx;
	held_back h;
	body_reader R;
	wiped<uint8_t[MAC_LEN]> mac;	// over damaged data it is a forgery
	body_cipher c;
	uint8_t * chunk, * pt;
	size_t n;
	int rc;

	assert(C != nullptr);

	if (paths != nullptr)
		*paths = body_paths{};
	libhollin_HMAC_SHA256_Init(&hctx.v, key_hmac(C->dk), KEY_LEN);
	libhollin_HMAC_SHA256_Update(&hctx.v, C->header, HEADER_LEN);
	if ((rc = cipher_start(c, C->dk)) != RESULT_OK)
		return (rc);

	// The end of the body is known only at the end of the input, so the
	// last 32 bytes read are always held back as the possible trailer.
	// A reader thread decrypts each chunk into a copy as it reads it, and
	// this loop only hashes the ciphertext and writes the copy; without
	// one, this loop decrypts in place after hashing.
	body_reader_start(&R, C->infile, DECBUF_LEN, TRAILER_LEN, c.ctr, true);
	for (body_reader_get(&R, &chunk, &pt, &n); n != 0;
	    body_reader_get(&R, &chunk, &pt, &n)) {
		if ((rc = dec_chunk(h, chunk, pt, n, c, &hctx.v, outfile,
		    paths)) != RESULT_OK)
			break;
		body_reader_put(&R);
	}
	body_reader_finish(&R);
	c.release();
	if (rc != RESULT_OK)
		return (rc);

	if (ferror(C->infile))
		return (RESULT_ERR_READ);
	if (h.len != TRAILER_LEN)
		return (RESULT_ERR_INVALID);

	libhollin_HMAC_SHA256_Final(mac.v, &hctx.v);
	if (crypto_verify_bytes(mac.v, h.ct, TRAILER_LEN) != 0)
		return (RESULT_ERR_INVALID);
	return (RESULT_OK);
}

void
morvexdec_file_cookie_free(struct morvexdec_file_cookie * C)
{

	if (C == nullptr)
		return;
	insecure_memzero(C, sizeof(*C));
	hooks_release(C, HOOKS_DEC_COOKIE);
}

int
morvexdec_file(FILE * infile, FILE * outfile, const uint8_t * passwd,
    size_t passwdlen, struct morvexenc_params * P, int verbose, int force)
{
	struct morvexdec_file_cookie * C = nullptr;
	int rc;

	if ((rc = morvexdec_file_prep(infile, passwd, passwdlen, P, verbose,
	    force, &C)) != RESULT_OK)
		return (rc);
	rc = morvexdec_file_copy(C, outfile);
	morvexdec_file_cookie_free(C);
	return (rc);
}

int
morvexdec_file_printparams(FILE * infile)
{
	uint8_t header[HEADER_LEN];
	int rc;

	// Nothing but magic, version and length is tested: this shows what
	// a container claims, damaged or not.
	if ((rc = morvexdec_file_load_header(infile, header)) != RESULT_OK)
		return (rc);
	display_params(header[OFF_LOGN], libhollin_be32dec(&header[OFF_R]),
	    libhollin_be32dec(&header[OFF_P]), 0, 0, 0);
	return (RESULT_OK);
}

// State between the two phases of stream encryption.
struct morvexenc_file_cookie {
	uint8_t header[HEADER_LEN];	// the header to write
	uint8_t dk[DK_LEN];		// derived key; secret
	int used;			// the key has served its container
};

int
morvexenc_file_prep(const uint8_t * passwd, size_t passwdlen,
    struct morvexenc_params * P, int verbose, int force,
    struct morvexenc_file_cookie ** cookie)
{
	struct morvexenc_file_cookie * C;
	int rc;

	if ((C = static_cast<morvexenc_file_cookie *>(malloc(sizeof(*C)))) ==
	    nullptr)
		return (RESULT_ERR_NOMEM);
	C->used = 0;
	if ((rc = morvexenc_setup(C->header, C->dk, passwd, passwdlen, P,
	    verbose, force)) != RESULT_OK) {
		morvexenc_file_cookie_free(C);
		return (rc);
	}
	*cookie = C;
	return (RESULT_OK);
}

int
morvexenc_file_copy(struct morvexenc_file_cookie * C, FILE * infile,
    FILE * outfile)
{

	int rc;

	// The same salt and key twice would repeat the keystream.
	assert(C != nullptr && !C->used);
	rc = encfile_body(C->header, C->dk, infile, outfile);
	C->used = 1;
	insecure_memzero(C->dk, sizeof(C->dk));
	return (rc);
}

void
morvexenc_file_cookie_free(struct morvexenc_file_cookie * C)
{

	if (C == nullptr)
		return;
	insecure_memzero(C, sizeof(*C));
	free(C);
}

const char *
morvexenc_strerror(int result)
{
	// Indexed by result code; the codes are fixed, so is the table.
	static constexpr const char * texts[] = {
		"Success",
		"Error determining amount of available memory",
		"Error reading clocks",
		"Error computing derived key",
		"Error reading salt",
		"OpenSSL error",
		"Error allocating memory",
		"Input is not valid morvex-encrypted block",
		"Unrecognized morvex format version",
		"Decrypting file would require too much memory",
		"Decrypting file would take too much CPU time",
		"Passphrase is incorrect",
		"Error writing file",
		"Error reading file",
		"Error in explicit parameters",
	};
	static_assert(std::size(texts) == RESULT_ERR_PARAMS + 1);

	if (result < 0 || static_cast<size_t>(result) >= std::size(texts))
		return ("Unknown result code");
	return (texts[result]);
}
