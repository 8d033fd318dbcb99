#include "lib/morvexenc/morvexenc.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib-platform/crypto/crypto_morvex.h"
#include "libhollin/alg/sha256.h"
#include "libhollin/crypto/crypto_entropy.h"
#include "libhollin/crypto/crypto_verify_bytes.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/sysendian.h"

// The container header: built for encryption, verified for decryption,
// read from a stream.

using namespace morvexenc_internal;

namespace {

// Writes the first 16 bytes of the SHA-256 of header bytes 0 to 47.
void
header_checksum(const uint8_t header[96], uint8_t checksum[16])
{
	uint8_t digest[32];

	libhollin_SHA256_Buf(header, OFF_CHECKSUM, digest);
	memcpy(checksum, digest, CHECKSUM_LEN);
}

}

namespace morvexenc_internal {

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
morvexdec_buf_load_header(const uint8_t * inbuf, size_t inbuflen)
{

	// The order of the stream's reads: a newer format is named as such
	// even when its header is shorter.
	if ((inbuflen < MAGIC_VERSION_LEN) ||
	    (memcmp(inbuf, MAGIC, sizeof(MAGIC)) != 0))
		return (RESULT_ERR_INVALID);
	if (inbuf[OFF_VERSION] != 0)
		return (RESULT_ERR_VERSION);
	if (inbuflen < HEADER_LEN)
		return (RESULT_ERR_INVALID);
	return (RESULT_OK);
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

}

namespace {

// What a header that passed its load claims, as info shows it.
void
header_params(const uint8_t header[96], struct morvexdec_header_params * H)
{

	H->logN = header[OFF_LOGN];
	H->r = libhollin_be32dec(&header[OFF_R]);
	H->p = libhollin_be32dec(&header[OFF_P]);
	H->memory = mem_minimum(H->logN, H->r, H->p);
	H->ops = 4.0 * std::ldexp(1.0, H->logN) * H->r * H->p;
}

}

int
morvexdec_buf_header(const uint8_t * inbuf, size_t inbuflen,
    struct morvexdec_header_params * H)
{
	int rc;

	if (((inbuf == nullptr) && (inbuflen != 0)) || (H == nullptr))
		return (RESULT_ERR_MISUSE);
	if ((rc = morvexdec_buf_load_header(inbuf, inbuflen)) != RESULT_OK)
		return (rc);
	header_params(inbuf, H);
	return (RESULT_OK);
}

int
morvexdec_file_header(FILE * infile, struct morvexdec_header_params * H)
{
	uint8_t header[HEADER_LEN];
	int rc;

	if ((infile == nullptr) || (H == nullptr))
		return (RESULT_ERR_MISUSE);
	if ((rc = morvexdec_file_load_header(infile, header)) != RESULT_OK)
		return (rc);
	header_params(header, H);
	return (RESULT_OK);
}
