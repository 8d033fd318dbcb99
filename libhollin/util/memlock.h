#ifndef LIBHOLLIN_UTIL_MEMLOCK_H
#define LIBHOLLIN_UTIL_MEMLOCK_H

#include <cstddef>

#include "libhollin/util/insecure_memzero.h"

// Keeping the pages that hold secrets (keys, cipher states, the passphrase)
// out of swap.  Pages are counted, so that two secrets sharing a page keep
// it locked until both are released.  Safe to call from several threads and
// across fork() (a child starts with no holds, as it has no locks).
//
// A page is never unlocked unless this module locked it: memory locks do
// not nest, so while the process has memory locked that this module did not
// lock (mlockall, or an mlock of its own: VmLck counts more than this
// module's pages) or its locked memory cannot be read, nothing is locked or
// unlocked here, and a page this module locked before is left locked.

// memlock_hold(p, len): asks the kernel to keep the pages holding the len
// bytes at p in memory (mlock), as far as the rule above, RLIMIT_MEMLOCK
// and a small table of pages allow.  A refusal is silent: the bytes stay
// where they are, swappable (or locked by the host).  errno is left as it
// was.
void memlock_hold(volatile void * p, size_t len);

// memlock_wipe_release(p, len): wipes the len bytes at p with
// insecure_memzero, then gives back the hold memlock_hold(p, len) took on
// their pages (munlock of each page no other hold keeps, unless the host
// locks memory of its own by then).  For bytes never held it only wipes.
// errno is left as it was.
void memlock_wipe_release(volatile void * p, size_t len);

// A secret object held in memory for as long as it is in scope, and wiped
// when it leaves it, on every path.
template <typename T>
struct locked {
	T v{};

	locked() { memlock_hold(&v, sizeof(v)); }
	locked(const locked &) = delete;
	locked & operator=(const locked &) = delete;
	~locked() { memlock_wipe_release(&v, sizeof(v)); }
};

#endif
