#ifndef MORVEX_MORVEXENC_H
#define MORVEX_MORVEXENC_H

// libmorvexenc: passphrase-protected containers, in memory and on streams.
//
// A container is a 96-byte header (magic "morvex", format version 0, the
// key-derivation parameters logN, r, p, a 32-byte salt, a checksum and a
// header MAC), the body (the plaintext encrypted with AES-256-CTR, exactly as
// long as the plaintext) and a 32-byte HMAC-SHA256 trailer over header and
// body: always the plaintext length plus 128 bytes (MORVEXENC_OVERHEAD).  The
// files that the morvex(1) tool writes and reads are these containers.
//
// The header is C99 and C++ alike, and the functions have C linkage, so C
// programs and foreign-function interfaces can call them.
//
// Any of the functions may be called from several threads at once, on
// distinct buffers, streams and cookies, and in a child that fork() made
// while other threads were inside the library; a process made by fork()
// never repeats a salt of its parent.  A call may run helper threads of its
// own (reading and writing a stream's body, faulting in a large table,
// mixing the p lanes of the key derivation at once as far as the memory
// limit holds a table for each, whose work the time limit still counts as
// one thread's),
// with every signal blocked; they are joined, and their buffers wiped,
// before it returns.
//
// Misuse never stops the host program: a call that breaks its contract (a
// null pointer where data must be, a cookie that is not live, is of the
// other kind or has served its copy, overlapping buffers) returns
// MORVEXENC_RESULT_ERR_MISUSE, and a parameter
// record that breaks its rules returns MORVEXENC_RESULT_ERR_PARAMS; either comes
// before anything is read, written, derived or printed.  A pointer whose
// length is 0 may be null.  Assertions in the library guard only its own
// invariants, never the caller's arguments.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result codes of every operation below.  The values are fixed.  The
// names carry the library's prefix, so that a program's own RESULT_OK and
// the like do not clash with them.
enum {
	MORVEXENC_RESULT_OK = 0,		// success
	MORVEXENC_RESULT_ERR_MEMLIMIT = 1,	// determining the available
						// memory failed
	MORVEXENC_RESULT_ERR_CLOCK = 2,		// reading a clock failed
	MORVEXENC_RESULT_ERR_KDF = 3,		// the key derivation failed
	MORVEXENC_RESULT_ERR_SALT = 4,		// drawing the salt failed
	MORVEXENC_RESULT_ERR_CIPHER = 5,	// expanding the AES key failed
	MORVEXENC_RESULT_ERR_NOMEM = 6,		// an allocation failed
	MORVEXENC_RESULT_ERR_INVALID = 7,	// not a valid container, or not
						// authentic
	MORVEXENC_RESULT_ERR_VERSION = 8,	// container format version is
						// not 0
	MORVEXENC_RESULT_ERR_TOOBIG = 9,	// decrypting would need too much
						// memory
	MORVEXENC_RESULT_ERR_TOOSLOW = 10,	// decrypting would take too
						// much CPU time
	MORVEXENC_RESULT_ERR_PASSPHRASE = 11,	// the passphrase is wrong
	MORVEXENC_RESULT_ERR_WRITE = 12,	// writing the output failed
	MORVEXENC_RESULT_ERR_READ = 13,		// reading the input failed
	MORVEXENC_RESULT_ERR_PARAMS = 14,	// explicit parameters are out of
						// range, or logN, r, p break
						// their rules
	MORVEXENC_RESULT_ERR_MISUSE = 15	// the call breaks its contract
};

// The bytes a container holds beyond its plaintext: the 96-byte header and
// the 32-byte trailer.  A buffer encryption writes inbuflen +
// MORVEXENC_OVERHEAD bytes; a decryption of inbuflen bytes gives inbuflen -
// MORVEXENC_OVERHEAD.
#define MORVEXENC_OVERHEAD 128

// The release of the library, major, minor and patch (1.4.0 is 1, 4, 0),
// for a program that needs a newer call: the soname follows the binary
// interface instead.  The installed header defines them here, from the
// version its build was configured with; inside the source tree the build
// passes the same numbers on the command line.
// @MORVEXENC_VERSION_MACROS@

