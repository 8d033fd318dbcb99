#ifndef TESTS_HELPERS_WIPE_OBSERVER_H
#define TESTS_HELPERS_WIPE_OBSERVER_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Watching what a call leaves behind in memory.  While the call runs, every
// wipe it makes is recorded (through the wipe hook), and at
// each wipe, and once more after the call has returned, the stack the call
// ran on is copied.  A test then asks, for a buffer whose address it knows,
// whether it was wiped, and for a secret whose value it knows (worked out
// after the call, from what the call produced), whether any copy of it was
// ever on that stack without a wipe covering it afterwards.  The stack
// region is cleared before the call, so whatever is found there came from
// the call.  One thread: wipes on the call's helper threads are not seen;
// observers do not nest.

class wipe_observer {
public:
	// The bytes one wipe was asked to zero, and whether they all read as
	// zero when the observer was told of it.
	struct range {
		uintptr_t begin;
		size_t len;
		bool zeroed;
	};

	wipe_observer() = default;
	wipe_observer(const wipe_observer &) = delete;
	wipe_observer & operator=(const wipe_observer &) = delete;

	// run(fn): forgets what an earlier run saw, clears the stack below the
	// caller, then calls fn there with the observer installed, and takes
	// the last copy of the stack after fn has returned.  The hooks in force
	// before are put back.
	void run(const std::function<void(void)> & fn);

	// mark(): the number of wipes seen so far in run(); an allocation seam
	// notes it so that only wipes made after the allocation count for it.
	size_t mark(void) const { return (wipes.size()); }

	// wiped(p, len, since, until): whether the wipes seen in run(), from
	// number since up to (not including) until, cover every byte of the
	// len bytes at p (also when split over several wipes), each having
	// left its bytes zero.
	bool wiped(const void * p, size_t len, size_t since = 0,
	    size_t until = SIZE_MAX) const;

	// count(len, on_stack): how many wipes of exactly len bytes that left
	// them zero run() saw on the stack it watched (on_stack) or elsewhere
	// (!on_stack).
	size_t count(size_t len, bool on_stack) const;

	// leftovers(secret): one line for every stack address at which a copy
	// of secret was found that did not go by a wipe: it was still there
	// after the call, or it was overwritten between two copies of the
	// stack without a wipe covering it in between.  Empty if there was
	// none.
	std::string leftovers(const std::vector<uint8_t> & secret) const;

	// sightings(secret): how many times, over all copies of the stack, a
	// copy of secret was found, wiped afterwards or not; shows that a
	// clean result of leftovers() was not for want of looking.
	size_t sightings(const std::vector<uint8_t> & secret) const;

	std::vector<range> wipes;	// in the order they were made

private:
	// The stack at one moment, and how many wipes had been made then.
	struct snapshot {
		size_t after;
		std::vector<uint8_t> bytes;
	};

	static void observe(const volatile void * buf, size_t len, void * ctx);
	pthread_t thread;	// the one that called run()
	void take_snapshot(void);
	bool on_stack(const range & w) const;

	// Each occurrence of secret: its address and the snapshot's index.
	std::vector<std::pair<uintptr_t, size_t>> find(
	    const std::vector<uint8_t> & secret) const;

	uintptr_t stack_lo = 0;		// the region copied: [stack_lo,
	uintptr_t stack_hi = 0;		// stack_hi)
	std::vector<snapshot> snapshots;
	bool overflow = false;		// too many snapshots to keep
};

#endif
