#ifndef TESTS_HELPERS_HOOKS_H
#define TESTS_HELPERS_HOOKS_H

#include "libhollin/util/hooks.h"

// hooks_scope: installs H as the libraries' hooks for the scope's lifetime
// and puts back the ones it found, on every path out of the test.  Without
// H it keeps the hooks in force, so that a test changes only the members it
// names through the scope.  Scopes nest.
class hooks_scope {
public:
	hooks_scope() : saved_(hooks_active) {}
	explicit hooks_scope(const struct hooks & H) : saved_(hooks_active)
	{
		hooks_active = H;
	}
	~hooks_scope() { hooks_active = saved_; }
	hooks_scope(const hooks_scope &) = delete;
	hooks_scope & operator=(const hooks_scope &) = delete;

	// The hooks in force, for the test to change while the scope lasts.
	struct hooks & operator*() { return (hooks_active); }
	struct hooks * operator->() { return (&hooks_active); }

private:
	struct hooks saved_;
};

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
