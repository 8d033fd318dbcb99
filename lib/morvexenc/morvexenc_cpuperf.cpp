#include "lib/morvexenc/morvexenc_cpuperf.h"

#include "lib-platform/crypto/crypto_morvex.h"
#include "lib/morvexenc/morvexenc.h"
#include "libhollin/util/monoclock.h"

namespace {

// The derivations timed: small enough that the window ends soon after one
// clock step, large enough that the fixed overhead does not dominate.
constexpr uint64_t WARMUP_N = 16;
constexpr uint64_t COUNT_N = 128;

// Core operations of one counted derivation: 4 * N * r * p.
constexpr uint64_t COUNT_OPS = 4 * COUNT_N * 1 * 1;

// One derivation with an empty passphrase and salt and no output: the
// whole computation runs and nothing is written.
int
run_kdf(const morvexenc_cpuperf_ops * ops, uint64_t N)
{

	return (ops->kdf(nullptr, 0, nullptr, 0, N, 1, 1, nullptr, 0));
}

// Seconds from st to a fresh reading, in *diffd.
int
getclockdiff(const morvexenc_cpuperf_ops * ops, const struct timeval * st,
    double * diffd)
{
	struct timeval en;

	if (ops->get(&en))
		return (-1);
	*diffd = static_cast<double>(en.tv_sec - st->tv_sec) +
	    static_cast<double>(en.tv_usec - st->tv_usec) * 0.000001;
	return (0);
}

}

int
morvexenc_cpuperf_with(const struct morvexenc_cpuperf_ops * ops,
    double * opps)
{
	struct timeval st;
	double resd, diffd;
	uint64_t i = 0;

	if (ops->getres(&resd))
		return (RESULT_ERR_CLOCK);

	// Start the window at a clock tick, not part-way between two.
	if (ops->get(&st))
		return (RESULT_ERR_CLOCK);
	do {
		if (run_kdf(ops, WARMUP_N))
			return (RESULT_ERR_KDF);
		if (getclockdiff(ops, &st, &diffd))
			return (RESULT_ERR_CLOCK);
	} while (diffd <= 0.0);

	if (ops->get(&st))
		return (RESULT_ERR_CLOCK);
	do {
		if (run_kdf(ops, COUNT_N))
			return (RESULT_ERR_KDF);
		i += COUNT_OPS;
		if (getclockdiff(ops, &st, &diffd))
			return (RESULT_ERR_CLOCK);
	} while (diffd <= resd);

	*opps = static_cast<double>(i) / diffd;
	return (RESULT_OK);
}

int
morvexenc_cpuperf(double * opps)
{
	static constexpr morvexenc_cpuperf_ops system_ops = {
		monoclock_getres, monoclock_get, crypto_morvex
	};

	return (morvexenc_cpuperf_with(&system_ops, opps));
}
