#include "libhollin/cpusupport/cpusupport.h"

#include <cerrno>
#include <mutex>

#include <pthread.h>

#include "libhollin/util/warnp.h"

namespace {

// One lock for every first choice and detection: a choice may make others
// (the AES-NI test asks for the SHA-256 one, which asks for features), and
// a single lock cannot be taken in the wrong order.  It is reentrant by
// the count of each thread; not a recursive mutex, which a forked child
// could not release (its owner is a thread the child does not have).
std::mutex choice_lock;
thread_local int choice_depth = 0;

void
choice_enter(void)
{

	if (choice_depth++ == 0)
		choice_lock.lock();
}

void
choice_leave(void)
{

	if (--choice_depth == 0)
		choice_lock.unlock();
}

struct choice_guard {
	choice_guard() { choice_enter(); }
	~choice_guard() { choice_leave(); }
	choice_guard(const choice_guard &) = delete;
	choice_guard & operator=(const choice_guard &) = delete;
};

// fork() waits until no choice is being made, so the child never inherits
// the lock held by a thread it does not have.
[[maybe_unused]] const int fork_handlers =
    pthread_atfork(choice_enter, choice_leave, choice_leave);

}

int
cpusupport_detect_once(std::atomic<int> & present, std::atomic<int> & init,
    int (* detect)(void))
{
	choice_guard hold;

	if (!init.load(std::memory_order_relaxed)) {
		present.store(detect(), std::memory_order_relaxed);
		init.store(1, std::memory_order_release);
	}
	return (present.load(std::memory_order_relaxed));
}

int
cpusupport_choose_slow(struct cpusupport_choice & c, int (* decide)(void))
{
	choice_guard hold;
	int v;

	// Another thread may have decided while this one waited.
	if ((v = c.value.load(std::memory_order_relaxed)) == -1) {
		v = decide();
		c.value.store(v, std::memory_order_release);
	}
	return (v);
}

void
cpusupport_choice_set(struct cpusupport_choice & c, int v)
{

	c.value.store(v, std::memory_order_release);
}

int
cpusupport_selftest_failed(const char * warning)
{

	libhollin_warnx("%s", warning);
	errno = 0;
	return (0);
}
