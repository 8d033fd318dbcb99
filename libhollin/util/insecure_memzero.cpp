#include "libhollin/util/insecure_memzero.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

std::atomic<insecure_memzero_observer *> observer_fn{nullptr};
std::atomic<void *> observer_ctx{nullptr};

void
insecure_memzero_func(volatile void * buf, size_t len)
{
	void * p = const_cast<void *>(buf);
	insecure_memzero_observer * fn;

	// memset at full speed (the key derivation's tables are wiped too, and
	// a byte at a time that would cost a sizeable share of it); the empty
	// asm that may read the buffer keeps the stores from being dropped.
	memset(p, 0, len);
	__asm__ __volatile__("" : : "r"(p) : "memory");
	if ((fn = observer_fn.load(std::memory_order_acquire)) != nullptr)
		fn(buf, len, observer_ctx.load(std::memory_order_relaxed));
}

}

void (* volatile insecure_memzero_ptr)(volatile void *, size_t) =
    insecure_memzero_func;

insecure_memzero_observer *
insecure_memzero_observe(insecure_memzero_observer * fn, void * ctx)
{
	// The context is published before the function that reads it.
	insecure_memzero_observer * prev = observer_fn.exchange(nullptr);

	observer_ctx.store(ctx, std::memory_order_relaxed);
	observer_fn.store(fn, std::memory_order_release);
	return (prev);
}
