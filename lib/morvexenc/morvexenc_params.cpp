#include "lib/morvexenc/morvexenc.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lib-platform/util/memlimit.h"
#include "lib/morvexenc/morvexenc_cpuperf.h"
#include "libhollin/util/humansize.h"
#include "libhollin/util/warnp.h"

// Parameter policy of the container library: the automatic choice, the
// tests of given parameters, and their display.

using namespace morvexenc_internal;

namespace {

// Parameter rules.
constexpr uint32_t RP_MAX = 1073741823;	// r * p must stay below 2^30
constexpr double OPSLIMIT_MIN = 32768;	// never choose less work than 2^15
constexpr uint32_t AUTO_R = 8;
// The derivation's scratch XY is 256 * r + 64 bytes: two blocks and this.
constexpr uint64_t XY_EXTRA = 64;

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
	// Every term but the scratch's 64 counts r times, whatever N is.
	if (r == 0)
		return (XY_EXTRA);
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

	// A caller's record, not an invariant: half-explicit parameters are
	// refused, never asserted.
	if (!(((P->logN == 0) && (P->r == 0) && (P->p == 0)) ||
	    ((P->logN != 0) && (P->r != 0) && (P->p != 0))))
		return (RESULT_ERR_PARAMS);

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

}
