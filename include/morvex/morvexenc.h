#ifndef MORVEX_MORVEXENC_H
#define MORVEX_MORVEXENC_H

// libmorvexenc: passphrase-protected containers, in memory and on streams.
//
// A container is a 96-byte header (magic "morvex", format version 0, the
// key-derivation parameters logN, r, p, a 32-byte salt, a checksum and a
// header MAC), the body (the plaintext encrypted with AES-256-CTR, exactly as
// long as the plaintext) and a 32-byte HMAC-SHA256 trailer over header and
// body: always the plaintext length plus 128 bytes.  The files that the
// morvex(1) tool writes and reads are these containers.
//
// The header is C99 and C++ alike, and the functions have C linkage, so C
// programs and foreign-function interfaces can call them.
//
// Any of the functions may be called from several threads at once, on
// distinct buffers, streams and cookies; a process made by fork() never
// repeats a salt of its parent.  A call may run helper threads of its own
// (reading ahead on a stream, faulting in a large table, mixing the p
// lanes of the key derivation at once as far as the memory limit holds a
// table for each, whose work the time limit still counts as one thread's);
// they are joined, and their buffers wiped, before it returns.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result codes of every operation below.  The values are fixed.
enum {
	RESULT_OK = 0,			// success
	RESULT_ERR_MEMLIMIT = 1,	// determining the available memory failed
	RESULT_ERR_CLOCK = 2,		// reading a clock failed
	RESULT_ERR_KDF = 3,		// the key derivation failed
	RESULT_ERR_SALT = 4,		// drawing the salt failed
	RESULT_ERR_CIPHER = 5,		// expanding the AES key failed
	RESULT_ERR_NOMEM = 6,		// an allocation failed
	RESULT_ERR_INVALID = 7,		// not a valid container, or not authentic
	RESULT_ERR_VERSION = 8,		// container format version is not 0
	RESULT_ERR_TOOBIG = 9,		// decrypting would need too much memory
	RESULT_ERR_TOOSLOW = 10,	// decrypting would take too much CPU time
	RESULT_ERR_PASSPHRASE = 11,	// the passphrase is wrong
	RESULT_ERR_WRITE = 12,		// writing the output failed
	RESULT_ERR_READ = 13,		// reading the input failed
	RESULT_ERR_PARAMS = 14		// explicit parameters are out of range
};

// Limits and cost parameters of one operation.  The key derivation uses
// N = 2^logN, needs 128 * r * N bytes of memory and costs 4 * N * r * p
// applications of the Salsa20/8 core.
//
// maxmem caps the memory the derivation may use (0: no cap); maxmemfrac is
// the largest fraction of the memory found available (a value above 0.5, or
// exactly 0, counts as 0.5); maxtime is the CPU time allowed, in seconds at
// the speed measured on this machine.  Whatever maxmem says, 1 MiB is always
// allowed.  The tool's defaults are maxmemfrac 0.125 and maxtime 5.0 for
// encryption, 0.5 and 300.0 for decryption, maxmem 0 for both.
//
// logN, r and p are either all 0 or all nonzero.  For encryption all 0 asks
// for a choice that fits the limits, and the choice is written back; all
// nonzero gives them explicitly (logN 1 to 63, r * p below 2^30), and
// exceeding a limit is then only a warning on standard error.  For
// decryption they must be 0 on entry and receive the container's values.
struct morvexenc_params {
	size_t maxmem;
	double maxmemfrac;
	double maxtime;
	int logN;
	uint32_t r;
	uint32_t p;
};

// State between the two phases of stream decryption; opaque.
struct morvexdec_file_cookie;

// In every operation passwd points to the passwdlen bytes of the passphrase
// (no terminator needed or counted), verbose nonzero prints the parameters
// used on standard error, and force nonzero skips the memory and time tests
// (never the range tests).  Streams belong to the caller: nothing here
// flushes or closes them.  Each operation wipes the derived key and cipher
// state it creates before it returns.

// morvexenc_buf(inbuf, inbuflen, outbuf, passwd, passwdlen, P, verbose,
// force): encrypts the inbuflen bytes of inbuf and writes the whole
// container, inbuflen + 128 bytes, to outbuf, which must not overlap inbuf.
// Returns RESULT_OK or a result code; on failure outbuf may hold part of a
// container.
int morvexenc_buf(const uint8_t * inbuf, size_t inbuflen, uint8_t * outbuf,
    const uint8_t * passwd, size_t passwdlen, struct morvexenc_params * P,
    int verbose, int force);

