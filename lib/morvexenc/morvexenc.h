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
// P's limits unless force is nonzero.  The trailer is verified before
// anything is decrypted.  Returns RESULT_OK, or a result code
// (RESULT_ERR_PASSPHRASE for a wrong passphrase, RESULT_ERR_INVALID for a
// damaged container); on failure outbuf and *outlen are untouched.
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

// ---------------------------------------------------------------------------
// Internal entry points of the container library, declared here only so that
// its test suite can reach the steps one by one with figures of its own.  No
// program calls them and they are not part of the library's interface.
namespace morvexenc_internal {

// pickparams(maxmem, maxmemfrac, maxtime, logN, r, p, verbose): measures the
// memory limit and the derivation speed, chooses logN, r (always 8) and p
// to fit both (pickparams_fit) and stores them, printing them if verbose.
// Returns RESULT_OK, RESULT_ERR_MEMLIMIT, RESULT_ERR_CLOCK or RESULT_ERR_KDF;
// the outputs are written only on success.
int pickparams(size_t maxmem, double maxmemfrac, double maxtime, int * logN,
    uint32_t * r, uint32_t * p, int verbose);

// checkparams(maxmem, maxmemfrac, maxtime, logN, r, p, verbose, force):
// RESULT_ERR_INVALID if logN, r, p are out of range (checkparams_range);
// unless force, measures the limits and returns RESULT_ERR_MEMLIMIT,
// RESULT_ERR_CLOCK or RESULT_ERR_KDF if that fails and the result of
// checkparams_fit if the parameters exceed them.  Otherwise prints the
// parameters if verbose and returns RESULT_OK.
int checkparams(size_t maxmem, double maxmemfrac, double maxtime, int logN,
    uint32_t r, uint32_t p, int verbose, int force);

// display_params(logN, r, p, memlimit, opps, maxtime): prints the parameter
// display on standard error; memlimit 0 or opps 0 (not measured) leaves out
// the available memory or the time estimate.  logN lies in 0 to 255.
void display_params(int logN, uint32_t r, uint32_t p, size_t memlimit,
    double opps, double maxtime);

// pickparams_fit(memlimit, opps, maxtime, logN, r, p): the automatic choice
// for memlimit bytes (at least 1048576) and opps core operations per second
// within maxtime seconds; writes all three outputs.
void pickparams_fit(size_t memlimit, double opps, double maxtime,
    int * logN, uint32_t * r, uint32_t * p);

// checkparams_range(logN, r, p): RESULT_OK if logN lies in 1 to 63, r and p
// are nonzero and r * p is below 2^30; RESULT_ERR_INVALID otherwise.
int checkparams_range(int logN, uint32_t r, uint32_t p);

// checkparams_fit(memlimit, opps, maxtime, logN, r, p): for parameters that
// passed checkparams_range, RESULT_ERR_TOOBIG if they need more than
// memlimit bytes, else RESULT_ERR_TOOSLOW if they need more than maxtime
// seconds at opps core operations per second, else RESULT_OK.
int checkparams_fit(size_t memlimit, double opps, double maxtime, int logN,
    uint32_t r, uint32_t p);

// params_step(P, verbose, force): settles P->logN, r, p for encryption:
// pickparams when all are 0; otherwise checkparams, where exceeding a limit
// only prints a warning and out-of-range values give RESULT_ERR_PARAMS.
// Returns a result code.
int params_step(struct morvexenc_params * P, int verbose, int force);

// morvexenc_setup(header, dk, passwd, passwdlen, P, verbose, force): runs
// params_step, draws a salt and calls morvexenc_setup_salt.  Returns a result
// code; on failure header is unwritten.  The caller wipes dk in every case.
int morvexenc_setup(uint8_t header[96], uint8_t dk[64],
    const uint8_t * passwd, size_t passwdlen, struct morvexenc_params * P,
    int verbose, int force);

// morvexenc_setup_salt(header, dk, salt, passwd, passwdlen, P): derives dk
// from the passphrase and the 32-byte salt with P's settled logN (1 to 63),
// r and p, and builds the 96-byte header.  Returns RESULT_OK or
// RESULT_ERR_KDF (header then unwritten).
int morvexenc_setup_salt(uint8_t header[96], uint8_t dk[64],
    const uint8_t salt[32], const uint8_t * passwd, size_t passwdlen,
    const struct morvexenc_params * P);

// morvexdec_setup(header, dk, passwd, passwdlen, P, verbose, force): checks
// the checksum and parameters of a header whose magic and version have been
// tested, derives dk and verifies the header MAC.  P->logN, r, p receive the
// header's values first.  Returns a result code (RESULT_ERR_PASSPHRASE on a
// MAC mismatch).  The caller wipes dk in every case.
int morvexdec_setup(const uint8_t header[96], uint8_t dk[64],
    const uint8_t * passwd, size_t passwdlen, struct morvexenc_params * P,
    int verbose, int force);

// morvexdec_file_load_header(infile, header): reads the 96-byte header from
// infile, testing magic and version after the first 7 bytes.  Returns
// RESULT_OK, RESULT_ERR_INVALID, RESULT_ERR_VERSION or RESULT_ERR_READ.
int morvexdec_file_load_header(FILE * infile, uint8_t header[96]);

// encbuf_body(header, dk, inbuf, inbuflen, outbuf): writes the container
// for a header and key from morvexenc_setup(_salt) and the inbuflen bytes of
// inbuf to outbuf (inbuflen + 128 bytes).  Returns a result code.
int encbuf_body(const uint8_t header[96], const uint8_t dk[64],
    const uint8_t * inbuf, size_t inbuflen, uint8_t * outbuf);

// encfile_body(header, dk, infile, outfile): as encbuf_body, from infile to
// its end into outfile.  Returns a result code.
int encfile_body(const uint8_t header[96], const uint8_t dk[64],
    FILE * infile, FILE * outfile);

}

#endif
