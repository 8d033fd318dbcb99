// Locking the pages of secrets in memory: pages are counted per hold, so
// that a page two secrets share stays locked until both are let go; a
// refused lock is silent; a host's own locks are never undone, and a child
// of fork() counts no holds of its parent; and the library's keys, cookies
// and streams and the front end's passphrase are held for as long as they
// live.  The locks are read from the kernel's count of this process's
// locked memory.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lib/morvexenc/morvexenc.h"
#include "libhollin/crypto/crypto_aes.h"
#include "libhollin/crypto/crypto_aesctr.h"
#include "libhollin/util/memlock.h"
#include "main/passphrase.h"
#include "tests/helpers/run_child.h"

namespace {

// The field of /proc/self/status named by key (with its colon) in kB, or
// -1 if unknown.
long
status_kb(const std::string & key)
{
	std::ifstream status("/proc/self/status");
	std::string line;

	while (std::getline(status, line)) {
		if (line.rfind(key, 0) == 0)
			return (strtol(line.c_str() + key.size(), nullptr, 10));
	}
	return (-1);
}

// The locked memory of this process in kB (VmLck), or -1 if unknown.
long
locked_kb(void)
{

	return (status_kb("VmLck:"));
}

bool
all_zero(const uint8_t * p, size_t len)
{

	return (std::all_of(p, p + len, [](uint8_t b) { return (b == 0); }));
}

class Memlock : public testing::Test {
protected:
	void
	SetUp() override
	{

		if ((base = locked_kb()) == -1)
			GTEST_SKIP() << "no count of locked memory here";
		page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
		ASSERT_EQ(posix_memalign(reinterpret_cast<void **>(&buf), page,
		    3 * page), 0);
		memset(buf, 0x5a, 3 * page);
		// The sanitizers make mlock a no-op: nothing here can be seen.
		if (mlock(buf, page) == 0) {
			long seen = pages();
			(void)munlock(buf, page);
			if (seen != 1)
				GTEST_SKIP() << "mlock has no effect here";
		}
	}

	void
	TearDown() override
	{

		free(buf);
	}

	// Locked memory above what the process had before the test, in pages.
	long
	pages() const
	{

		return ((locked_kb() - base) * 1024 / static_cast<long>(page));
	}

	long base = 0;
	size_t page = 4096;
	uint8_t * buf = nullptr;
};

TEST_F(Memlock, SharedPagesStayLockedUntilTheLastRelease)
{
	// a spans pages 0 and 1; b lies in page 1.
	uint8_t * a = buf + 10, * b = buf + page + 100;
	const size_t alen = page, blen = 10;

	errno = 1234;
	memlock_hold(a, alen);
	EXPECT_EQ(pages(), 2) << "a reaches into page 1";
	memlock_hold(b, blen);
	EXPECT_EQ(errno, 1234);
	EXPECT_EQ(pages(), 2);

	memlock_wipe_release(a, alen);
	EXPECT_TRUE(all_zero(a, alen));
	EXPECT_EQ(b[0], 0x5a);		// beyond a: untouched
	EXPECT_EQ(pages(), 1) << "page 1 still holds b";

	memlock_wipe_release(b, blen);
	EXPECT_EQ(pages(), 0);
	EXPECT_EQ(errno, 1234);

	// Bytes never held are only wiped.
	memlock_wipe_release(buf + 2 * page, 8);
	EXPECT_TRUE(all_zero(buf + 2 * page, 8));
	EXPECT_EQ(pages(), 0);
}

// One hold locks every page its bytes touch, counted from the first byte
// (not from the start of its page), and no more.
TEST_F(Memlock, OneHoldLocksThePagesItsBytesTouch)
{
	const struct {
		size_t offset, len;
		long pages;
	} cases[] = {
		{0, 1, 1},
		{0, 0, 0},
		{page - 1, 1, 1},
		{page - 1, 2, 2},
		{page - 10, 20, 2},
		{10, page, 2},
		{0, page, 1},
		{page - 1, page + 2, 3},
	};

	for (const auto & c : cases) {
		SCOPED_TRACE(testing::Message() << "offset " << c.offset <<
		    ", length " << c.len);
		memlock_hold(buf + c.offset, c.len);
		EXPECT_EQ(pages(), c.pages);
		memlock_wipe_release(buf + c.offset, c.len);
		EXPECT_EQ(pages(), 0);
	}
}

// A host that has locked all its memory keeps it locked: the library
// locks and unlocks nothing of its own then, so a secret's release cannot
// unlock the host's page, even on a page the library had locked before the
// host did.  The memory not locked (VmSize - VmLck) stays the same,
// whatever the call maps (MCL_FUTURE locks that too).  Before, one
// encryption unlocked two pages of the stack.  Run in a child, which alone
// is locked.
TEST_F(Memlock, HostThatLockedEverythingKeepsItLocked)
{
	const std::string no_effect = "mlockall has no effect here";

	std::string rep = run_in_child([this, &no_effect]() {
		const uint8_t pw[] = {'p', 'w'};
		morvexenc_params P = {0, 0.5, 300.0, 4, 1, 1};
		uint8_t c[128 + 100];
		uint8_t pt[100] = {1};
		long before;

		memlock_hold(buf, 10);
		if ((mlockall(MCL_CURRENT | MCL_FUTURE) != 0) ||
		    (locked_kb() <= 0))
			return (no_effect);
		before = status_kb("VmSize:") - locked_kb();
		if (morvexenc_buf(pt, sizeof(pt), c, pw, sizeof(pw), &P, 0,
		    1) != RESULT_OK)
			return (std::string("encryption failed"));
		memlock_wipe_release(buf, 10);
		return (std::string((status_kb("VmSize:") - locked_kb() ==
		    before) ? "" : "memory was unlocked"));
	}, false);
	if (rep == no_effect)
		GTEST_SKIP() << no_effect;
	EXPECT_EQ(rep, "");
}

// A child of fork() inherits no memory locks, so it counts no holds of its
// parent: a secret it holds on a page its parent had locked is locked in
// the child too.
TEST_F(Memlock, ChildLocksItsOwnSecrets)
{

	memlock_hold(buf, 10);
	ASSERT_EQ(pages(), 1);
	EXPECT_EQ(run_in_child([this]() {
		long before = locked_kb();

		memlock_hold(buf + 100, 10);
		return (std::string((locked_kb() - before) * 1024 ==
		    static_cast<long>(page) ? "" : "the hold locked no page"));
	}, false), "");
	memlock_wipe_release(buf, 10);
	EXPECT_EQ(pages(), 0);
}

// Without privilege and with no locked memory allowed, a hold is refused
// silently; the bytes are still wiped on release.
TEST_F(Memlock, RefusalIsSilent)
{
	int status;
	pid_t pid;

	ASSERT_NE(pid = fork(), -1);
	if (pid == 0) {
		struct rlimit none = {0, 0};

		if ((setrlimit(RLIMIT_MEMLOCK, &none) != 0) ||
		    ((getuid() == 0) &&
		    ((setgid(65534) != 0) || (setuid(65534) != 0))))
			_exit(2);
		errno = 77;
		memlock_hold(buf, 100);
		if ((errno != 77) || (pages() != 0))
			_exit(3);
		memlock_wipe_release(buf, 100);
		_exit(((errno == 77) && all_zero(buf, 100)) ? 0 : 4);
	}
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0)) << status;
}

