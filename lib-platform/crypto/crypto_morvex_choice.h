#ifndef LIB_PLATFORM_CRYPTO_CRYPTO_MORVEX_CHOICE_H
#define LIB_PLATFORM_CRYPTO_CRYPTO_MORVEX_CHOICE_H

#include "lib/crypto/crypto_morvex_smix.h"

// The choice of the key derivation's mixing core, once per process.
// Internal to the derivation driver; not part of the library's interface.
// The table has the shape of every dispatch table
// (libhollin/cpusupport/cpusupport.h) and the same accessors; the choice
// differs from the others' in what the race among cores asks: every entry
// this processor runs is self-tested, the portable one too (no core stands
// behind it), an entry that fails has its warning printed, and of those
// that pass the one that mixes a small block fastest in a race of well
// under a millisecond is chosen (ties: the earlier).  If none passes, the
// choice is CRYPTO_MORVEX_SMIX_NONE.

// One entry: name, runs, the warning of a failed self-test, then the core.
struct crypto_morvex_impl {
	const char * name;
	int (* runs)(void);
	const char * warning;
	crypto_morvex_smix_t smix;
};

// The cores, the portable one first; the SSE2 one is built on x86-64 only.
constexpr int CRYPTO_MORVEX_SMIX_PORTABLE = 0;
constexpr int CRYPTO_MORVEX_SMIX_SSE2 = 1;
constexpr int CRYPTO_MORVEX_NSMIX = 2;
// The choice when no core passes the self-test.
constexpr int CRYPTO_MORVEX_SMIX_NONE = CRYPTO_MORVEX_NSMIX;

// crypto_morvex_choose(): the choice, made now (which may print warnings)
// if this process has not made it yet.  Safe from any number of threads.
int crypto_morvex_choose(void);

// crypto_morvex_impl_chosen(): the choice if made, else -1; never makes
// it, so that a test can see which call does.
int crypto_morvex_impl_chosen(void);

// crypto_morvex_impl_name(impl): a short name of core impl, for messages.
const char * crypto_morvex_impl_name(int impl);

// crypto_morvex_impl_runs(impl): 1 if this processor can run core impl, 0
// if not; no self-test.
int crypto_morvex_impl_runs(int impl);

// crypto_morvex_impl_entry(impl): the table's entry impl; its core may be
// called only if crypto_morvex_impl_runs(impl).  Also for a test to start
// a stand-in from.
const struct crypto_morvex_impl & crypto_morvex_impl_entry(int impl);

// crypto_morvex_rechoose(impl, stand_in): makes the choice again, as at the
// first derivation, but self-tests and races stand_in in place of entry
// impl (a failure warns and leaves errno 0, as there), and stores it as
// this process's; returns it.  Later derivations run the table's own
// entries, whatever stand_in holds.  Not while another thread derives.
int crypto_morvex_rechoose(int impl,
    const struct crypto_morvex_impl & stand_in);

#endif
