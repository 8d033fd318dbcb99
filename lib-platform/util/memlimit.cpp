#include "lib-platform/util/memlimit.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// A limit file holds one line: a byte count, or "max" for none.
constexpr size_t MEMMAX_LINE = 32;

// One line of /proc/self/cgroup: hierarchy, controllers and a path.
constexpr size_t CGROUP_LINE = PATH_MAX + 64;

int
memlimit_sysinfo(size_t * limit)
{
	struct sysinfo info;

	if (sysinfo(&info) != 0)
		return (-1);

	// Kernels before 2.3.23 count in bytes and leave mem_unit at 0.
	*limit = memlimit_bytes(info.totalram,
	    (info.mem_unit != 0) ? info.mem_unit : 1);
	return (0);
}

int
memlimit_rlimit(size_t * limit)
{
	// Linux counts the heap and private mappings, where the table lives,
	// against RLIMIT_DATA.
	static constexpr int resources[] = {RLIMIT_AS, RLIMIT_DATA,
	    RLIMIT_RSS};
	struct rlimit rl;
	uint64_t memrlimit = UINT64_MAX;

	for (int resource : resources) {
		if (getrlimit(resource, &rl) != 0)
			return (-1);
		if (rl.rlim_cur != RLIM_INFINITY &&
		    static_cast<uint64_t>(rl.rlim_cur) < memrlimit)
			memrlimit = static_cast<uint64_t>(rl.rlim_cur);
	}

	// A 32-bit process on a 64-bit kernel may be given more than it can
	// address.
	*limit = memlimit_bytes(memrlimit, 1);
	return (0);
}

int
memlimit_sysconf(size_t * limit)
{
	long pagesize;
	long pages = -1;

	errno = 0;
	if ((pagesize = sysconf(_SC_PAGESIZE)) != -1)
		pages = sysconf(_SC_PHYS_PAGES);
	if (pagesize == -1 || pages == -1) {
		// No value without an error means the system has no figure.
		if (errno != 0 && errno != EINVAL)
			return (-1);
		*limit = SIZE_MAX;
		return (0);
	}

	*limit = memlimit_bytes(static_cast<uint64_t>(pagesize),
	    static_cast<uint64_t>(pages));
	return (0);
}

// Reads one limit file: its byte count, or SIZE_MAX for "max", a missing
// file or anything that is not a plain byte count.
size_t
read_memory_max(const char * file)
{
	char line[MEMMAX_LINE];
	FILE * f;
	uint64_t v = 0;
	size_t i;

	if ((f = fopen(file, "r")) == nullptr)
		return (SIZE_MAX);
	if (fgets(line, sizeof(line), f) == nullptr) {
		fclose(f);
		return (SIZE_MAX);
	}
	fclose(f);

	for (i = 0; line[i] >= '0' && line[i] <= '9'; i++) {
		if (__builtin_mul_overflow(v, 10, &v) ||
		    __builtin_add_overflow(v, line[i] - '0', &v))
			return (SIZE_MAX);
	}
	if (i == 0 || (line[i] != '\n' && line[i] != '\0'))
		return (SIZE_MAX);
	return (memlimit_bytes(v, 1));
}

// A cgroup hierarchy that can limit memory: where it is mounted, the file
// that holds the limit, and whether it is the unified (version 2) one,
// whose line in /proc/self/cgroup is "0::path", rather than the version 1
// memory controller's, "id:...,memory,...:path".
struct cgroup_hierarchy {
	const char * mount;
	const char * file;
	bool unified;
};

constexpr cgroup_hierarchy hierarchies[] = {
	{"/sys/fs/cgroup", "memory.max", true},
	{"/sys/fs/cgroup/memory", "memory.limit_in_bytes", false},
};

// Whether the comma-separated list [list, end) holds name.
bool
list_has(const char * list, const char * end, const char * name)
{
	size_t len = strlen(name);
	const char * comma;

	for (; list < end; list = comma + 1) {
		if ((comma = static_cast<const char *>(memchr(list, ',',
		    static_cast<size_t>(end - list)))) == nullptr)
			comma = end;
		if (static_cast<size_t>(comma - list) == len &&
		    memcmp(list, name, len) == 0)
			return (true);
	}
	return (false);
}

// Whether line, "id:controllers:path" without its newline, is the line of
// hierarchy h; if so, points *path at its path.
bool
cgroup_line_matches(const char * line, const cgroup_hierarchy & h,
    const char ** path)
{
	const char * c1, * c2;

	if ((c1 = strchr(line, ':')) == nullptr ||
	    (c2 = strchr(c1 + 1, ':')) == nullptr || c2[1] != '/')
		return (false);
	*path = c2 + 1;
	if (h.unified)
		return (c1 - line == 1 && line[0] == '0' && c2 == c1 + 1);
	return (list_has(c1 + 1, c2, "memory"));
}

