#ifndef FUZZ_FUZZ_COMMON_H
#define FUZZ_FUZZ_COMMON_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/morvexenc/morvexenc.h"

// What the container fuzz targets share: the passphrase of the seed
// containers and limits under which every input runs in milliseconds.

namespace fuzz {

// The passphrase of every seed container (tests/vectors/containers and
// make_seeds).
constexpr char PASSPHRASE[] = "corpus passphrase";

inline const uint8_t *
passwd()
{

	return (reinterpret_cast<const uint8_t *>(PASSPHRASE));
}

inline size_t
passwdlen()
{

	return (sizeof(PASSPHRASE) - 1);
}

// Decryption limits: 1 MiB, the smallest memory limit the library applies,
// admits N * r up to 8192 (logN 13 at r = 1) and refuses anything larger
// as too big; one second bounds p.  A fuzzer cannot forge a header
// checksum, so only seed headers ever reach the derivation, and those
// cost milliseconds.  The time test rests on a speed measured afresh for
// each container from a single small derivation, so on a loaded machine
// it may refuse a cheap container now and then: results that depend on it
// are not compared.
inline struct morvexenc_params
dec_params()
{
	struct morvexenc_params P = {};

	P.maxmem = 1048576;
	P.maxmemfrac = 0.5;
	P.maxtime = 1.0;
	return (P);
}

// Stops the run with a message naming the broken property: the fuzzer
// reports it as a crash together with the input.
[[noreturn]] inline void
fail(const char * what, int rc)
{

	fprintf(stderr, "fuzz property broken: %s (result %d)\n", what, rc);
	abort();
}

// Results a decryption of arbitrary bytes may give under dec_params; any
// other means a fault (or a machine whose limits cannot be measured).
inline bool
dec_result_expected(int rc)
{

	switch (rc) {
	case RESULT_OK:
	case RESULT_ERR_INVALID:
	case RESULT_ERR_VERSION:
	case RESULT_ERR_TOOBIG:
	case RESULT_ERR_TOOSLOW:
	case RESULT_ERR_PASSPHRASE:
		return (true);
	default:
		return (false);
	}
}

// A read-only stream over size bytes of data; glibc accepts size 0 for
// reading only since 2.22, so an empty input gets an empty file instead.
inline FILE *
open_input(const uint8_t * data, size_t size)
{
	FILE * f;

	if (size == 0)
		f = fopen("/dev/null", "rb");
	else
		f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
	if (f == nullptr)
		fail("cannot open the input stream", 0);
	return (f);
}

}

#endif