// Limits and cost parameters of one operation.  The key derivation uses
// N = 2^logN, needs 128 * r * N bytes of memory and costs 4 * N * r * p
// applications of the Salsa20/8 core.
//
// maxmem caps the memory the derivation may use (0: no cap); maxmemfrac is
// the largest fraction of the memory found available (a value above 0.5, or
// exactly 0, counts as 0.5); maxtime is the CPU time allowed, in seconds at
// the speed measured on this machine.  Whatever maxmem says, 1 MiB is always
// allowed.  The tool's defaults are below.
//
// logN, r and p are either all 0 or all nonzero.  For encryption all 0 asks
// for a choice that fits the limits, and the choice is written back; all
// nonzero gives them explicitly (logN 1 to 63, r * p below 2^30), and
// exceeding a limit is then only a warning (see morvexenc_warnings); a
// record that breaks these rules gives MORVEXENC_RESULT_ERR_PARAMS.  For
// decryption they are outputs only: whatever they hold on entry is
// ignored, and a decryption that has read a whole header stores the
// header's values there, whether it then succeeds or not.  So a record
// that one decryption filled serves the next one as it is.
struct morvexenc_params {
	size_t maxmem;
	double maxmemfrac;
	double maxtime;
	int logN;
	uint32_t r;
	uint32_t p;
};

// The morvex(1) tool's defaults, as initialisers of a struct
// morvexenc_params (C99 and C++ alike): for encryption maxmem 0 (no cap),
// maxmemfrac 0.125, maxtime 5.0 seconds and parameters chosen to fit; for
// decryption maxmem 0, maxmemfrac 0.5, maxtime 300.0 seconds (logN, r, p
// 0, which a decryption ignores).
#define MORVEXENC_PARAMS_ENC_DEFAULT { 0, 0.125, 5.0, 0, 0, 0 }
#define MORVEXENC_PARAMS_DEC_DEFAULT { 0, 0.5, 300.0, 0, 0, 0 }

// morvexenc_params_enc_default(P), morvexenc_params_dec_default(P): store
// the tool's encryption (decryption) defaults, as above, in *P, for callers
// that cannot use the macros (foreign-function interfaces).  Return
// MORVEXENC_RESULT_OK, or MORVEXENC_RESULT_ERR_MISUSE if P is null.
int morvexenc_params_enc_default(struct morvexenc_params * P);
int morvexenc_params_dec_default(struct morvexenc_params * P);

// State between the two phases of stream decryption; opaque.
struct morvexdec_file_cookie;

// In every operation passwd points to the passwdlen bytes of the passphrase
// (no terminator needed or counted; null only with passwdlen 0), P is never
// null, verbose nonzero prints the parameters used on standard error, and
// force nonzero skips the memory and time tests (never the range tests).
// Streams are never null and belong to the caller: nothing here flushes or
// closes them.  A stream body is read through the input's descriptor where
// it has one, once the bytes its buffer holds are taken (for that moment
// the descriptor is a pipe at its end, so no other thread may use it
// during the call); afterwards the stream's buffer is empty.  Each
// operation wipes the derived key and cipher state it creates before it
// returns.
//
// Besides MORVEXENC_RESULT_ERR_MISUSE and MORVEXENC_RESULT_ERR_PARAMS
// (above), the setup of an encryption can fail with
// MORVEXENC_RESULT_ERR_MEMLIMIT, MORVEXENC_RESULT_ERR_CLOCK,
// MORVEXENC_RESULT_ERR_KDF (also when no working key-derivation code is
// found), MORVEXENC_RESULT_ERR_SALT or MORVEXENC_RESULT_ERR_NOMEM; that of a
// decryption with MORVEXENC_RESULT_ERR_INVALID, MORVEXENC_RESULT_ERR_VERSION,
// MORVEXENC_RESULT_ERR_MEMLIMIT, MORVEXENC_RESULT_ERR_CLOCK,
// MORVEXENC_RESULT_ERR_KDF, MORVEXENC_RESULT_ERR_TOOBIG,
// MORVEXENC_RESULT_ERR_TOOSLOW, MORVEXENC_RESULT_ERR_PASSPHRASE or
// MORVEXENC_RESULT_ERR_NOMEM (and MORVEXENC_RESULT_ERR_READ from a stream).
// Each body can fail with MORVEXENC_RESULT_ERR_CIPHER or
// MORVEXENC_RESULT_ERR_NOMEM, a stream's with MORVEXENC_RESULT_ERR_READ or
// MORVEXENC_RESULT_ERR_WRITE.

