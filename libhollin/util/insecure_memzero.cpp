#include "libhollin/util/insecure_memzero.h"

#include <cstdint>
#include <cstring>

#include "libhollin/util/hooks.h"

namespace {

void
insecure_memzero_func(volatile void * buf, size_t len)
{
	void * p = const_cast<void *>(buf);

	// memset at full speed (the key derivation's tables are wiped too, and
	// a byte at a time that would cost a sizeable share of it); the empty
	// asm that may read the buffer keeps the stores from being dropped.
	memset(p, 0, len);
	__asm__ __volatile__("" : : "r"(p) : "memory");
	if (hooks_active.wipe != nullptr)
		hooks_active.wipe(buf, len, hooks_active.wipe_ctx);
}

}

void (* volatile insecure_memzero_ptr)(volatile void *, size_t) =
    insecure_memzero_func;