// Finds this process's path in hierarchy h in cgroupfile and copies it to
// path (size len).  Returns 0, or -1 if there is none that fits.
int
find_cgroup_path(const char * cgroupfile, const cgroup_hierarchy & h,
    char * path, size_t len)
{
	char line[CGROUP_LINE];
	const char * p;
	FILE * f;
	int rc = -1;
	size_t n;

	if ((f = fopen(cgroupfile, "r")) == nullptr)
		return (-1);
	while (fgets(line, sizeof(line), f) != nullptr) {
		n = strlen(line);
		// A line cut short by the buffer is not a path we can use.
		if (n == 0 || line[n - 1] != '\n')
			break;
		line[n - 1] = '\0';
		if (!cgroup_line_matches(line, h, &p))
			continue;
		if (strlen(p) < len) {
			memcpy(path, p, strlen(p) + 1);
			rc = 0;
		}
		break;
	}
	fclose(f);
	return (rc);
}

// Whether path has a ".." component.
bool
has_dotdot(const char * path)
{

	for (const char * p = path; (p = strstr(p, "/..")) != nullptr; p++) {
		if (p[3] == '/' || p[3] == '\0')
			return (true);
	}
	return (false);
}

// The smallest limit in the files of hierarchy h from this process's
// cgroup up to the top of the mount, or SIZE_MAX.
size_t
cgroup_hierarchy_limit(const char * root, const cgroup_hierarchy & h)
{
	char cgroupfile[PATH_MAX];
	char dir[CGROUP_LINE];
	char file[PATH_MAX];
	size_t limit = SIZE_MAX;
	char * slash;
	int n;

	n = snprintf(cgroupfile, sizeof(cgroupfile), "%s/proc/self/cgroup",
	    root);
	if (n < 0 || static_cast<size_t>(n) >= sizeof(cgroupfile))
		return (SIZE_MAX);
	if (find_cgroup_path(cgroupfile, h, dir, sizeof(dir)) != 0)
		return (SIZE_MAX);
	if (has_dotdot(dir))
		dir[1] = '\0';

	// A parent's limit covers all of its children: walk up to the top.
	for (;;) {
		n = snprintf(file, sizeof(file), "%s%s%s/%s", root, h.mount,
		    (dir[1] == '\0') ? "" : dir, h.file);
		if (n >= 0 && static_cast<size_t>(n) < sizeof(file))
			limit = std::min(limit, read_memory_max(file));
		if (dir[1] == '\0')
			break;
		slash = strrchr(dir, '/');
		slash[(slash == dir) ? 1 : 0] = '\0';
	}
	return (limit);
}

}

size_t
memlimit_bytes(uint64_t count, uint64_t unit)
{
	uint64_t prod;

	// A limit too large to count, or above SIZE_MAX (a 32-bit process on
	// a machine or under limits beyond 4 GiB), limits nothing this
	// process can address.
	if (__builtin_mul_overflow(count, unit, &prod) || prod > SIZE_MAX)
		return (SIZE_MAX);
	return (static_cast<size_t>(prod));
}

size_t
memlimit_cgroup(const char * root)
{
	size_t limit = SIZE_MAX;
	int saved_errno = errno;

	for (const cgroup_hierarchy & h : hierarchies)
		limit = std::min(limit, cgroup_hierarchy_limit(root, h));
	errno = saved_errno;
	return (limit);
}

int
memlimit_candidates_read(struct memlimit_candidates * c)
{

	if (memlimit_sysinfo(&c->sysinfo_memlimit))
		return (1);
	c->cgroup_memlimit = memlimit_cgroup("");
	if (memlimit_rlimit(&c->rlimit_memlimit))
		return (1);
	// Last, so that errno is what these queries left.
	if (memlimit_sysconf(&c->sysconf_memlimit))
		return (1);
	return (0);
}

void
memtouse_compute(const struct memlimit_candidates * c, size_t maxmem,
    double maxmemfrac, size_t * memlimit)
{
	const size_t memlimit_min = std::min({c->sysinfo_memlimit,
	    c->rlimit_memlimit, c->sysconf_memlimit, c->cgroup_memlimit});
	size_t memavail;

	// Never more than half: the rest of the system needs memory too.  A
	// fraction that is 0, negative or not a number asks for the default.
	if (!(maxmemfrac > 0.0 && maxmemfrac <= 0.5))
		maxmemfrac = 0.5;

	// At most 2^63, which fits.
	memavail = static_cast<size_t>(maxmemfrac *
	    static_cast<double>(memlimit_min));

	if (maxmem != 0 && memavail > maxmem)
		memavail = maxmem;

	// The parameter rules count on at least 1 MiB, whatever the caps.
	if (memavail < 1048576)
		memavail = 1048576;

	*memlimit = memavail;
}

int
memtouse(size_t maxmem, double maxmemfrac, size_t * memlimit)
{
	struct memlimit_candidates c;

	if (memlimit_candidates_read(&c))
		return (1);
	memtouse_compute(&c, maxmem, maxmemfrac, memlimit);
	return (0);
}
