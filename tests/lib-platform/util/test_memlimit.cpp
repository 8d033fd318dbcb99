#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lib-platform/util/memlimit.h"

namespace {

constexpr size_t MiB = 1048576;
constexpr size_t GiB = 1073741824;
constexpr size_t NONE = SIZE_MAX;
constexpr bool SIZE_IS_32_BITS = (SIZE_MAX == UINT32_MAX);

// The machine of the arithmetic tests: 8 U of physical memory, and the
// largest figure 16 U, which a 32-bit size type must still hold.
constexpr size_t U = SIZE_IS_32_BITS ? 128 * MiB : GiB;

// Half of NONE, as the double-precision step truncates it: 2^63 for a
// 64-bit size type (SIZE_MAX rounds up to 2^64), 2^31 - 1 for 32 bits.
constexpr size_t HALF_OF_NONE = SIZE_IS_32_BITS ? SIZE_MAX / 2 :
    static_cast<size_t>(UINT64_C(1) << 63);

// What a 64-bit figure should become in a size_t: itself, or SIZE_MAX
// (no limit) if it does not fit.
constexpr size_t
saturated(uint64_t v)
{

	return ((v > SIZE_MAX) ? SIZE_MAX : static_cast<size_t>(v));
}

memlimit_candidates
no_limits(void)
{

	return {NONE, NONE, NONE, NONE};
}

TEST(Memtouse, SmallestCandidateGoverns)
{
	size_t memlimit_candidates::* const fields[] = {
		&memlimit_candidates::sysinfo_memlimit,
		&memlimit_candidates::rlimit_memlimit,
		&memlimit_candidates::sysconf_memlimit,
		&memlimit_candidates::cgroup_memlimit,
	};

	// Each source in turn is the lowest; SIZE_MAX ones are ignored and
	// a higher one does not matter.
	for (size_t i = 0; i < std::size(fields); i++) {
		memlimit_candidates c = no_limits();
		size_t memlimit = 0;

		for (size_t j = 0; j < std::size(fields); j++) {
			if (j != i && j % 2 == 0)
				c.*fields[j] = 8 * U + 4096 * j;
		}
		c.*fields[i] = 64 * MiB;
		memtouse_compute(&c, 0, 0.5, &memlimit);
		EXPECT_EQ(memlimit, 32 * MiB) << "candidate " << i;
	}
}

TEST(Memtouse, ArithmeticTable)
{
	static const struct {
		const char * name;
		size_t sysinfo, rlimit, sysconf, cgroup;
		size_t maxmem;
		double maxmemfrac;
		size_t want;
	} cases[] = {
		{"resource limit below physical memory",
		    NONE, 512 * MiB, 8 * U, NONE, 0, 0.5, 256 * MiB},
		{"resource limit below half of physical memory",
		    NONE, 3 * U, 8 * U, NONE, 0, 0.5, 3 * U / 2},
		{"no source sets a limit", NONE, NONE, NONE, NONE, 0, 0.5,
		    HALF_OF_NONE},
		{"fraction above one half", NONE, NONE, 8 * U, NONE, 0,
		    0.75, 4 * U},
		{"fraction one", NONE, NONE, 8 * U, NONE, 0, 1.0,
		    4 * U},
		{"fraction zero", NONE, NONE, 8 * U, NONE, 0, 0.0,
		    4 * U},
		{"fraction negative", NONE, NONE, 8 * U, NONE, 0, -0.25,
		    4 * U},
		{"fraction not a number", NONE, NONE, 8 * U, NONE, 0,
		    std::nan(""), 4 * U},
		{"fraction one eighth", NONE, NONE, 8 * U, NONE, 0,
		    0.125, 1 * U},
		{"fraction exactly one half", NONE, NONE, 8 * U, NONE, 0,
		    0.5, 4 * U},
		{"product truncated", NONE, NONE, 8 * U + 7, NONE, 0,
		    0.125, 1 * U},
		{"maxmem caps", NONE, NONE, 8 * U, NONE, 100 * MiB, 0.5,
		    100 * MiB},
		{"maxmem above the fraction is no cap", NONE, NONE,
		    8 * U, NONE, 5 * U, 0.5, 4 * U},
		{"maxmem one below the fraction", NONE, NONE, 8 * U,
		    NONE, 4 * U - 1, 0.5, 4 * U - 1},
		{"maxmem equal to the fraction", NONE, NONE, 8 * U,
		    NONE, 4 * U, 0.5, 4 * U},
		{"floor beats a tiny maxmem", NONE, NONE, 8 * U, NONE,
		    100, 0.5, MiB},
		{"floor beats maxmem just below it", NONE, NONE, 8 * U,
		    NONE, MiB - 1, 0.5, MiB},
		{"floor beats a small system", NONE, NONE, MiB, NONE, 0,
		    0.5, MiB},
		{"floor beats a cgroup limit of 0", NONE, NONE, 8 * U,
		    0, 0, 0.5, MiB},
		{"floor beats a tiny fraction", NONE, NONE, 8 * U, NONE,
		    0, 1e-300, MiB},
		{"just above the floor", NONE, 2 * MiB + 2, NONE, NONE, 0,
		    0.5, MiB + 1},
		{"sysinfo and cgroup", 16 * U, NONE, 16 * U, 2 * U,
		    0, 0.25, U / 2},
		// What -M above SIZE_MAX becomes: no cap below the fraction.
		{"maxmem of SIZE_MAX", NONE, NONE, 8 * U, NONE, SIZE_MAX,
		    0.5, 4 * U},
	};

	for (const auto & t : cases) {
		memlimit_candidates c = no_limits();
		size_t memlimit = 0;

		c.sysinfo_memlimit = t.sysinfo;
		c.rlimit_memlimit = t.rlimit;
		c.sysconf_memlimit = t.sysconf;
		c.cgroup_memlimit = t.cgroup;
		memtouse_compute(&c, t.maxmem, t.maxmemfrac, &memlimit);
		EXPECT_EQ(memlimit, t.want) << t.name;
	}
}

// Every source's figure becomes a size_t here: a product beyond 64 bits, or
// beyond a 32-bit size type, sets no limit instead of wrapping to a small
// one (8 GiB of pages would be 0 in 32 bits).
TEST(Memtouse, SourceFiguresSaturate)
{
	static const struct {
		uint64_t count, unit;
		size_t want;
	} cases[] = {
		{0, 4096, 0},
		{1048575, 4096, 4294963200},		// 4 GiB - 4096: fits
		{1048576, 4096, saturated(UINT64_C(4294967296))},
		{2097152, 4096, saturated(UINT64_C(8589934592))},
		{UINT64_C(4294967296) + 1, 1, saturated(UINT64_C(4294967297))},
		{UINT64_C(1) << 40, UINT64_C(1) << 24, NONE},
		{UINT64_MAX, 1, NONE},
		{UINT64_MAX, 2, NONE},
	};

	for (const auto & c : cases)
		EXPECT_EQ(memlimit_bytes(c.count, c.unit), c.want) << c.count
		    << " x " << c.unit;
}

// A scratch tree standing in for "/": files are created under root.
class MemlimitCgroup : public testing::Test {
protected:
	std::filesystem::path root;

