#include "lib/morvexenc/morvexenc.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "lib/morvexenc/morvexenc_hooks.h"
#include "lib/morvexenc/morvexenc_pipeline.h"
#include "libhollin/alg/sha256.h"
#include "libhollin/crypto/crypto_aes.h"
#include "libhollin/crypto/crypto_aesctr.h"
#include "libhollin/crypto/crypto_verify_bytes.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/memlock.h"
#include "libhollin/util/warnp.h"

using namespace morvexenc_internal;

namespace {

// The checks of the caller's contract that every operation makes first:
// a pointer that must be there for len bytes is missing.
bool
missing(const void * p, size_t len)
{

	return ((p == nullptr) && (len != 0));
}

// Whether the len1 bytes at a and the len2 bytes at b share a byte.
bool
overlap(const void * a, size_t len1, const void * b, size_t len2)
{
	uintptr_t x = reinterpret_cast<uintptr_t>(a);
	uintptr_t y = reinterpret_cast<uintptr_t>(b);

	return ((len1 != 0) && (len2 != 0) && (x < y + len2) && (y < x + len1));
}

// RESULT_ERR_MISUSE for a missing passphrase or record, else RESULT_OK.  A
// decryption's logN, r and p are outputs: what they hold is not looked at,
// so that a record filled by one decryption serves the next.
int
check_common(const uint8_t * passwd, size_t passwdlen,
    const struct morvexenc_params * P)
{

	if (missing(passwd, passwdlen) || (P == nullptr))
		return (RESULT_ERR_MISUSE);
	return (RESULT_OK);
}

}

namespace morvexenc_internal {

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
	const struct morvexenc_sink sink = {-1, outfile, nullptr, nullptr,
	    nullptr, nullptr};

	return (pipeline_encrypt(header, dk, infile, &sink));
}

}

int
morvexenc_buf(const uint8_t * inbuf, size_t inbuflen, uint8_t * outbuf,
    const uint8_t * passwd, size_t passwdlen, struct morvexenc_params * P,
    int verbose, int force)
{
	locked<uint8_t[DK_LEN]> dk;
	uint8_t header[HEADER_LEN];
	int rc;

	if ((rc = check_common(passwd, passwdlen, P)) != RESULT_OK)
		return (rc);
	if (missing(inbuf, inbuflen) || (outbuf == nullptr) ||
	    (inbuflen > SIZE_MAX - HEADER_LEN - TRAILER_LEN) ||
	    overlap(inbuf, inbuflen, outbuf, inbuflen + HEADER_LEN +
	    TRAILER_LEN))
		return (RESULT_ERR_MISUSE);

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
	locked<uint8_t[DK_LEN]> dk;
	wiped<uint8_t[MAC_LEN]> mac;	// over damaged data it is a forgery
	body_cipher c;
	size_t bodylen;
	int rc;

	if ((rc = check_common(passwd, passwdlen, P)) != RESULT_OK)
		return (rc);
	bodylen = (inbuflen > HEADER_LEN + TRAILER_LEN) ?
	    inbuflen - HEADER_LEN - TRAILER_LEN : 0;
	if (missing(inbuf, inbuflen) || missing(outbuf, bodylen) ||
	    (outlen == nullptr) || overlap(inbuf, inbuflen, outbuf, bodylen))
		return (RESULT_ERR_MISUSE);

	if ((rc = morvexdec_buf_load_header(inbuf, inbuflen)) != RESULT_OK)
		return (rc);
	if (inbuflen < HEADER_LEN + TRAILER_LEN)
		return (RESULT_ERR_INVALID);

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

	if ((infile == nullptr) || (outfile == nullptr))
		return (RESULT_ERR_MISUSE);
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
	int rc;

	if ((rc = check_common(passwd, passwdlen, P)) != RESULT_OK)
		return (rc);
	if ((infile == nullptr) || (cookie == nullptr))
		return (RESULT_ERR_MISUSE);

	if ((C = cookie_new<morvexdec_file_cookie>(MORVEXENC_DEC_COOKIE)) ==
	    nullptr)
		return (RESULT_ERR_NOMEM);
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

// A sink that names a descriptor or a stream.
bool
sink_ok(const struct morvexenc_sink * out)
{

	return ((out != nullptr) && ((out->fd != -1) || (out->f != nullptr)));
}

}

int
morvexdec_file_copy(struct morvexdec_file_cookie * C, FILE * outfile)
{
	const struct morvexenc_sink sink = {-1, outfile, nullptr, nullptr,
	    nullptr, nullptr};

	if (outfile == nullptr)
		return (RESULT_ERR_MISUSE);
	return (morvexdec_file_copy_sink(C, &sink));
}