// morvexenc_buf(inbuf, inbuflen, outbuf, passwd, passwdlen, P, verbose,
// force): encrypts the inbuflen bytes of inbuf (null only if inbuflen is 0)
// and writes the whole container, inbuflen + MORVEXENC_OVERHEAD bytes, to
// outbuf (never null), which must not overlap inbuf.  Returns
// MORVEXENC_RESULT_OK or a result code of an encryption's setup and body;
// MORVEXENC_RESULT_ERR_MISUSE also if inbuflen + 128 does not fit a size_t.
// On failure outbuf may hold the header, never a body or trailer.
int morvexenc_buf(const uint8_t * inbuf, size_t inbuflen, uint8_t * outbuf,
    const uint8_t * passwd, size_t passwdlen, struct morvexenc_params * P,
    int verbose, int force);

// morvexdec_buf(inbuf, inbuflen, outbuf, outlen, passwd, passwdlen, P,
// verbose, force): decrypts the container of inbuflen bytes at inbuf (null
// only if inbuflen is 0) into outbuf, which holds at least inbuflen - 128
// bytes (null only if inbuflen is 128 or less) and must not overlap inbuf,
// and stores that count in *outlen (outlen never null).  The container's
// parameters must fit P's limits unless force is nonzero.  Returns
// MORVEXENC_RESULT_OK or a result code of a decryption's setup and body;
// MORVEXENC_RESULT_ERR_INVALID also when the trailer does not match.  The
// whole container is at hand, so the trailer is tested before anything is
// decrypted: on any failure outbuf and *outlen are left untouched, and
// unauthentic plaintext never reaches the caller.
int morvexdec_buf(const uint8_t * inbuf, size_t inbuflen, uint8_t * outbuf,
    size_t * outlen, const uint8_t * passwd, size_t passwdlen,
    struct morvexenc_params * P, int verbose, int force);

// morvexenc_file(infile, outfile, passwd, passwdlen, P, verbose, force):
// reads infile to its end and writes the container to outfile, as
// morvexenc_file_prep, morvexenc_file_copy and morvexenc_file_cookie_free in
// one call.  Returns MORVEXENC_RESULT_OK or a result code of an encryption's
// setup and a stream's body; on failure outfile may hold the header and part
// of the body, but never a trailer.
int morvexenc_file(FILE * infile, FILE * outfile, const uint8_t * passwd,
    size_t passwdlen, struct morvexenc_params * P, int verbose, int force);

// State between the two phases of stream encryption; opaque.
//
// Each cookie of either kind serves one copy, in the process that prepared
// it.  The library keeps a list of the cookies that are live (made by a
// prep and not yet freed), with their kind, and looks a cookie up there
// before it touches it: a copy with a cookie that is not live, that is of
// the other kind, that has served its copy or that a parent process
// prepared before fork() (an encryption there would repeat the parent's
// salt and keystream) returns MORVEXENC_RESULT_ERR_MISUSE and reads and writes
// nothing; freeing a cookie that is not live or of the other kind does
// nothing, so a second free is harmless, and a child may free the cookies
// it inherited.  The one misuse this cannot catch is a stale pointer
// to a freed cookie whose memory a new cookie has taken since: it is that
// new cookie's pointer.  A cookie must not be freed while a copy on it
// runs.
struct morvexenc_file_cookie;

// morvexenc_file_prep(passwd, passwdlen, P, verbose, force, cookie): settles
// the parameters of P (choosing them if all are 0), draws a salt, derives the
// key and builds the header, before any output exists, so the caller can wipe
// the passphrase and only then create its output.  On success stores a new
// cookie holding the header and the key in *cookie (cookie never null), which
// the caller releases with morvexenc_file_cookie_free, and returns
// MORVEXENC_RESULT_OK; on failure returns a result code of an encryption's
// setup and leaves *cookie unwritten.
int morvexenc_file_prep(const uint8_t * passwd, size_t passwdlen,
    struct morvexenc_params * P, int verbose, int force,
    struct morvexenc_file_cookie ** cookie);

// morvexenc_file_copy(C, infile, outfile): writes the container of the cookie
// C (from a successful morvexenc_file_prep) for infile, read to its end, to
// outfile, and wipes the key of C.  A salt serves one container only: a second
// copy of the same cookie, or one with a cookie that is not live, returns
// MORVEXENC_RESULT_ERR_MISUSE and writes nothing, in every build.  The caller
// still releases C.  Returns MORVEXENC_RESULT_OK or a result code of a
// stream's body; on failure outfile may hold the header and part of the body,
// but never a trailer.
int morvexenc_file_copy(struct morvexenc_file_cookie * C, FILE * infile,
    FILE * outfile);

