#ifndef LIB_MORVEXENC_MORVEXENC_H
#define LIB_MORVEXENC_MORVEXENC_H

// The public interface: result codes, the parameter record and the
// operations.
#include "include/morvex/morvexenc.h"

// The result codes by their short names, for the library's own code and
// its tests; the installed header has only the prefixed ones.
constexpr int RESULT_OK = MORVEXENC_RESULT_OK;
constexpr int RESULT_ERR_MEMLIMIT = MORVEXENC_RESULT_ERR_MEMLIMIT;
constexpr int RESULT_ERR_CLOCK = MORVEXENC_RESULT_ERR_CLOCK;
constexpr int RESULT_ERR_KDF = MORVEXENC_RESULT_ERR_KDF;
constexpr int RESULT_ERR_SALT = MORVEXENC_RESULT_ERR_SALT;
constexpr int RESULT_ERR_CIPHER = MORVEXENC_RESULT_ERR_CIPHER;
constexpr int RESULT_ERR_NOMEM = MORVEXENC_RESULT_ERR_NOMEM;
constexpr int RESULT_ERR_INVALID = MORVEXENC_RESULT_ERR_INVALID;
constexpr int RESULT_ERR_VERSION = MORVEXENC_RESULT_ERR_VERSION;
constexpr int RESULT_ERR_TOOBIG = MORVEXENC_RESULT_ERR_TOOBIG;
constexpr int RESULT_ERR_TOOSLOW = MORVEXENC_RESULT_ERR_TOOSLOW;
constexpr int RESULT_ERR_PASSPHRASE = MORVEXENC_RESULT_ERR_PASSPHRASE;
constexpr int RESULT_ERR_WRITE = MORVEXENC_RESULT_ERR_WRITE;
constexpr int RESULT_ERR_READ = MORVEXENC_RESULT_ERR_READ;
constexpr int RESULT_ERR_PARAMS = MORVEXENC_RESULT_ERR_PARAMS;
constexpr int RESULT_ERR_MISUSE = MORVEXENC_RESULT_ERR_MISUSE;

#include <new>

#include "lib/morvexenc/morvexenc_hooks.h"
#include "libhollin/crypto/crypto_aes.h"
#include "libhollin/crypto/crypto_aesctr.h"
#include "libhollin/util/memlock.h"

// The first member of each cookie: its place in the list of live cookies,
// its kind, and whether it has served its copy (or belongs to the parent
// of this process).  Only the list's functions below read or write it.
struct cookie_link {
	struct cookie_link * prev;
	struct cookie_link * next;
	enum morvexenc_site kind;
	bool used;
};

// State between the two phases of stream decryption.  Allocated by
// morvexdec_file_prep, released by morvexdec_file_cookie_free.
struct morvexdec_file_cookie {
	struct cookie_link link;
	FILE * infile;		// borrowed; stands at the first body byte
	uint8_t header[96];	// the container header as read
	uint8_t dk[64];		// derived key: AES key, then HMAC key; secret
};

// State between the two phases of stream encryption.  Allocated by
// morvexenc_file_prep, released by morvexenc_file_cookie_free.
struct morvexenc_file_cookie {
	struct cookie_link link;
	uint8_t header[96];	// the header to write
	uint8_t dk[64];		// derived key; secret; wiped by the copy
};


