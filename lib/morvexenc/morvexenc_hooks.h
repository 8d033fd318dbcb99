#ifndef LIB_MORVEXENC_MORVEXENC_HOOKS_H
#define LIB_MORVEXENC_MORVEXENC_HOOKS_H

#include <cstddef>

#include "libhollin/util/hooks.h"

// The container library's own stand-ins, kept here rather than in the
// bottom layer's struct hooks (libhollin/util/hooks.h), which they follow
// in every way: the allocation of its cookies and of a body's chunks.
// Every member of morvexenc_hooks_active is null in a normal run, which
// means the real operation; a test installs a whole structure
// for a scope (tests/helpers/hooks.h) and gets the previous one back at its
// end.  The structure is read, never written, by the library; it must not
// be swapped while another thread may be inside it.

// The allocations a hook can tell apart.
enum morvexenc_site {
	MORVEXENC_DEC_COOKIE,	// a decryption cookie
	MORVEXENC_ENC_COOKIE,	// an encryption cookie
	MORVEXENC_CHUNKS	// the chunks of a body (morvexenc_pipeline)
};

struct morvexenc_hooks {
	// Allocates len bytes for site, or returns NULL; what it returns is
	// released through release (or free() if release is null).
	void * (* alloc)(size_t len, enum morvexenc_site site);
	void (* release)(void * p, enum morvexenc_site site);
};

// Reached through hooks_alloc_by and hooks_release_by
// (libhollin/util/hooks.h), by the one allocation and one release of the
// cookies and of the chunks.
extern struct morvexenc_hooks morvexenc_hooks_active;

#endif
