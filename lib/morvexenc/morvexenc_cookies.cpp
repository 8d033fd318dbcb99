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

[[maybe_unused]] const int fork_handlers =
    pthread_atfork(lock_list, unlock_list, unlock_list);

// The entry of C, or null; the caller holds the lock.
struct cookie_link *
find(const void * C)
{
	struct cookie_link * l;

	for (l = live; l != nullptr; l = l->next) {
		if (static_cast<const void *>(l) == C)
			return (l);
	}
	return (nullptr);
}

}

namespace morvexenc_internal {

void
cookie_register(struct cookie_link * l)
{

	lock_list();
	l->prev = nullptr;
	l->next = live;
	l->used = false;
	if (live != nullptr)
		live->prev = l;
	live = l;
	unlock_list();
}

int
cookie_claim(void * C)
{
	struct cookie_link * l;
	int rc = RESULT_ERR_MISUSE;

	if (C == nullptr)
		return (rc);
	lock_list();
	if (((l = find(C)) != nullptr) && !l->used) {
		l->used = true;
		rc = RESULT_OK;
	}
	unlock_list();
	return (rc);
}

void
cookie_delete(void * C, size_t len, enum morvexenc_site site)
{
	struct cookie_link * l;

	if (C == nullptr)
		return;
	lock_list();
	if ((l = find(C)) != nullptr) {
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
	hooks_release_by(morvexenc_hooks_active.release, C, site);
}

}
