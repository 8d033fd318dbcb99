#include "tests/helpers/wipe_observer.h"

#include <pthread.h>

#include <algorithm>

#include "libhollin/util/insecure_memzero.h"
#include "tests/helpers/hooks.h"
#include "tests/helpers/random_bytes.h"

namespace {

// How far below the caller of run() the stack is watched: deeper than any
// call under test goes, 64 KiB stream buffers included, also with the
// sanitizers' larger frames.
constexpr size_t DEPTH = 384 * 1024;

// Room between the caller and the call's frames, where run() itself works
// after the call without touching what the call left.
constexpr size_t PAD = 16 * 1024;

// A bound on the copies kept (each is DEPTH bytes).
constexpr size_t MAX_SNAPSHOTS = 1024;

// The stack is read and written as raw memory, redzones and dead frames
// included, so the functions that touch it are not instrumented and call
// no memcpy or memset, which the sanitizer would check.
[[gnu::noinline, gnu::no_sanitize_address]] void
copy_raw(uint8_t * dst, uintptr_t src, size_t len)
{
	const volatile uint8_t * s =
	    reinterpret_cast<const volatile uint8_t *>(src);

	for (size_t i = 0; i < len; i++)
		dst[i] = s[i];
}

// Zeroes the DEPTH bytes below its caller, so that the call under test
// finds a clean stack and everything found later is its own.
[[gnu::noinline, gnu::no_sanitize_address]] void
clear_below(void)
{
	volatile uint8_t area[DEPTH];

	for (size_t i = 0; i < sizeof(area); i++)
		area[i] = 0;
}

// Calls fn below PAD bytes of stack of its own.
[[gnu::noinline]] void
call_padded(const std::function<void(void)> & fn)
{
	uint8_t pad[PAD];

	// The pad is only space; the empty asm makes the compiler keep it.
	asm volatile("" : : "r"(pad) : "memory");
	fn();
	asm volatile("" : : "r"(pad) : "memory");
}

}

void
wipe_observer::observe(const volatile void * buf, size_t len, void * ctx)
{
	wipe_observer * o = static_cast<wipe_observer *>(ctx);
	uintptr_t p = reinterpret_cast<uintptr_t>(buf);

	// A helper thread of the call (the body's writer) wipes on its own
	// stack and its own time: only the watched thread is followed.
	if (!pthread_equal(pthread_self(), o->thread))
		return;

	// The range is still the caller's: it is freed only after the wipe.
	o->wipes.push_back({p, len,
	    all_zero(reinterpret_cast<const volatile void *>(p), len)});
	o->take_snapshot();
}

void
wipe_observer::take_snapshot(void)
{

	if (snapshots.size() == MAX_SNAPSHOTS) {
		overflow = true;
		return;
	}
	snapshots.push_back({wipes.size(), std::vector<uint8_t>(
	    stack_hi - stack_lo)});
	copy_raw(snapshots.back().bytes.data(), stack_lo, stack_hi - stack_lo);
}

[[gnu::noinline]] void
wipe_observer::run(const std::function<void(void)> & fn)
{
	wipes.clear();
	snapshots.clear();
	overflow = false;
	thread = pthread_self();
	stack_hi = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
	stack_lo = stack_hi - DEPTH;

	clear_below();
	{
		wipe_hook_scope hook(observe, this);

		call_padded(fn);
	}
	take_snapshot();
}

bool
wipe_observer::wiped(const void * p, size_t len, size_t since,
    size_t until) const
{
	uintptr_t lo = reinterpret_cast<uintptr_t>(p);
	uintptr_t hi = lo + len;
	std::vector<range> parts;

	for (size_t i = since; i < std::min(until, wipes.size()); i++) {
		const range & w = wipes[i];
		if (w.zeroed && (w.begin < hi) && (w.begin + w.len > lo))
			parts.push_back(w);
	}
	std::sort(parts.begin(), parts.end(),
	    [](const range & a, const range & b) { return (a.begin < b.begin); });

	// Sweep from lo: each part must start at or before what is covered.
	for (const range & w : parts) {
		if (w.begin > lo)
			break;
		lo = std::max(lo, w.begin + w.len);
	}
	return (lo >= hi);
}

bool
wipe_observer::on_stack(const range & w) const
{

	return ((w.begin >= stack_lo) && (w.begin + w.len <= stack_hi));
}

size_t
wipe_observer::count(size_t len, bool stack) const
{

	return (static_cast<size_t>(std::count_if(wipes.begin(), wipes.end(),
	    [&](const range & w) {
		return (w.zeroed && (w.len == len) && (on_stack(w) == stack));
	})));
}

std::vector<std::pair<uintptr_t, size_t>>
wipe_observer::find(const std::vector<uint8_t> & secret) const
{
	std::vector<std::pair<uintptr_t, size_t>> found;

	if (secret.empty())
		return (found);
	for (size_t k = 0; k < snapshots.size(); k++) {
		const std::vector<uint8_t> & b = snapshots[k].bytes;
		auto it = b.begin();
		while ((it = std::search(it, b.end(), secret.begin(),
		    secret.end())) != b.end()) {
			found.emplace_back(stack_lo +
			    static_cast<uintptr_t>(it - b.begin()), k);
			++it;
		}
	}
	return (found);
}

std::string
wipe_observer::leftovers(const std::vector<uint8_t> & secret) const
{
	std::vector<uintptr_t> bad;
	std::string out;

	if (overflow)
		out += "more wipes than the observer can follow\n";

	// A copy must go by a wipe: from the last copy of the stack that still
	// shows it to the next one, a wipe must cover it.  Gone without one, it
	// was overwritten by a later frame, which proves nothing; still there
	// after the call, it was left behind.
	for (const auto & [addr, k] : find(secret)) {
		size_t off = addr - stack_lo;
		bool kept, gone_by_wipe = false;

		if (k + 1 < snapshots.size()) {
			const std::vector<uint8_t> & next = snapshots[k + 1].bytes;
			kept = std::equal(secret.begin(), secret.end(),
			    next.begin() + static_cast<ptrdiff_t>(off));
			if (kept)
				continue;
			gone_by_wipe = wiped(reinterpret_cast<const void *>(addr),
			    secret.size(), snapshots[k].after,
			    snapshots[k + 1].after);
		}
		if (!gone_by_wipe &&
		    (std::find(bad.begin(), bad.end(), addr) == bad.end()))
			bad.push_back(addr);
	}
	for (uintptr_t addr : bad)
		out += "left unwiped " + std::to_string(stack_hi - addr) +
		    " bytes below the caller\n";
	return (out);
}

size_t
wipe_observer::sightings(const std::vector<uint8_t> & secret) const
{

	return (find(secret).size());
}
