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

memlimit_candidates
no_limits(void)
{

	return {NONE, NONE, NONE, NONE, NONE, NONE};
}

TEST(Memtouse, SmallestCandidateGoverns)
{
	size_t memlimit_candidates::* const fields[] = {
		&memlimit_candidates::usermem_memlimit,
		&memlimit_candidates::memsize_memlimit,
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
				c.*fields[j] = 8 * GiB + 4096 * j;
		}
		c.*fields[i] = 64 * MiB;
		// Physical memory must not raise usermem above the others.
		if (i == 0)
			c.sysconf_memlimit = NONE;
		memtouse_compute(&c, 0, 0.5, &memlimit);
		EXPECT_EQ(memlimit, 32 * MiB) << "candidate " << i;
	}
}

TEST(Memtouse, ArithmeticTable)
{
	static const struct {
		const char * name;
		size_t usermem, sysinfo, rlimit, sysconf, cgroup;
		size_t maxmem;
		double maxmemfrac;
		size_t want;
	} cases[] = {
		{"resource limit below usermem and physical memory",
		    6 * GiB, NONE, 512 * MiB, 8 * GiB, NONE, 0, 0.5, 256 * MiB},
		{"usermem raised to half of physical memory",
		    1 * GiB, NONE, NONE, 8 * GiB, NONE, 0, 0.5, 2 * GiB},
		{"usermem above half of physical memory is kept",
		    5 * GiB, NONE, NONE, 8 * GiB, NONE, 0, 0.5,
		    5 * GiB / 2},
		{"resource limit below raised usermem",
		    1 * GiB, NONE, 3 * GiB, 8 * GiB, NONE, 0, 0.5,
		    3 * GiB / 2},
		{"no source sets a limit", NONE, NONE, NONE, NONE, NONE, 0, 0.5,
		    size_t{1} << 63},
		{"fraction above one half", NONE, NONE, NONE, 8 * GiB, NONE, 0,
		    0.75, 4 * GiB},
		{"fraction one", NONE, NONE, NONE, 8 * GiB, NONE, 0, 1.0,
		    4 * GiB},
		{"fraction zero", NONE, NONE, NONE, 8 * GiB, NONE, 0, 0.0,
		    4 * GiB},
		{"fraction negative", NONE, NONE, NONE, 8 * GiB, NONE, 0, -0.25,
		    4 * GiB},
		{"fraction not a number", NONE, NONE, NONE, 8 * GiB, NONE, 0,
		    std::nan(""), 4 * GiB},
		{"fraction one eighth", NONE, NONE, NONE, 8 * GiB, NONE, 0,
		    0.125, 1 * GiB},
		{"fraction exactly one half", NONE, NONE, NONE, 8 * GiB, NONE, 0,
		    0.5, 4 * GiB},
		{"product truncated", NONE, NONE, NONE, 8 * GiB + 7, NONE, 0,
		    0.125, 1 * GiB},
		{"maxmem caps", NONE, NONE, NONE, 8 * GiB, NONE, 100 * MiB, 0.5,
		    100 * MiB},
		{"maxmem above the fraction is no cap", NONE, NONE, NONE,
		    8 * GiB, NONE, 5 * GiB, 0.5, 4 * GiB},
		{"maxmem one below the fraction", NONE, NONE, NONE, 8 * GiB,
		    NONE, 4 * GiB - 1, 0.5, 4 * GiB - 1},
		{"maxmem equal to the fraction", NONE, NONE, NONE, 8 * GiB,
		    NONE, 4 * GiB, 0.5, 4 * GiB},
		{"floor beats a tiny maxmem", NONE, NONE, NONE, 8 * GiB, NONE,
		    100, 0.5, MiB},
		{"floor beats maxmem just below it", NONE, NONE, NONE, 8 * GiB,
		    NONE, MiB - 1, 0.5, MiB},
		{"floor beats a small system", NONE, NONE, NONE, MiB, NONE, 0,
		    0.5, MiB},
		{"floor beats a cgroup limit of 0", NONE, NONE, NONE, 8 * GiB,
		    0, 0, 0.5, MiB},
		{"floor beats a tiny fraction", NONE, NONE, NONE, 8 * GiB, NONE,
		    0, 1e-300, MiB},
		{"just above the floor", NONE, NONE, 2 * MiB + 2, NONE, NONE, 0,
		    0.5, MiB + 1},
		{"sysinfo and cgroup", NONE, 16 * GiB, NONE, 16 * GiB, 2 * GiB,
		    0, 0.25, 512 * MiB},
	};

	for (const auto & t : cases) {
		memlimit_candidates c = no_limits();
		size_t memlimit = 0;

		c.usermem_memlimit = t.usermem;
		c.sysinfo_memlimit = t.sysinfo;
		c.rlimit_memlimit = t.rlimit;
		c.sysconf_memlimit = t.sysconf;
		c.cgroup_memlimit = t.cgroup;
		memtouse_compute(&c, t.maxmem, t.maxmemfrac, &memlimit);
		EXPECT_EQ(memlimit, t.want) << t.name;
	}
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
		{"memory among other controllers",
		    "3:cpu,memory,blkio:/a/b\n", nullptr, "268435456\n",
		    268435456},
		{"a controller whose name only contains memory",
		    "3:nomemory:/a/b\n", "1\n", "1\n", NONE},
		{"unlimited", "4:memory:/a/b\n", "9223372036854771712\n",
		    "9223372036854771712\n", 9223372036854771712u},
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
	EXPECT_EQ(c.usermem_memlimit, NONE);
	EXPECT_EQ(c.memsize_memlimit, NONE);
	ASSERT_GT(pagesize, 0);
	ASSERT_GT(pages, 0);
	EXPECT_EQ(c.sysconf_memlimit,
	    static_cast<size_t>(pagesize) * static_cast<size_t>(pages));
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
