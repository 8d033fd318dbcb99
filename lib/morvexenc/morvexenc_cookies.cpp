#include "lib/morvexenc/morvexenc.h"

#include <pthread.h>


// The list of live cookies.  A caller's pointer is only ever compared with
// the entries, so that a freed or foreign pointer is recognised without
// being read: reading freed memory would be no safer than the double free
// it is meant to catch.

using namespace morvexenc_internal;

namespace {

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
struct cookie_link * live = nullptr;

// fork() waits until no thread is changing the list, so that the child's
// copy is whole and its lock free.
void
lock_list(void)
{

	pthread_mutex_lock(&lock);
}

void
unlock_list(void)
{

	pthread_mutex_unlock(&lock);
}

// A cookie belongs to the process that prepared it: the child's copies of
// its parent's cookies count as used, so that no copy runs on them (an
// encryption would write a second container under the parent's salt, key
// and keystream).  They can still be freed, which wipes the child's copy
// of the key.
void
use_all_in_child(void)
{

	for (struct cookie_link * l = live; l != nullptr; l = l->next)
		l->used = true;
	unlock_list();
}

[[maybe_unused]] const int fork_handlers =
    pthread_atfork(lock_list, unlock_list, use_all_in_child);

// The entry of C if it is a live cookie of kind, or null; the caller holds
// the lock.  Only the entries are read: a pointer to anything else, a
// cookie of the other kind included, is never dereferenced.
struct cookie_link *
find(const void * C, enum morvexenc_site kind)
{
	struct cookie_link * l;

	for (l = live; l != nullptr; l = l->next) {
		if (static_cast<const void *>(l) == C)
			return ((l->kind == kind) ? l : nullptr);
	}
	return (nullptr);
}

}

namespace morvexenc_internal {

void
cookie_register(struct cookie_link * l, enum morvexenc_site kind)
{

	lock_list();
	l->prev = nullptr;
	l->next = live;
	l->kind = kind;
	l->used = false;
	if (live != nullptr)
		live->prev = l;
	live = l;
	unlock_list();
}

int
cookie_claim(void * C, enum morvexenc_site kind)
{
	struct cookie_link * l;
	int rc = RESULT_ERR_MISUSE;

	if (C == nullptr)
		return (rc);
	lock_list();
	if (((l = find(C, kind)) != nullptr) && !l->used) {
		l->used = true;
		rc = RESULT_OK;
	}
	unlock_list();
	return (rc);
}

void
cookie_delete(void * C, size_t len, enum morvexenc_site kind)
{
	struct cookie_link * l;

	if (C == nullptr)
		return;
	lock_list();
	if ((l = find(C, kind)) != nullptr) {
		if (l->prev != nullptr)
			l->prev->next = l->next;
		else
			live = l->next;
		if (l->next != nullptr)
			l->next->prev = l->prev;
	}
	unlock_list();
	if (l == nullptr)
		return;
	memlock_wipe_release(C, len);
	hooks_release_by(morvexenc_hooks_active.release, C, kind);
}

}
