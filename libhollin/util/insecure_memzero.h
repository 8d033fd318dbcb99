#ifndef LIBHOLLIN_UTIL_INSECURE_MEMZERO_H
#define LIBHOLLIN_UTIL_INSECURE_MEMZERO_H

#include <cstddef>

// The wipe function, reached through a volatile pointer so that the compiler
// cannot prove which function runs and cannot drop the stores as dead.
// Never reassigned.
extern void (* volatile insecure_memzero_ptr)(volatile void *, size_t);

// insecure_memzero(buf, len): writes zero to the len bytes at buf (nothing
// when len is 0).  Used for every buffer that held a secret, just before it
// is freed or leaves scope.
static inline void
insecure_memzero(volatile void * buf, size_t len)
{

	(insecure_memzero_ptr)(buf, len);
}

#endif