// What the library and the front end hold while it lives: an expanded AES
// key, a counter-mode stream, a decryption cookie, the passphrase.
TEST_F(Memlock, SecretsAreHeldWhileTheyLive)
{
	const uint8_t key[32] = {1};
	const uint8_t pw[] = {'p', 'w'};
	morvexenc_params P = {0, 0.5, 300.0, 4, 1, 1};
	morvexenc_params D = {0, 0.5, 300.0, 0, 0, 0};
	std::vector<uint8_t> c(128);
	struct morvexdec_file_cookie * C = nullptr;
	long seen = -1;

	struct crypto_aes_key * k = crypto_aes_key_expand(key, 32);
	ASSERT_NE(k, nullptr);
	EXPECT_GE(pages(), 1) << "AES key";
	struct crypto_aesctr * s = crypto_aesctr_init(k, 0);
	ASSERT_NE(s, nullptr);
	crypto_aes_key_free(k);
	EXPECT_GE(pages(), 1) << "CTR stream";
	crypto_aesctr_free(s);
	EXPECT_EQ(pages(), 0);

	ASSERT_EQ(morvexenc_buf(nullptr, 0, c.data(), pw, sizeof(pw), &P, 0, 1),
	    RESULT_OK);
	EXPECT_EQ(pages(), 0);
	FILE * in = fmemopen(c.data(), c.size(), "r");
	ASSERT_NE(in, nullptr);
	ASSERT_EQ(morvexdec_file_prep(in, pw, sizeof(pw), &D, 0, 1, &C),
	    RESULT_OK);
	EXPECT_GE(pages(), 1) << "decryption cookie";
	morvexdec_file_cookie_free(C);
	fclose(in);
	EXPECT_EQ(pages(), 0);

	ASSERT_EQ(setenv("MORVEX_MEMLOCK_PW", "held", 1), 0);
	EXPECT_EQ(passphrase_use(PASSPHRASE_ENV, "MORVEX_MEMLOCK_PW", 0, 0,
	    [](const uint8_t *, size_t, void * ctx) {
		*static_cast<long *>(ctx) = locked_kb();
		return (0);
	}, &seen), 0);
	EXPECT_GT(seen, base) << "passphrase";
	EXPECT_EQ(pages(), 0);
	unsetenv("MORVEX_MEMLOCK_PW");
}

}
