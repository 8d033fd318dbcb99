/*
 * Reads and overrides the feature queries' cached answers by number, through a table of references
 * to each query's own two flags, so a state set here is what that query next returns.
 */
#include "libhollin/cpusupport/cpusupport.h"

#include <cassert>
#include <iterator>

namespace {

// The cache of every query, indexed by enum cpusupport_feature.
struct cache {
	std::atomic<int> & present;
	std::atomic<int> & init;
};

#define CACHE(arch, f)							\
	{cpusupport_ ## arch ## _ ## f ## _present_1,			\
	    cpusupport_ ## arch ## _ ## f ## _init_1}
// Keep the enum's order: the assertion below checks only the count, so swapped entries would still
// compile.
const cache caches[] = {CACHE(x86, aesni), CACHE(x86, rdrand),
    CACHE(x86, shani), CACHE(x86, sse2), CACHE(x86, sse41),
    CACHE(x86, ssse3), CACHE(arm, aes), CACHE(arm, sha2),
    CACHE(ppc64, crypto)};
#undef CACHE
static_assert(std::size(caches) == CPUSUPPORT_NFEATURES);

const cache &
cache_of(enum cpusupport_feature f)
{

	assert((f >= 0) && (f < CPUSUPPORT_NFEATURES));
	return (caches[f]);
}

}

int
cpusupport_feature_state(enum cpusupport_feature f)
{
	const cache & c = cache_of(f);

	if (!c.init.load(std::memory_order_acquire))
		return (-1);
	return (c.present.load(std::memory_order_relaxed));
}

void
cpusupport_feature_set(enum cpusupport_feature f, int state)
{
	const cache & c = cache_of(f);

	if (state == -1) {
		// The old answer can stay in present, which is read only once init is set.
		c.init.store(0, std::memory_order_relaxed);
		return;
	}
	c.present.store(state, std::memory_order_relaxed);
	c.init.store(1, std::memory_order_release);
}
