#include "libhollin/util/memlock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace {

// Locked pages and how many holds keep each.  Secrets are few and small,
// so a short table serves; a page that finds no room is left unlocked.
constexpr int MAXPAGES = 64;

struct page_hold {
	uintptr_t page;
	unsigned holds;		// 0: a free entry
};

std::mutex lock;
page_hold table[MAXPAGES];

uintptr_t
page_size(void)
{
	static const long n = sysconf(_SC_PAGESIZE);

	return ((n > 0) ? static_cast<uintptr_t>(n) : 4096);
}

page_hold *
find(uintptr_t page)
{

	for (page_hold & h : table) {
		if ((h.holds != 0) && (h.page == page))
			return (&h);
	}
	return (nullptr);
}

// Calls fn(page) for each page that the len bytes at p touch.
template <typename F>
void
each_page(const volatile void * p, size_t len, F fn)
{
	const uintptr_t ps = page_size();
	const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~(ps - 1);

	if (len == 0)
		return;
	for (uintptr_t pg = first;
	    pg <= reinterpret_cast<uintptr_t>(p) + (len - 1); pg += ps)
		fn(pg);
}

void
hold_page(uintptr_t page)
{
	page_hold * h;

	if ((h = find(page)) != nullptr) {
		h->holds++;
		return;
	}
	for (page_hold & e : table) {
		if (e.holds != 0)
			continue;
		if (mlock(reinterpret_cast<void *>(page), page_size()) == 0)
			e = {page, 1};
		return;
	}
}

void
release_page(uintptr_t page)
{
	page_hold * h;

	if (((h = find(page)) != nullptr) && (--h->holds == 0))
		(void)munlock(reinterpret_cast<void *>(page), page_size());
}

}

void
memlock_hold(volatile void * p, size_t len)
{
	int rc = errno;
	std::lock_guard<std::mutex> hold(lock);

	each_page(p, len, hold_page);
	errno = rc;
}

void
memlock_wipe_release(volatile void * p, size_t len)
{
	int rc = errno;

	insecure_memzero(p, len);
	std::lock_guard<std::mutex> hold(lock);
	each_page(p, len, release_page);
	errno = rc;
}
