#ifndef LIBHOLLIN_UTIL_INSECURE_MEMZERO_H
#define LIBHOLLIN_UTIL_INSECURE_MEMZERO_H

#include <cstddef>

// The wipe function, reached through a volatile pointer so that the compiler
// cannot prove which function runs and cannot drop the stores as dead.
// Never reassigned.
extern void (* volatile insecure_memzero_ptr)(volatile void *, size_t);

// insecure_memzero(buf, len): writes zero to the len bytes at buf (nothing
// when len is 0), then tells the wipe hook of libhollin/util/hooks.h, if a
// test set one.  Used for every buffer that held a secret, just before it
// is freed or leaves scope.
static inline void
insecure_memzero(volatile void * buf, size_t len)
{

	(insecure_memzero_ptr)(buf, len);
}

// Holds an object with secrets and wipes it when it leaves scope, so that
// every exit path wipes it.
template <typename T>
struct wiped {
	T v{};

	wiped() = default;
	wiped(const wiped &) = delete;
	wiped & operator=(const wiped &) = delete;
	~wiped() { insecure_memzero(&v, sizeof(v)); }
};

#endif
