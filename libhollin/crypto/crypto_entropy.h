#ifndef LIBHOLLIN_CRYPTO_CRYPTO_ENTROPY_H
#define LIBHOLLIN_CRYPTO_CRYPTO_ENTROPY_H

#include <cstddef>
#include <cstdint>

// crypto_entropy_read(buf, buflen): fills the first buflen bytes of buf with
// output of the process's HMAC_DRBG (HMAC-SHA256), which is seeded from
// /dev/urandom (and RDRAND where present) on the first call, even one with
// buflen 0, and reseeded every 256 generate steps and before the first step
// in a process made by fork() after the seeding, so that parent and child
// never share output; a child made by any other copy of the process (a raw
// clone(2), even into a new PID namespace where it has its parent's process
// id) seeds it afresh, where the kernel can zero a page in a child.  Safe to call from several threads at once: the calls
// are served one after another.  Returns 0 on success; on failure -1 after
// a report of why, and buf may then hold anything.  A failed first seeding
// is retried by the next call.
int crypto_entropy_read(uint8_t * buf, size_t buflen);

// Internal entry points, not part of the library's interface.

// crypto_entropy_reset(): wipes the generator state and marks it
// uninstantiated, so that the next crypto_entropy_read seeds it afresh.
void crypto_entropy_reset(void);

// crypto_entropy_reset_placed(wipe_on_fork): crypto_entropy_reset, which
// also moves the state onto a page that the kernel zeroes in a child
// process (wipe_on_fork nonzero; the default, where the kernel offers such
// pages) or into ordinary memory (0), where only the fork handler and the
// process-id check tell a child.  Returns 1 if the state is now on such a
// page, else 0.
int crypto_entropy_reset_placed(int wipe_on_fork);

// crypto_entropy_reseed_counter(): the generator's reseed counter (1 after
// a seeding, plus 1 per generate step), or 0 while it is uninstantiated.
uint32_t crypto_entropy_reseed_counter(void);

// The ways a seeding mixes in the processor's generator, indexed from 0 to
// CRYPTO_ENTROPY_MIX_NIMPL - 1: not at all, or 32 bytes of RDRAND (x86-64).
constexpr int CRYPTO_ENTROPY_MIX_IMPL_NONE = 0;
constexpr int CRYPTO_ENTROPY_MIX_IMPL_RDRAND = 1;
constexpr int CRYPTO_ENTROPY_MIX_NIMPL = 2;

// One entry of the table of mixings, in the shape of every dispatch table
// (libhollin/cpusupport/cpusupport.h): name, runs, warning (none: a mixing
// has no self-test, as its words are only ever added beside the operating
// system's), then words(buf, len), which stores len words in buf and
// returns 0, or nonzero if it has none (null: nothing to mix in).
struct crypto_entropy_mix_impl {
	const char * name;
	int (* runs)(void);
	const char * warning;
	int (* words)(unsigned int * buf, size_t len);
};

// crypto_entropy_mix_impl_chosen(): the mixing crypto_entropy_read seeds
// with: the last entry that runs (RDRAND where the processor reports it,
// none otherwise).  Asked at each seeding, of the cached feature answer:
// with no self-test there is no choice to make once and keep.
int crypto_entropy_mix_impl_chosen(void);

// crypto_entropy_mix_impl_name(impl): a short name of mixing impl.
const char * crypto_entropy_mix_impl_name(int impl);

// crypto_entropy_mix_impl_runs(impl): 1 if this processor can run mixing
// impl, 0 if not.
int crypto_entropy_mix_impl_runs(int impl);

// crypto_entropy_mix_impl_entry(impl): the table's entry impl.
const struct crypto_entropy_mix_impl & crypto_entropy_mix_impl_entry(
    int impl);

// crypto_entropy_read_with(impl, buf, buflen): crypto_entropy_read, but
// every seeding it makes mixes in with impl whatever the process chose.
// impl must be one that crypto_entropy_mix_impl_runs allows.
int crypto_entropy_read_with(int impl, uint8_t * buf, size_t buflen);

#endif
