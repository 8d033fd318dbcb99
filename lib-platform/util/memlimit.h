#ifndef LIB_PLATFORM_UTIL_MEMLIMIT_H
#define LIB_PLATFORM_UTIL_MEMLIMIT_H

#include <cstddef>
#include <cstdint>

// memtouse(maxmem, maxmemfrac, memlimit): stores in *memlimit the number of
// bytes the key derivation may use: maxmemfrac of the smallest memory
// limit the system and the process's resource limits impose, a fraction
// above 0.5, or not above 0 (or not a number), counting as 0.5; then at
// most maxmem if maxmem is not 0; and never below 1048576, even if maxmem
// is smaller.  A limit above SIZE_MAX counts as none, so a 32-bit process
// is never offered more than half of its address space, however much
// memory the machine has.  Measured afresh on every call.  Returns 0 on
// success, or 1 if a system query fails (*memlimit is then not written).
// Prints nothing; errno is left as the sysconf(3) queries left it.
int memtouse(size_t maxmem, double maxmemfrac, size_t * memlimit);

// Internal entry points, not part of the library's interface.

// The memory limits from each source, in bytes; SIZE_MAX where a source
// sets no limit.  (Linux has no count of the memory available to user
// processes, so there is no such candidate.)  They are filled as follows:
//   sysinfo_memlimit	sysinfo(2): totalram × mem_unit;
//   rlimit_memlimit	the smallest soft limit of RLIMIT_AS, RLIMIT_DATA
//			and RLIMIT_RSS (getrlimit(2)); hard limits are not
//			consulted;
//   sysconf_memlimit	sysconf(3): _SC_PAGESIZE × _SC_PHYS_PAGES;
//   cgroup_memlimit	the smallest memory limit of the process's control
//			group and of each of its ancestors, in the unified
//			hierarchy (memory.max, "max" setting no limit) and
//			in a version 1 memory controller
//			(memory.limit_in_bytes); see memlimit_cgroup().
struct memlimit_candidates {
	size_t sysinfo_memlimit;
	size_t rlimit_memlimit;
	size_t sysconf_memlimit;
	size_t cgroup_memlimit;
};

// memlimit_candidates_read(c): fills *c from this system, as described
// above.  Returns 0 on success or 1 if sysinfo(2), getrlimit(2) or
// sysconf(3) (with an error other than EINVAL) fails.  An unreadable or
// malformed cgroup file is not a failure: it sets no limit.
int memlimit_candidates_read(struct memlimit_candidates * c);

// memtouse_compute(c, maxmem, maxmemfrac, memlimit): the arithmetic of
// memtouse() on the figures in *c.  Stores the result in *memlimit.
void memtouse_compute(const struct memlimit_candidates * c, size_t maxmem,
    double maxmemfrac, size_t * memlimit);

// memlimit_bytes(count, unit): count × unit, the byte count of a limit that
// a source gives in some unit (pages, sysinfo(2)'s mem_unit, or bytes
// with unit 1), or SIZE_MAX if the product exceeds 64 bits or SIZE_MAX: a
// limit beyond what this process can address sets none.  Every source
// passes its figure through here.
size_t memlimit_bytes(uint64_t count, uint64_t unit);

// memlimit_cgroup(root): returns the smallest byte count found in the
// limit files of the process's control group and of its ancestors, or
// SIZE_MAX if none sets a limit or none can be read.  The groups are named
// by root + "/proc/self/cgroup": its "0::" line for the unified hierarchy
// mounted at root + "/sys/fs/cgroup" (files memory.max), and its line
// listing the memory controller for a version 1 hierarchy mounted at
// root + "/sys/fs/cgroup/memory" (files memory.limit_in_bytes).  root is
// "" for this system.  A path with a ".." component (a group outside this
// process's cgroup namespace) is not followed: only the top of the mount
// is read.  errno is preserved.
size_t memlimit_cgroup(const char * root);

#endif
