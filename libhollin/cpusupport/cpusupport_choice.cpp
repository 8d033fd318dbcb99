#include "libhollin/cpusupport/cpusupport.h"

#include <cerrno>

#include "libhollin/util/warnp.h"

// No lock: a thread that finds an answer missing computes it and publishes
// it with one compare-and-swap, and every caller returns the answer
// published first, whether it computed that one or another.  Detections are
// deterministic; choices need not be: the mixing cores are raced, and two
// threads deciding at once may each see another core win.  Every answer a
// decide function returns is a correct choice, so which one stands does not
// matter, only that the process keeps one.  Racing threads at worst run a
// self-test twice.  The one effect that must not happen twice, a
// self-test's warning, is claimed through the choice's warner: the first
// thread to warn while deciding becomes it and prints the warnings of that
// decision, in order; the others print none (the self-tests are
// deterministic, so their warnings would be the same).  With nothing ever
// held, fork() needs no handler: a child inherits at most an unpublished
// answer, which it computes again.

namespace {

// The choice whose decide function this thread is running (null: none), so
// that a failed self-test knows which warner to claim.  Choices nest (a
// decide function may ask for another choice), hence the save and restore
// around each.
thread_local struct cpusupport_choice * deciding = nullptr;

}

int
cpusupport_detect_once(std::atomic<int> & present, std::atomic<int> & init,
    int (* detect)(void))
{
	int v;

	if (init.load(std::memory_order_acquire))
		return (present.load(std::memory_order_relaxed));
	v = detect();
	present.store(v, std::memory_order_relaxed);
	init.store(1, std::memory_order_release);
	return (v);
}

int
cpusupport_choose_slow(struct cpusupport_choice & c, int (* decide)(void))
{
	struct cpusupport_choice * outer = deciding;
	int expected = -1;
	int v;

	deciding = &c;
	v = decide();
	deciding = outer;

	// Another thread may have published first: its answer stands.
	if (!c.value.compare_exchange_strong(expected, v,
	    std::memory_order_acq_rel, std::memory_order_acquire))
		v = expected;
	return (v);
}

void
cpusupport_choice_set(struct cpusupport_choice & c, int v)
{

	if (v == -1)
		c.warner.store(nullptr, std::memory_order_relaxed);
	c.value.store(v, std::memory_order_release);
}

int
cpusupport_selftest_failed(const char * warning)
{

	// This thread's mark: the address of its own deciding.
	const void * me = &deciding;
	const void * warner = nullptr;

	if ((deciding == nullptr) ||
	    deciding->warner.compare_exchange_strong(warner, me,
	    std::memory_order_relaxed) || (warner == me))
		libhollin_warnx("%s", warning);
	errno = 0;
	return (0);
}