// morvexenc_file_cookie_free(C): wipes and frees the cookie C; does nothing
// when C is null, not live or a decryption cookie.
void morvexenc_file_cookie_free(struct morvexenc_file_cookie * C);

// morvexdec_file_prep(infile, passwd, passwdlen, P, verbose, force, cookie):
// reads the header from infile, checks it and its parameters against P's
// limits (unless force), derives the key and verifies the passphrase, all
// before any plaintext exists, so the caller can create its output only
// afterwards.  On success stores a new cookie in *cookie (cookie never null),
// which the caller releases with morvexdec_file_cookie_free, and returns
// MORVEXENC_RESULT_OK; on failure returns a result code of a decryption's
// setup and leaves *cookie unwritten.
int morvexdec_file_prep(FILE * infile, const uint8_t * passwd,
    size_t passwdlen, struct morvexenc_params * P, int verbose, int force,
    struct morvexdec_file_cookie ** cookie);

// morvexdec_file_copy(C, outfile): decrypts the rest of the input stream of C
// (from a successful morvexdec_file_prep; the stream untouched since) to
// outfile and then verifies the trailer.  Every plaintext byte is written
// before the trailer is tested: MORVEXENC_RESULT_ERR_INVALID after output
// means that output is not authentic.  C is not consumed, but serves one copy:
// a second one, or one with a cookie that is not live, returns
// MORVEXENC_RESULT_ERR_MISUSE and reads and writes nothing.  Returns
// MORVEXENC_RESULT_OK or a result code of a stream's body;
// MORVEXENC_RESULT_ERR_INVALID also when fewer than 32 bytes follow the
// header or the trailer does not match.
int morvexdec_file_copy(struct morvexdec_file_cookie * C, FILE * outfile);

// morvexdec_file_cookie_free(C): wipes and frees the cookie C; does nothing
// when C is null, not live or an encryption cookie.
void morvexdec_file_cookie_free(struct morvexdec_file_cookie * C);

// Where the body of a stream operation goes, for the _sink forms of the
// copies below (since version node MORVEXENC_2.2): a descriptor, or a
// stream.  The body is read ahead and written behind on two helper
// threads, in the same way for every kind of input and output; the
// plaintext the library held is wiped before the call returns.
//
// fd: the descriptor written with write(2), from its present offset; -1 to
// write f with fwrite instead.  Neither is flushed, synced or closed; a
// regular file's descriptor may be switched to O_DIRECT for whole aligned
// chunks during the call, and has its own flags back afterwards.
// commit: null, or called once on the calling thread, with commit_arg,
// after the last byte (the trailer of an encryption) is written and, for a
// decryption, the trailer has matched: the caller's step that makes the
// output final (a sync and a rename, say).  It returns 0, or -1 with errno
// set, which the copy returns as MORVEXENC_RESULT_ERR_WRITE.  A copy that
// fails never calls it.
// progress: null, or called on the calling thread, with progress_arg, at
// least once for every chunk of the body (up to 1 MiB) with the count of
// body bytes done so far: read and encrypted, or decrypted and handed to
// the writer.  Neither callback may call the library.
struct morvexenc_sink {
	int fd;
	FILE * f;
	int (* commit)(void * commit_arg);
	void * commit_arg;
	void (* progress)(void * progress_arg, uint64_t bytes_done);
	void * progress_arg;
};

// morvexenc_file_copy_sink(C, infile, out), morvexdec_file_copy_sink(C,
// out): morvexenc_file_copy and morvexdec_file_copy into the sink *out
// (never null; fd not -1 or f not null).  MORVEXENC_RESULT_ERR_MISUSE also
// for a sink with neither, and MORVEXENC_RESULT_ERR_NOMEM also when a
// helper thread cannot be started.
int morvexenc_file_copy_sink(struct morvexenc_file_cookie * C,
    FILE * infile, const struct morvexenc_sink * out);
int morvexdec_file_copy_sink(struct morvexdec_file_cookie * C,
    const struct morvexenc_sink * out);