// ---------------------------------------------------------------------------
// Internal entry points of the container library: its steps one by one,
// each with the figures its caller gives.  Not part of the library's
// interface.
namespace morvexenc_internal {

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

// The cookies of both kinds are made and released alike, through the
// allocation hook of their site, and registered while live, so that a
// copy or a release can tell a live cookie from any other pointer without
// touching what the pointer points to (morvexenc_cookies.cpp).

// cookie_register(l, kind): adds the link l of a new cookie of kind to the
// list, unused.
void cookie_register(struct cookie_link * l, enum morvexenc_site kind);

// cookie_new<T>(site): a new zeroed T, its pages kept out of swap where the
// limit allows, registered live and unused, or null if it cannot be
// allocated.
template <typename T>
T *
cookie_new(enum morvexenc_site site)
{
	void * mem;
	T * C;

	if ((mem = hooks_alloc_by(morvexenc_hooks_active.alloc, sizeof(T),
	    site)) == nullptr)
		return (nullptr);
	C = new (mem) T();
	memlock_hold(C, sizeof(T));
	cookie_register(&C->link, site);
	return (C);
}

// cookie_claim(C, kind): RESULT_OK, and marks the cookie used, if C is a
// live and unused cookie of kind, prepared in this process; else
// RESULT_ERR_MISUSE.  C is only compared with the live cookies, never read
// unless it is one.  Of two threads claiming one cookie, one succeeds.  A
// child of fork() finds every cookie of its parent used: an encryption
// there would repeat the parent's salt and keystream.
int cookie_claim(void * C, enum morvexenc_site kind);

// cookie_delete(C, len, kind): if C is a live cookie of kind, unregisters
// it, wipes and unlocks its len bytes and releases it through the hook of
// kind; otherwise does nothing.
void cookie_delete(void * C, size_t len, enum morvexenc_site kind);

// key_hmac(dk): the second half of dk, the key of both MACs.
inline const uint8_t *
key_hmac(const uint8_t dk[64])
{

	return (dk + KEY_LEN);
}

// The body cipher of one operation (the buffer calls and the pipeline):
// expanded key and CTR stream, released together (stream first) at the
// latest when the operation returns.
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

// cipher_start(c, dk): keys c with the first half of dk and nonce 0.
// Returns RESULT_OK, RESULT_ERR_CIPHER or RESULT_ERR_NOMEM (c then holds
// nothing).
inline int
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

// mem_minimum(logN, r, p): the bytes a derivation with N = 2^logN, r and p
// allocates: 128 * r * (N + p) for its table V and blocks B, plus
// 256 * r + 64 for its scratch XY.  logN is at least 0.  UINT64_MAX if
// that does not fit in 64 bits (or logN is above 63 and r is not 0); 64 if
// r is 0, as the sum counts it.
uint64_t mem_minimum(int logN, uint32_t r, uint32_t p);

// display_params(logN, r, p, memlimit, opps, maxtime): prints the parameter
// display on standard error; memlimit 0 or opps 0 (not measured) leaves out
// the available memory or the time estimate.  logN lies in 0 to 255.
void display_params(int logN, uint32_t r, uint32_t p, size_t memlimit,
    double opps, double maxtime);

// pickparams_fit(memlimit, opps, maxtime, logN, r, p): the automatic choice
// for memlimit bytes (at least 1048576) and opps core operations per second
// within maxtime seconds; writes all three outputs.  The whole derivation
// (mem_minimum) fits in memlimit.
void pickparams_fit(size_t memlimit, double opps, double maxtime,
    int * logN, uint32_t * r, uint32_t * p);

// checkparams_range(logN, r, p): RESULT_OK if logN lies in 1 to 63, r and p
// are nonzero and r * p is below 2^30; RESULT_ERR_INVALID otherwise.
int checkparams_range(int logN, uint32_t r, uint32_t p);

// checkparams_fit(memlimit, opps, maxtime, logN, r, p): for parameters that
// passed checkparams_range, RESULT_ERR_TOOBIG if they need more than
// memlimit bytes (mem_minimum), else RESULT_ERR_TOOSLOW if they need more
// than maxtime seconds at opps core operations per second, else RESULT_OK.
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

// morvexdec_buf_load_header(inbuf, inbuflen): the tests of a header at the
// start of inbuflen bytes: RESULT_ERR_INVALID for fewer than 7 bytes or a
// wrong magic, RESULT_ERR_VERSION for a version other than 0, then
// RESULT_ERR_INVALID for fewer than 96 bytes; else RESULT_OK.
int morvexdec_buf_load_header(const uint8_t * inbuf, size_t inbuflen);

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
// its end into outfile, through the body pipeline (morvexenc_pipeline.h).
// Returns a result code.
int encfile_body(const uint8_t header[96], const uint8_t dk[64],
    FILE * infile, FILE * outfile);

}

#endif
