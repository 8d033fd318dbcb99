#ifndef LIB_MORVEXENC_MORVEXENC_H
#define LIB_MORVEXENC_MORVEXENC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Result codes of every container operation.  Only the front end turns them
// into messages; the values are fixed.
enum {
	RESULT_OK = 0,			// success
	RESULT_ERR_MEMLIMIT = 1,	// determining the available memory failed
	RESULT_ERR_CLOCK = 2,		// reading a clock failed
	RESULT_ERR_KDF = 3,		// the key derivation failed
	RESULT_ERR_SALT = 4,		// drawing the salt failed
	RESULT_ERR_CIPHER = 5,		// expanding the AES key failed
	RESULT_ERR_NOMEM = 6,		// an allocation failed
	RESULT_ERR_INVALID = 7,		// not a valid container
	RESULT_ERR_VERSION = 8,		// container format version is not 0
	RESULT_ERR_TOOBIG = 9,		// decrypting would need too much memory
	RESULT_ERR_TOOSLOW = 10,	// decrypting would take too much CPU time
	RESULT_ERR_PASSPHRASE = 11,	// the passphrase is wrong
	RESULT_ERR_WRITE = 12,		// writing the output failed
	RESULT_ERR_READ = 13,		// reading the input failed
	RESULT_ERR_PARAMS = 14		// explicit parameters are out of range
};

// Limits and cost parameters handed from the front end to the operations.
// logN, r and p are either all 0 (encryption: choose automatically and
// write the choice back; decryption: receive the container's values) or all
// nonzero (encryption with explicit parameters).  The limit fields are only
// read.
struct morvexenc_params {
	size_t maxmem;		// cap on the derivation's memory in bytes; 0: none
	double maxmemfrac;	// fraction of available memory; >0.5 or 0: 0.5
	double maxtime;		// seconds the derivation may take
	int logN;		// base-2 logarithm of the derivation's N
	uint32_t r;		// the derivation's r
	uint32_t p;		// the derivation's p
};

// State between the two phases of stream decryption.  Allocated by
// morvexdec_file_prep, released by morvexdec_file_cookie_free.
struct morvexdec_file_cookie {
	FILE * infile;		// borrowed; stands at the first body byte
	uint8_t header[96];	// the container header as read
	uint8_t dk[64];		// derived key: AES key, then HMAC key; secret
};

// morvexenc_buf(inbuf, inbuflen, outbuf, passwd, passwdlen, P, verbose,
// force): encrypts the inbuflen bytes of inbuf under the passwdlen bytes of
// passwd and writes the whole container, inbuflen + 128 bytes, to outbuf,
// which must not overlap inbuf.  P->logN, r, p all 0 chooses the parameters
// for P's limits and stores them in P; all nonzero uses them as given (a
// limit they exceed is only a warning).  verbose prints the parameters;
// force skips the limit tests.  Returns RESULT_OK or a result code; on
// failure outbuf may hold part of the container.
int morvexenc_buf(const uint8_t * inbuf, size_t inbuflen, uint8_t * outbuf,
    const uint8_t * passwd, size_t passwdlen, struct morvexenc_params * P,
    int verbose, int force);

// morvexdec_buf(inbuf, inbuflen, outbuf, outlen, passwd, passwdlen, P,
// verbose, force): decrypts the container of inbuflen bytes at inbuf into
// outbuf, which holds at least inbuflen - 128 bytes and must not overlap
// inbuf, and sets *outlen to that count.  P->logN, r, p must be 0 on entry
// and receive the container's values; the container's parameters must fit
// P's limits unless force is nonzero.  Returns RESULT_OK, or a result code:
// RESULT_ERR_PASSPHRASE leaves outbuf and *outlen untouched, while
// RESULT_ERR_INVALID from the trailer test comes after outbuf and *outlen
// were written, and that output must be discarded.
int morvexdec_buf(const uint8_t * inbuf, size_t inbuflen, uint8_t * outbuf,
    size_t * outlen, const uint8_t * passwd, size_t passwdlen,
    struct morvexenc_params * P, int verbose, int force);

// morvexenc_file(infile, outfile, passwd, passwdlen, P, verbose, force):
// reads infile to its end and writes the container to outfile, with P,
// verbose and force as for morvexenc_buf.  Neither stream is flushed or
// closed.  Returns RESULT_OK or a result code; on failure outfile may hold
// the header and part of the body, but never a trailer.
int morvexenc_file(FILE * infile, FILE * outfile, const uint8_t * passwd,
    size_t passwdlen, struct morvexenc_params * P, int verbose, int force);

// morvexdec_file_prep(infile, passwd, passwdlen, P, verbose, force, cookie):
// reads the container header from infile, checks it and its parameters
// against P's limits (unless force), derives the key and verifies the
// passphrase.  P->logN, r, p must be 0 on entry and receive the header's
// values.  On success stores a new cookie in *cookie, which the caller
// releases with morvexdec_file_cookie_free, and returns RESULT_OK; on
// failure returns a result code and leaves *cookie unwritten.
int morvexdec_file_prep(FILE * infile, const uint8_t * passwd,
    size_t passwdlen, struct morvexenc_params * P, int verbose, int force,
    struct morvexdec_file_cookie ** cookie);

// morvexdec_file_copy(C, outfile): decrypts the rest of C->infile, which
// must be untouched since morvexdec_file_prep produced C (never null), to
// outfile and then verifies the trailer.  Every plaintext byte is written
// before the trailer is tested: RESULT_ERR_INVALID after output means the
// output is not authentic.  C is not consumed.  Returns RESULT_OK or a
// result code.
int morvexdec_file_copy(struct morvexdec_file_cookie * C, FILE * outfile);

// morvexdec_file_cookie_free(C): wipes and frees the cookie C; does nothing
// when C is null.
void morvexdec_file_cookie_free(struct morvexdec_file_cookie * C);

// morvexdec_file(infile, outfile, passwd, passwdlen, P, verbose, force):
// morvexdec_file_prep, morvexdec_file_copy and morvexdec_file_cookie_free
// in one call.  Returns the first failure, else the result of the copy.
int morvexdec_file(FILE * infile, FILE * outfile, const uint8_t * passwd,
    size_t passwdlen, struct morvexenc_params * P, int verbose, int force);

// morvexdec_file_printparams(infile): reads a container header from infile
// and prints its parameters and the memory needed to decrypt it on standard
// error.  Only magic, version and length are tested.  Returns RESULT_OK,
// RESULT_ERR_INVALID, RESULT_ERR_VERSION or RESULT_ERR_READ.
int morvexdec_file_printparams(FILE * infile);

#endif
