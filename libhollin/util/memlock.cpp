#include "libhollin/util/memlock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Locked pages and how many holds keep each.  Secrets are few and small,
// so a short table serves; a page that finds no room is left unlocked.
constexpr int MAXPAGES = 64;

struct page_hold {
	uintptr_t page;
	unsigned holds;		// 0: a free entry
};

// Asked at each use: sysconf is cheap here, and a function-local static
// would be guarded by a lock of the runtime that fork() could leave held.
uintptr_t
page_size(void)
{
	long n = sysconf(_SC_PAGESIZE);

	return ((n > 0) ? static_cast<uintptr_t>(n) : uintptr_t{4096});
}

// The table and the count of its pages (each locked by this module) are
// guarded by lock.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
page_hold table[MAXPAGES];
uintptr_t pages_locked = 0;

// fork() waits until no thread is changing the table.  A child inherits no
// memory lock (the kernel does not carry them over), so its table starts
// empty: a release there unlocks nothing.
void
lock_table(void)
{

	pthread_mutex_lock(&lock);
}

void
unlock_table(void)
{

	pthread_mutex_unlock(&lock);
}

void
empty_table_in_child(void)
{

	memset(table, 0, sizeof(table));
	pages_locked = 0;
	pthread_mutex_unlock(&lock);
}

[[maybe_unused]] const int fork_handlers =
    pthread_atfork(lock_table, unlock_table, empty_table_in_child);

// Whether the process has memory locked that this module did not lock
// (mlockall, or its own mlock), or its locked memory is unknown.  mlock
// does not nest: unlocking a page the host locked too would undo the
// host's lock, so while the host locks anything of its own, this module
// locks and unlocks nothing.  The caller holds the lock.
bool
host_locks_memory(void)
{
	char buf[4096];
	const char * s;
	size_t len = 0;
	ssize_t n;
	int fd;

	if ((fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC)) == -1)
		return (true);
	while ((len < sizeof(buf) - 1) &&
	    ((n = read(fd, &buf[len], sizeof(buf) - 1 - len)) != 0)) {
		if (n > 0)
			len += static_cast<size_t>(n);
		else if (errno != EINTR)
			break;
	}
	(void)close(fd);
	buf[len] = '\0';
	if ((s = strstr(buf, "\nVmLck:")) == nullptr)
		return (true);
	return (strtoull(s + 7, nullptr, 10) * 1024 > pages_locked * page_size());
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

// Calls fn(page) for each page that the len bytes at p touch, from the
// page of the first byte to the page of the last.
template <typename F>
void
each_page(const volatile void * p, size_t len, F fn)
{
	const uintptr_t first = reinterpret_cast<uintptr_t>(p);
	const uintptr_t ps = page_size();

	if (len == 0)
		return;
	for (uintptr_t pg = first & ~(ps - 1); pg <= first + (len - 1);
	    pg += ps)
		fn(pg);
}

// Asks the host's locks once per call, and only if a page needs a lock or
// an unlock: the count costs a read of the kernel's status file.
class host_check {
public:
	bool
	host_locks()
	{

		if (known_ == 0)
			known_ = host_locks_memory() ? 1 : -1;
		return (known_ == 1);
	}

private:
	int known_ = 0;
};

void
hold_page(uintptr_t page, host_check & host)
{
	page_hold * h;

	if ((h = find(page)) != nullptr) {
		h->holds++;
		return;
	}
	for (page_hold & e : table) {
		if (e.holds != 0)
			continue;
		if (!host.host_locks() &&
		    (mlock(reinterpret_cast<void *>(page), page_size()) == 0)) {
			e = {page, 1};
			pages_locked++;
		}
		return;
	}
}

// A page the host has locked since stays locked: it is the host's now.
void
release_page(uintptr_t page, host_check & host)
{
	page_hold * h;

	if (((h = find(page)) == nullptr) || (--h->holds != 0))
		return;
	// Asked while the page still counts as this module's.
	if (!host.host_locks())
		(void)munlock(reinterpret_cast<void *>(page), page_size());
	pages_locked--;
}

}

void
memlock_hold(volatile void * p, size_t len)
{
	int rc = errno;
	host_check host;

	pthread_mutex_lock(&lock);
	each_page(p, len, [&](uintptr_t pg) { hold_page(pg, host); });
	pthread_mutex_unlock(&lock);
	errno = rc;
}

void
memlock_wipe_release(volatile void * p, size_t len)
{
	int rc = errno;
	host_check host;

	insecure_memzero(p, len);
	pthread_mutex_lock(&lock);
	each_page(p, len, [&](uintptr_t pg) { release_page(pg, host); });
	pthread_mutex_unlock(&lock);
	errno = rc;
}