	void
	SetUp() override
	{
		// mkdtemp replaces the six trailing X characters.
		std::string tmpl = testing::TempDir() + "memlimit-" +
		    std::string(6, 'X');
		std::vector<char> buf(tmpl.begin(), tmpl.end());

		buf.push_back('\0');
		ASSERT_NE(mkdtemp(buf.data()), nullptr);
		root = buf.data();
	}

	void
	TearDown() override
	{

		std::filesystem::remove_all(root);
	}

	void
	put(const std::string & rel, const std::string & contents)
	{
		std::filesystem::path p = root / rel;
		FILE * f;

		std::filesystem::create_directories(p.parent_path());
		ASSERT_NE(f = fopen(p.c_str(), "w"), nullptr) << p;
		ASSERT_EQ(fwrite(contents.data(), 1, contents.size(), f),
		    contents.size());
		ASSERT_EQ(fclose(f), 0);
	}
};

struct cgroup_case {
	const char * name;
	const char * proc;		// /proc/self/cgroup, or null for none
	std::vector<std::pair<const char *, const char *>> files;
	size_t want;
};

const char * const V2 = "sys/fs/cgroup";
const char * const V1 = "sys/fs/cgroup/memory";

std::string
under(const char * mount, const char * rel)
{

	return (std::string(mount) + rel);
}

TEST_F(MemlimitCgroup, Limits)
{
	const std::vector<cgroup_case> cases = {
		{"no /proc/self/cgroup", nullptr,
		    {{"/memory.max", "1048576\n"}}, NONE},
		{"top of a host hierarchy has no limit file", "0::/\n", {},
		    NONE},
		{"own group and parent unlimited", "0::/a/b\n",
		    {{"/a/b/memory.max", "max\n"}, {"/a/memory.max", "max\n"}},
		    NONE},
		{"own group limited", "0::/a/b\n",
		    {{"/a/b/memory.max", "104857600\n"},
		    {"/a/memory.max", "max\n"}}, 104857600},
		{"parent limited, own group not", "0::/a/b\n",
		    {{"/a/b/memory.max", "max\n"},
		    {"/a/memory.max", "268435456\n"}}, 268435456},
		{"tighter of own and parent", "0::/a/b/c\n",
		    {{"/a/b/c/memory.max", "300000000\n"},
		    {"/a/b/memory.max", "max\n"},
		    {"/a/memory.max", "200000000\n"}}, 200000000},
		{"namespaced group at the top of the mount", "0::/\n",
		    {{"/memory.max", "536870912\n"}}, 536870912},
		{"group not visible in the mount: top still read",
		    "0::/docker/abc\n", {{"/memory.max", "536870912\n"}},
		    536870912},
		{"limit of 0", "0::/a\n", {{"/a/memory.max", "0\n"}}, 0},
		{"limit above 4 GiB", "0::/a\n",
		    {{"/a/memory.max", "4294971392\n"}}, saturated(4294971392)},
		{"malformed limits are ignored", "0::/a/b/c/d\n",
		    {{"/a/b/c/d/memory.max", "12abc\n"},
		    {"/a/b/c/memory.max", ""},
		    {"/a/b/memory.max", "99999999999999999999999\n"},
		    {"/a/memory.max", "-5\n"}}, NONE},
		{"no newline", "0::/a\n", {{"/a/memory.max", "4096"}}, 4096},
		{"path leaving the namespace is not followed",
		    "0::/../x\n", {{"/memory.max", "1000000\n"},
		    {"/../x/memory.max", "1\n"}}, 1000000},
		{"version 1 lines do not name the unified group",
		    "4:memory:/a\n1:cpu:/b\n0::/c\n",
		    {{"/c/memory.max", "700000000\n"},
		    {"/a/memory.max", "1\n"}, {"/b/memory.max", "2\n"}},
		    700000000},
		{"unified line with controllers is not ours", "0:x:/a\n",
		    {{"/a/memory.max", "1\n"}}, NONE},
	};

	for (const auto & c : cases) {
		std::filesystem::remove_all(root);
		std::filesystem::create_directories(root / V2);
		if (c.proc != nullptr)
			put("proc/self/cgroup", c.proc);
		for (const auto & [rel, contents] : c.files)
			put(under(V2, rel), contents);
		errno = ENOTTY;
		EXPECT_EQ(memlimit_cgroup(root.c_str()), c.want) << c.name;
		EXPECT_EQ(errno, ENOTTY) << c.name;
	}
}

TEST_F(MemlimitCgroup, Version1MemoryController)
{
	static const struct {
		const char * name;
		const char * proc;
		const char * own, * parent;	// limits, or null for no file
		size_t want;
	} cases[] = {
		{"memory alone", "4:memory:/a/b\n0::/\n", "104857600\n",
		    "9223372036854771712\n", 104857600},
		{"above 4 GiB", "4:memory:/a/b\n", "6442450944\n", nullptr,
		    saturated(6442450944)},
		{"memory among other controllers",
		    "3:cpu,memory,blkio:/a/b\n", nullptr, "268435456\n",
		    268435456},
		{"a controller whose name only contains memory",
		    "3:nomemory:/a/b\n", "1\n", "1\n", NONE},
		{"unlimited", "4:memory:/a/b\n", "9223372036854771712\n",
		    "9223372036854771712\n", saturated(9223372036854771712u)},
	};

	for (const auto & c : cases) {
		std::filesystem::remove_all(root);
		put("proc/self/cgroup", c.proc);
		if (c.own != nullptr)
			put(under(V1, "/a/b/memory.limit_in_bytes"), c.own);
		if (c.parent != nullptr)
			put(under(V1, "/a/memory.limit_in_bytes"), c.parent);
		EXPECT_EQ(memlimit_cgroup(root.c_str()), c.want) << c.name;
	}
}

TEST_F(MemlimitCgroup, BothHierarchiesCount)
{

	put("proc/self/cgroup", "4:memory:/a\n0::/b\n");
	put(under(V1, "/a/memory.limit_in_bytes"), "500000000\n");
	put(under(V2, "/b/memory.max"), "400000000\n");
	EXPECT_EQ(memlimit_cgroup(root.c_str()), size_t{400000000});
	put(under(V1, "/memory.limit_in_bytes"), "300000000\n");
	EXPECT_EQ(memlimit_cgroup(root.c_str()), size_t{300000000});
}

TEST(Memtouse, ThisSystem)
{
	memlimit_candidates c;
	size_t memlimit, floor;
	long pagesize = sysconf(_SC_PAGESIZE);
	long pages = sysconf(_SC_PHYS_PAGES);

	ASSERT_EQ(memlimit_candidates_read(&c), 0);
	ASSERT_GT(pagesize, 0);
	ASSERT_GT(pages, 0);
	// More than a 32-bit process can address is no limit for it.
	EXPECT_EQ(c.sysconf_memlimit, saturated(static_cast<uint64_t>(pagesize) *
	    static_cast<uint64_t>(pages)));
	// Both count the same RAM, less what the kernel keeps for itself.
	EXPECT_GT(c.sysinfo_memlimit, 0u);
	EXPECT_LE(c.sysinfo_memlimit, c.sysconf_memlimit);

	ASSERT_EQ(memtouse(0, 0.5, &memlimit), 0);
	EXPECT_GE(memlimit, MiB);
	EXPECT_LE(memlimit, c.sysconf_memlimit / 2);
	ASSERT_EQ(memtouse(100, 0.5, &floor), 0);
	EXPECT_EQ(floor, MiB);
}

// Lowers one soft limit to 512 MiB and checks that memtouse obeys it;
// exits 0 if so.  Meant for a child process, so that the limit does not
// outlive the test.
[[noreturn]] void
lowered_limit_child(int resource)
{
	struct rlimit rl;
	memlimit_candidates c;
	size_t memlimit;

	if (getrlimit(resource, &rl) != 0)
		_exit(2);
	rl.rlim_cur = 536870912;
	if (setrlimit(resource, &rl) != 0)
		_exit(3);
	if (memlimit_candidates_read(&c) != 0 ||
	    c.rlimit_memlimit != 536870912)
		_exit(4);
	if (memtouse(0, 0.5, &memlimit) != 0 || memlimit > 268435456)
		_exit(5);
	_exit(0);
}

// Raises the soft RLIMIT_RSS above 4 GiB (harmless: Linux no longer
// enforces it) and checks that the probe reads it back whole, or as no
// limit where size_t cannot hold it; exits 0 if so.  For a child process.
constexpr uint64_t RSS_HIGH = UINT64_C(6442450944) + 4096;	// 6 GiB + 4 KiB

[[noreturn]] void
limit_above_4gib_child(void)
{
	struct rlimit rl;
	memlimit_candidates c;

	if (getrlimit(RLIMIT_RSS, &rl) != 0)
		_exit(2);
	rl.rlim_cur = RSS_HIGH;
	if (setrlimit(RLIMIT_RSS, &rl) != 0)
		_exit(3);
	if (memlimit_candidates_read(&c) != 0)
		_exit(4);
	_exit((c.rlimit_memlimit == saturated(RSS_HIGH)) ? 0 : 5);
}

TEST(Memtouse, ResourceLimitAbove4GiB)
{
	struct rlimit rl;

	ASSERT_EQ(getrlimit(RLIMIT_RSS, &rl), 0);
	if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < RSS_HIGH)
		GTEST_SKIP() << "the hard RLIMIT_RSS is below 6 GiB";
	EXPECT_EXIT(limit_above_4gib_child(), testing::ExitedWithCode(0), "");
}