// morvexdec_file(infile, outfile, passwd, passwdlen, P, verbose, force):
// morvexdec_file_prep, morvexdec_file_copy and morvexdec_file_cookie_free
// in one call.  Returns the first failure, else the result of the copy.
int morvexdec_file(FILE * infile, FILE * outfile, const uint8_t * passwd,
    size_t passwdlen, struct morvexenc_params * P, int verbose, int force);

// morvexdec_file_printparams(infile): reads a container header from infile
// and prints its parameters and the memory needed to decrypt it (the memory
// field of morvexdec_file_header) on standard error.  Only magic, version and
// length are tested.  Returns MORVEXENC_RESULT_OK,
// MORVEXENC_RESULT_ERR_INVALID, MORVEXENC_RESULT_ERR_VERSION,
// MORVEXENC_RESULT_ERR_READ or MORVEXENC_RESULT_ERR_MISUSE (infile null).
int morvexdec_file_printparams(FILE * infile);

// What a container's header claims, as morvex(1) info shows it.
struct morvexdec_header_params {
	int logN;		// N = 2^logN; 0 to 255 as the header has it
	uint32_t r;
	uint32_t p;
	// Bytes a decryption needs at least: 128 * r * (N + p) + 256 * r + 64
	// (the table, the blocks and the scratch), UINT64_MAX if that does
	// not fit in 64 bits.
	uint64_t memory;
	// Work of the derivation in applications of the Salsa20/8 core,
	// 4 * N * r * p: the time needed is this divided by the machine's
	// speed in core applications per second.
	double ops;
};

// morvexdec_buf_header(inbuf, inbuflen, H): parses the header at the start of
// the inbuflen bytes at inbuf (null only if inbuflen is 0) into *H (H never
// null), with the tests of morvexdec_file_printparams: magic, version and
// length only, so a damaged or out-of-range header is described as it is.
// Prints nothing and writes *H only on success.  Returns MORVEXENC_RESULT_OK,
// MORVEXENC_RESULT_ERR_INVALID (fewer than 7 bytes, wrong magic, fewer than
// 96 bytes), MORVEXENC_RESULT_ERR_VERSION (version not 0, tested after 7
// bytes) or MORVEXENC_RESULT_ERR_MISUSE.
int morvexdec_buf_header(const uint8_t * inbuf, size_t inbuflen,
    struct morvexdec_header_params * H);

// morvexdec_file_header(infile, H): as morvexdec_buf_header for the header
// read from infile, which then stands right behind it;
// MORVEXENC_RESULT_ERR_READ if reading fails.
int morvexdec_file_header(FILE * infile, struct morvexdec_header_params * H);

// Where the library's own warnings go (the explicit parameters that
// exceed a limit, a processor-specific path that failed its self-test, a
// failing random source): printed on standard error, "name: text" with the
// name the program was started under; dropped; or handed to a function.
enum {
	MORVEXENC_WARNINGS_PRINT = 0,	// the default
	MORVEXENC_WARNINGS_QUIET = 1,
	MORVEXENC_WARNINGS_CALLBACK = 2
};

// A receiver of warnings: text is one warning, without the program name
// and the line end, valid during the call only.  It runs on the thread
// that raised the warning, inside a library call, one warning at a time;
// it must not call the library (a warning it raises is dropped, and
// morvexenc_warnings from inside it returns MORVEXENC_RESULT_ERR_MISUSE).
typedef void morvexenc_warning_fn(const char * text, void * arg);

// morvexenc_warnings(mode, fn, arg): sends the library's later warnings where
// mode says, to fn(text, arg) for MORVEXENC_WARNINGS_CALLBACK (fn and arg are
// ignored for the other modes).  Process-wide and thread-safe: once it
// returns, no warning reaches the previous receiver.  The parameter display
// that verbose asks for is not a warning and is always printed.  Returns
// MORVEXENC_RESULT_OK, or MORVEXENC_RESULT_ERR_MISUSE (mode unknown, fn null
// for a callback, or called from a receiver) with the setting unchanged.
int morvexenc_warnings(int mode, morvexenc_warning_fn * fn, void * arg);

// morvexenc_strerror(result): the fixed English text of a result code, as the
// morvex(1) tool reports it (without the file name that the tool adds to
// MORVEXENC_RESULT_ERR_WRITE and MORVEXENC_RESULT_ERR_READ).  The string is
// static and must not be freed or changed; a value outside the table gives a
// text saying so.
const char * morvexenc_strerror(int result);

#ifdef __cplusplus
}
#endif

#endif
