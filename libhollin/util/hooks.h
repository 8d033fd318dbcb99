#ifndef LIBHOLLIN_UTIL_HOOKS_H
#define LIBHOLLIN_UTIL_HOOKS_H

#include <cstddef>
#include <cstdlib>

struct cpusupport_cpuid_regs;

// The places where this layer meets the machine and a test needs a
// stand-in: the allocations a fault can hit, the random device, the
// processor's generator, CPUID and the ARM capability bits, and every wipe
// of a secret.  A higher layer keeps its own seams in a structure of the
// same kind.
// Every member of hooks_active is null in a normal run, which means the real
// operation; a test installs a whole structure for a scope
// (tests/helpers/hooks.h) and gets the previous one back at its end.  The
// structure is read, never written, by the libraries; it must not be swapped
// while another thread may be inside them.

// The allocations a hook can tell apart.
enum hooks_site {
	HOOKS_AES_KEY,		// an expanded AES key (either implementation)
	HOOKS_CTR_STREAM	// a counter-mode stream
};

struct hooks {
	// Allocates len bytes for site, or returns NULL; what it returns is
	// released through release (or free() if release is null).
	void * (* alloc)(size_t len, enum hooks_site site);
	void (* release)(void * p, enum hooks_site site);

	// The device entropy_read opens instead of /dev/urandom; the
	// messages still name /dev/urandom.
	const char * entropy_path;

	// The processor generator the entropy pool mixes in; same contract as
	// generate_seed_rdrand.  Consulted only where RDRAND is reported.
	int (* rdrand)(unsigned int * buf, size_t len);

	// CPUID for (leaf, subleaf), as the feature detectors execute it.
	void (* cpuid)(unsigned int leaf, unsigned int subleaf,
	    struct cpusupport_cpuid_regs * regs);

	// getauxval(AT_HWCAP), as the ARM feature detectors read it.
	unsigned long (* hwcap)(void);

	// getauxval(AT_HWCAP2), as the 32-bit ARM and the POWER feature
	// detectors read it.
	unsigned long (* hwcap2)(void);

	// Told of every wipe by insecure_memzero, in the wiping thread, after
	// the len bytes at buf were zeroed, with wipe_ctx as ctx.
	void (* wipe)(const volatile void * buf, size_t len, void * ctx);
	void * wipe_ctx;
};

extern struct hooks hooks_active;

// hooks_alloc_by(alloc, len, site), hooks_release_by(release, p, site):
// malloc and free, unless the hook alloc or release of some layer's hook
// structure stands in (with that layer's kind of site).  hooks_release_by
// accepts NULL.
template <typename Site>
inline void *
hooks_alloc_by(void * (* alloc)(size_t, Site), size_t len, Site site)
{

	if (alloc != nullptr)
		return (alloc(len, site));
	return (malloc(len));
}

template <typename Site>
inline void
hooks_release_by(void (* release)(void *, Site), void * p, Site site)
{

	if (release != nullptr)
		release(p, site);
	else
		free(p);
}

// hooks_alloc(len, site), hooks_release(p, site): the same through this
// layer's hooks.
static inline void *
hooks_alloc(size_t len, enum hooks_site site)
{

	return (hooks_alloc_by(hooks_active.alloc, len, site));
}

static inline void
hooks_release(void * p, enum hooks_site site)
{

	hooks_release_by(hooks_active.release, p, site);
}

#endif