#ifndef __SANITIZE_ADDRESS__
// The sanitizer's reserved address space is far above the limits below, so
// sanitizer builds leave out the address-space tests and the data limit.

// Whether holds(resource) is true in a child that has lowered the soft limit
// of resource to 512 MiB; also true if the probe itself cannot be made, so
// that the test runs and reports it.  Under qemu-user some limits are
// accepted but have no effect.
bool
holds_under_lowered_limit(int resource, bool (*holds)(int))
{
	pid_t pid;
	int status;

	if ((pid = fork()) == -1)
		return (true);
	if (pid == 0) {
		struct rlimit rl;

		if (getrlimit(resource, &rl) != 0)
			_exit(2);
		rl.rlim_cur = 536870912;
		if (setrlimit(resource, &rl) != 0)
			_exit(3);
		_exit(holds(resource) ? 0 : 1);
	}
	while (waitpid(pid, &status, 0) == -1 && errno == EINTR)
		;
	return (!WIFEXITED(status) || WEXITSTATUS(status) != 1);
}

// Whether a lowered RLIMIT_AS takes effect: 1 GiB can no longer be mapped.
bool
address_space_limit_applies(void)
{

	return (holds_under_lowered_limit(RLIMIT_AS, [](int) {
		return (mmap(nullptr, 1073741824, PROT_NONE,
		    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED);
	}));
}

// Whether a lowered RLIMIT_DATA reads back as lowered: qemu-user goes on
// reporting the old limit.
bool
data_limit_reads_back(void)
{

	return (holds_under_lowered_limit(RLIMIT_DATA, [](int resource) {
		struct rlimit rl;

		return (getrlimit(resource, &rl) != 0 ||
		    rl.rlim_cur == 536870912);
	}));
}

TEST(Memtouse, AddressSpaceLimitCounts)
{

	if (!address_space_limit_applies())
		GTEST_SKIP() << "RLIMIT_AS is accepted but not applied here "
		    "(an emulator)";
	EXPECT_EXIT(lowered_limit_child(RLIMIT_AS),
	    testing::ExitedWithCode(0), "");
}
#endif

TEST(Memtouse, SoftResourceLimitsCount)
{

	// Linux no longer enforces RLIMIT_RSS, so lowering it is harmless.
	EXPECT_EXIT(lowered_limit_child(RLIMIT_RSS),
	    testing::ExitedWithCode(0), "");
#ifndef __SANITIZE_ADDRESS__
	if (!data_limit_reads_back())
		GTEST_SKIP() << "a lowered RLIMIT_DATA is accepted but neither "
		    "applied nor reported here (an emulator)";
	// The sanitizer's reserved address space and shadow memory are far
	// above this limit.
	EXPECT_EXIT(lowered_limit_child(RLIMIT_DATA),
	    testing::ExitedWithCode(0), "");
#endif
}

}
