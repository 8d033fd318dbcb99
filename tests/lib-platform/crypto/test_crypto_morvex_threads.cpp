// The key derivation's threads (lanes mixed beside the caller's, the
// prefaulters of a large table) are all gone when it returns.  Part of the
// thread tests, which also run under ThreadSanitizer: a thread left
// unjoined is a leak it reports even where the thread has already ended.

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib-platform/crypto/crypto_morvex_internal.h"
#include "lib/crypto/crypto_morvex_smix.h"

namespace {

// The ids of this process's threads, from /proc/self/task.
std::set<std::string>
tasks(void)
{
	std::set<std::string> ids;
	DIR * d = opendir("/proc/self/task");
	struct dirent * e;

	if (d == nullptr)
		return (ids);
	while ((e = readdir(d)) != nullptr)
		if (e->d_name[0] != '.')
			ids.insert(e->d_name);
	closedir(d);
	return (ids);
}

// The tasks once they match want, or as they are after wait: under an
// emulator a joined thread may linger in the list for a moment.
std::set<std::string>
tasks_settled(const std::set<std::string> & want,
    std::chrono::milliseconds wait)
{
	const auto until = std::chrono::steady_clock::now() + wait;
	std::set<std::string> now;

	while ((now = tasks()) != want &&
	    std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	return (now);
}

// A prefaulter that outlasts the mixing: each populating thread waits in
// its first request until the core has mixed, then far longer than a
// joined thread can linger, so that it is still running when the
// derivation tells it to stop.
std::atomic<bool> mixed;
std::atomic<int> populates;

void
smix_then_mark(uint8_t * B, size_t r, uint64_t N, void * V, void * XY)
{

	crypto_morvex_smix(B, r, N, V, XY);
	mixed = true;
}

int
populate_late(void *, void *, size_t)
{

	populates++;
	while (!mixed.load())
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	std::this_thread::sleep_for(std::chrono::milliseconds(1000));
	return (-1);
}

TEST(Threads, DerivationLeavesNoThreadsBehind)
{
	const uint8_t pw[] = "threads";
	const uint8_t salt[] = "of the derivation";
	struct {
		const char * name;
		uint64_t N;
		uint32_t r, p;
		unsigned threads;
		bool late;	// prefaulters that outlast the mixing
	} cases[] = {
		{"one lane", 1024, 8, 1, 1, false},
		{"lanes on threads", 1024, 8, 8, 4, false},
		{"a 32 MiB table", 32768, 8, 1, 1, false},
		{"a 32 MiB table, prefaulters busy", 32768, 8, 1, 1, true},
	};

	// A sanitizer's runtime starts a thread of its own with the first
	// thread of the process: let that one be there before counting, and
	// the joined one gone.
	std::thread([] {}).join();
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	const std::set<std::string> before = tasks();
	ASSERT_FALSE(before.empty());
	for (const auto & c : cases) {
		const crypto_morvex_lanes L = {SIZE_MAX, c.threads, nullptr,
		    nullptr, c.late ? populate_late : nullptr};
		uint8_t key[64];

		SCOPED_TRACE(c.name);
		mixed = false;
		populates = 0;
		ASSERT_EQ(_crypto_morvex_lanes(pw, sizeof(pw), salt,
		    sizeof(salt), c.N, c.r, c.p, key, sizeof(key),
		    c.late ? smix_then_mark : crypto_morvex_smix, &L), 0);
		EXPECT_EQ(tasks_settled(before, std::chrono::milliseconds(200)),
		    before);
		if (c.late) {
			EXPECT_GT(populates.load(), 0);
		}
	}
}

}