int
morvexdec_file_copy_sink(struct morvexdec_file_cookie * C,
    const struct morvexenc_sink * out)
{
	int rc;

	// Nothing of C is read before it is known to be a live cookie.
	if (!sink_ok(out))
		return (RESULT_ERR_MISUSE);
	if ((rc = cookie_claim(C, MORVEXENC_DEC_COOKIE)) != RESULT_OK)
		return (rc);
	return (pipeline_decrypt(C->header, C->dk, C->infile, out));
}

void
morvexdec_file_cookie_free(struct morvexdec_file_cookie * C)
{

	cookie_delete(C, sizeof(*C), MORVEXENC_DEC_COOKIE);
}

int
morvexdec_file(FILE * infile, FILE * outfile, const uint8_t * passwd,
    size_t passwdlen, struct morvexenc_params * P, int verbose, int force)
{
	struct morvexdec_file_cookie * C = nullptr;
	int rc;

	// Checked before the derivation, which would be spent in vain.
	if (outfile == nullptr)
		return (RESULT_ERR_MISUSE);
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
	struct morvexdec_header_params H;
	int rc;

	// Nothing but magic, version and length is tested: this shows what
	// a container claims, damaged or not.
	if ((rc = morvexdec_file_header(infile, &H)) != RESULT_OK)
		return (rc);
	display_params(H.logN, H.r, H.p, 0, 0, 0);
	return (RESULT_OK);
}

int
morvexenc_file_prep(const uint8_t * passwd, size_t passwdlen,
    struct morvexenc_params * P, int verbose, int force,
    struct morvexenc_file_cookie ** cookie)
{
	struct morvexenc_file_cookie * C;
	int rc;

	if ((rc = check_common(passwd, passwdlen, P)) != RESULT_OK)
		return (rc);
	if (cookie == nullptr)
		return (RESULT_ERR_MISUSE);

	if ((C = cookie_new<morvexenc_file_cookie>(MORVEXENC_ENC_COOKIE)) ==
	    nullptr)
		return (RESULT_ERR_NOMEM);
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
	const struct morvexenc_sink sink = {-1, outfile, nullptr, nullptr,
	    nullptr, nullptr};

	if (outfile == nullptr)
		return (RESULT_ERR_MISUSE);
	return (morvexenc_file_copy_sink(C, infile, &sink));
}

int
morvexenc_file_copy_sink(struct morvexenc_file_cookie * C, FILE * infile,
    const struct morvexenc_sink * out)
{
	int rc;

	if ((infile == nullptr) || !sink_ok(out))
		return (RESULT_ERR_MISUSE);
	// The same salt and key twice (here, or in a child of fork()) would
	// repeat the keystream: the check is no assertion, so that no build
	// can leave it out.
	if ((rc = cookie_claim(C, MORVEXENC_ENC_COOKIE)) != RESULT_OK)
		return (rc);
	rc = pipeline_encrypt(C->header, C->dk, infile, out);
	insecure_memzero(C->dk, sizeof(C->dk));
	return (rc);
}

void
morvexenc_file_cookie_free(struct morvexenc_file_cookie * C)
{

	cookie_delete(C, sizeof(*C), MORVEXENC_ENC_COOKIE);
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
		"Invalid use of the library",
	};
	static_assert(std::size(texts) == RESULT_ERR_MISUSE + 1);

	if (result < 0 || static_cast<size_t>(result) >= std::size(texts))
		return ("Unknown result code");
	return (texts[result]);
}

int
morvexenc_params_enc_default(struct morvexenc_params * P)
{

	if (P == nullptr)
		return (RESULT_ERR_MISUSE);
	*P = MORVEXENC_PARAMS_ENC_DEFAULT;
	return (RESULT_OK);
}

int
morvexenc_params_dec_default(struct morvexenc_params * P)
{

	if (P == nullptr)
		return (RESULT_ERR_MISUSE);
	*P = MORVEXENC_PARAMS_DEC_DEFAULT;
	return (RESULT_OK);
}

int
morvexenc_warnings(int mode, morvexenc_warning_fn * fn, void * arg)
{

	static_assert((int{MORVEXENC_WARNINGS_PRINT} == int{WARNP_PRINT}) &&
	    (int{MORVEXENC_WARNINGS_QUIET} == int{WARNP_QUIET}) &&
	    (int{MORVEXENC_WARNINGS_CALLBACK} == int{WARNP_CALLBACK}));
	return ((warnp_sink(mode, fn, arg) == 0) ? RESULT_OK :
	    RESULT_ERR_MISUSE);
}
