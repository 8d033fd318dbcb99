#include "libhollin/cpusupport/cpusupport.h"

#include <cerrno>

#include "libhollin/util/warnp.h"

namespace {

// Serialises first detections; CPUID is cheap, so one lock serves all.
std::mutex detect_lock;

}

int
cpusupport_detect_once(std::atomic<int> & present, std::atomic<int> & init,
    int (* detect)(void))
{
	std::lock_guard<std::mutex> hold(detect_lock);

	if (!init.load(std::memory_order_relaxed)) {
		present.store(detect(), std::memory_order_relaxed);
		init.store(1, std::memory_order_release);
	}
	return (present.load(std::memory_order_relaxed));
}

int
cpusupport_choose_slow(struct cpusupport_choice & c, int (* decide)(void))
{
	std::lock_guard<std::mutex> hold(c.lock);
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
