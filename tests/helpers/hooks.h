#ifndef TESTS_HELPERS_HOOKS_H
#define TESTS_HELPERS_HOOKS_H

#include "lib/morvexenc/morvexenc_hooks.h"
#include "libhollin/util/hooks.h"

// hooks_scope_of<H, active>: installs H as the hook structure active for
// the scope's lifetime and puts back the one it found, on every path out of
// the test.  Without H it keeps the hooks in force, so that a test changes
// only the members it names through the scope.  Scopes nest.
template <typename H, H & active>
class hooks_scope_of {
public:
	hooks_scope_of() : saved_(active) {}
	explicit hooks_scope_of(const H & hooks) : saved_(active)
	{
		active = hooks;
	}
	~hooks_scope_of() { active = saved_; }
	hooks_scope_of(const hooks_scope_of &) = delete;
	hooks_scope_of & operator=(const hooks_scope_of &) = delete;

	// The hooks in force, for the test to change while the scope lasts.
	H & operator*() { return (active); }
	H * operator->() { return (&active); }

private:
	H saved_;
};

// The bottom layer's hooks, and the container library's own (its cookies'
// allocation and the body reader's choice of thread).
using hooks_scope = hooks_scope_of<struct hooks, hooks_active>;
using morvexenc_hooks_scope =
    hooks_scope_of<struct morvexenc_hooks, morvexenc_hooks_active>;

// wipe_hook_scope: every wipe by insecure_memzero is told to fn, with ctx,
// for the scope's lifetime; the hooks in force before come back at its end.
class wipe_hook_scope {
public:
	wipe_hook_scope(void (* fn)(const volatile void *, size_t, void *),
	    void * ctx)
	{
		hooks_->wipe = fn;
		hooks_->wipe_ctx = ctx;
	}
	wipe_hook_scope(const wipe_hook_scope &) = delete;
	wipe_hook_scope & operator=(const wipe_hook_scope &) = delete;

private:
	hooks_scope hooks_;
};

// failing_alloc: an alloc hook that never has memory, whatever the site.
inline void *
failing_alloc(size_t, enum hooks_site)
{

	return (nullptr);
}

#endif