// morvexdec_buf(inbuf, inbuflen, outbuf, outlen, passwd, passwdlen, P,
// verbose, force): decrypts the container of inbuflen bytes at inbuf into
// outbuf, which holds at least inbuflen - 128 bytes and must not overlap
// inbuf, and stores that count in *outlen.  The container's parameters must
// fit P's limits unless force is nonzero.  Returns RESULT_OK or a result
// code.  RESULT_ERR_PASSPHRASE leaves outbuf and *outlen untouched;
// RESULT_ERR_INVALID from the trailer test comes after outbuf and *outlen
// were written, and that plaintext is not authentic: discard it.
int morvexdec_buf(const uint8_t * inbuf, size_t inbuflen, uint8_t * outbuf,
    size_t * outlen, const uint8_t * passwd, size_t passwdlen,
    struct morvexenc_params * P, int verbose, int force);

// morvexenc_file(infile, outfile, passwd, passwdlen, P, verbose, force):
// reads infile to its end and writes the container to outfile, as
// morvexenc_file_prep, morvexenc_file_copy and morvexenc_file_cookie_free
// in one call.  Returns RESULT_OK or a result code; on failure outfile may
// hold the header and part of the body, but never a trailer.
int morvexenc_file(FILE * infile, FILE * outfile, const uint8_t * passwd,
    size_t passwdlen, struct morvexenc_params * P, int verbose, int force);

// State between the two phases of stream encryption; opaque.
struct morvexenc_file_cookie;

// morvexenc_file_prep(passwd, passwdlen, P, verbose, force, cookie):
// settles the parameters of P (choosing them if all are 0), draws a salt,
// derives the key and builds the header, before any output exists, so the
// caller can wipe the passphrase and only then create its output.  On
// success stores a new cookie holding the header and the key in *cookie,
// which the caller releases with morvexenc_file_cookie_free, and returns
// RESULT_OK; on failure returns a result code and leaves *cookie unwritten.
int morvexenc_file_prep(const uint8_t * passwd, size_t passwdlen,
    struct morvexenc_params * P, int verbose, int force,
    struct morvexenc_file_cookie ** cookie);

// morvexenc_file_copy(C, infile, outfile): writes the container of the
// cookie C (from a successful morvexenc_file_prep, never null) for infile,
// read to its end, to outfile, and wipes the key of C: a salt serves one
// container only, so a second copy of the same cookie stops the program by
// assertion.  The caller still releases C.  Returns
// RESULT_OK or a result code; on failure outfile may hold the header and
// part of the body, but never a trailer.
int morvexenc_file_copy(struct morvexenc_file_cookie * C, FILE * infile,
    FILE * outfile);

// morvexenc_file_cookie_free(C): wipes and frees the cookie C; does nothing
// when C is null.
void morvexenc_file_cookie_free(struct morvexenc_file_cookie * C);

// morvexdec_file_prep(infile, passwd, passwdlen, P, verbose, force, cookie):
// reads the header from infile, checks it and its parameters against P's
// limits (unless force), derives the key and verifies the passphrase, all
// before any plaintext exists, so the caller can create its output only
// afterwards.  On success stores a new cookie in *cookie, which the caller
// releases with morvexdec_file_cookie_free, and returns RESULT_OK; on
// failure returns a result code and leaves *cookie unwritten.
int morvexdec_file_prep(FILE * infile, const uint8_t * passwd,
    size_t passwdlen, struct morvexenc_params * P, int verbose, int force,
    struct morvexdec_file_cookie ** cookie);

// morvexdec_file_copy(C, outfile): decrypts the rest of the input stream of
// C (from a successful morvexdec_file_prep, never null; the stream untouched
// since) to outfile and then verifies the trailer.  Every plaintext byte is
// written before the trailer is tested: RESULT_ERR_INVALID after output
// means that output is not authentic.  C is not consumed.  Returns
// RESULT_OK or a result code.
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

// morvexenc_strerror(result): the fixed English text of a result code, as
// the morvex(1) tool reports it (without the file name that the tool adds
// to RESULT_ERR_WRITE and RESULT_ERR_READ).  The string is static and must
// not be freed or changed; a value outside the table gives a text saying so.
const char * morvexenc_strerror(int result);

#ifdef __cplusplus
}
#endif

#endif
