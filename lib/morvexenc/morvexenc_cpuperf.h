#ifndef LIB_MORVEXENC_MORVEXENC_CPUPERF_H
#define LIB_MORVEXENC_MORVEXENC_CPUPERF_H

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

// morvexenc_cpuperf(opps): measures how many Salsa20/8 core operations per
// second the key derivation performs on this machine, with the mixing core
// it chose (the first derivation of the process chooses), by timing small
// derivations (N = 128, r = p = 1, counted as 512 operations each) from one
// tick of the monotonic clock until more than one clock resolution has
// passed, and stores the figure in *opps.  Measured afresh on every call.
// Returns RESULT_OK; or RESULT_ERR_CLOCK if a clock cannot be read (the
// clock routine has printed a diagnostic); or RESULT_ERR_KDF if a
// derivation fails (nothing is printed; errno is the derivation's).  On
// failure *opps is not written.
int morvexenc_cpuperf(double * opps);

// Internal entry point: the routines the measurement
// uses, with the calling conventions of monoclock_getres, monoclock_get
// and crypto_morvex.
struct morvexenc_cpuperf_ops {
	int (* getres)(double * resd);
	int (* get)(struct timeval * tv);
	int (* kdf)(const uint8_t * passwd, size_t passwdlen,
	    const uint8_t * salt, size_t saltlen, uint64_t N, uint32_t r,
	    uint32_t p, uint8_t * buf, size_t buflen);
};

// morvexenc_cpuperf_with(ops, opps): morvexenc_cpuperf() through the
// routines of *ops.
int morvexenc_cpuperf_with(const struct morvexenc_cpuperf_ops * ops,
    double * opps);

#endif
