#include "main/output.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Signals whose default action ends the process: while a temporary file
// has a name, each of them removes it before it takes effect.
constexpr int fatal_signals[] = {
	SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
	SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ,
	SIGVTALRM, SIGPROF, SIGIO, SIGSYS,
#ifdef SIGSTKFLT
	SIGSTKFLT,
#endif
#ifdef SIGPWR
	SIGPWR,
#endif
};

struct sigaction savedsa[NSIG];
unsigned char installed[NSIG];

// The temporary name in armed_dirfd that the handler removes while armed.
constexpr size_t TMPNAME_LEN = 32;
char tmpname[TMPNAME_LEN];
int armed_dirfd = -1;
volatile sig_atomic_t armed = 0;

void
fatal_set(sigset_t * set)
{

	sigemptyset(set);
	for (int s : fatal_signals)
		sigaddset(set, s);
	for (int s = SIGRTMIN; s <= SIGRTMAX; s++)
		sigaddset(set, s);
}

// Removes the temporary name, then lets the signal end the process: the
// action is back to the default (SA_RESETHAND) and the signal, blocked in
// the handler, is delivered again as soon as the handler returns.
void
on_signal(int sig)
{

	if (armed)
		unlinkat(armed_dirfd, tmpname, 0);
	raise(sig);
}

// Takes over each fatal signal whose action is the default; one that the
// caller ignores or handles stays as it is.
void
catch_signals(void)
{
	struct sigaction sa;
	sigset_t set;

	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_signal;
	sa.sa_flags = SA_RESETHAND;
	sigemptyset(&sa.sa_mask);
	fatal_set(&set);
	for (int s = 1; s < NSIG; s++) {
		installed[s] = 0;
		if (sigismember(&set, s) != 1 ||
		    sigaction(s, nullptr, &savedsa[s]) != 0 ||
		    savedsa[s].sa_handler != SIG_DFL)
			continue;
		installed[s] = (sigaction(s, &sa, nullptr) == 0);
	}
}

void
restore_signals(void)
{

	for (int s = 1; s < NSIG; s++)
		if (installed[s])
			sigaction(s, &savedsa[s], nullptr);
	memset(installed, 0, sizeof(installed));
}

// Holds the fatal signals, so that a temporary name and the flag that arms
// its removal change together; *old receives the caller's mask, which
// release_signals puts back exactly.
void
hold_signals(sigset_t * old)
{
	sigset_t set;

	fatal_set(&set);
	sigprocmask(SIG_BLOCK, &set, old);
}

void
release_signals(const sigset_t * old)
{

	sigprocmask(SIG_SETMASK, old, nullptr);
}

// A fresh random name for a temporary file in tmpname.  Returns -1 if the
// system has no random bytes to give.
int
random_name(void)
{
	uint8_t r[8];

	if (getentropy(r, sizeof(r)) != 0)
		return (-1);
	snprintf(tmpname, sizeof(tmpname), ".morvex-%02x%02x%02x%02x%02x%02x"
	    "%02x%02x", r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
	return (0);
}

// Opens the directory of name into *dirfd and points *base at its last
// component.  Returns -1 if there is none to open.
int
open_dir(const char * name, int * dirfd, const char ** base)
{
	const char * slash = strrchr(name, '/');
	char dir[PATH_MAX];
	size_t len;

	if (slash == nullptr) {
		strcpy(dir, ".");
		*base = name;
	} else {
		// "dir/" names no file that could be replaced.
		if (slash[1] == '\0' || (len = slash - name) >= sizeof(dir))
			return (-1);
		if (len == 0)
			len = 1;
		memcpy(dir, name, len);
		dir[len] = '\0';
		*base = slash + 1;
	}
	*dirfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	return ((*dirfd == -1) ? -1 : 0);
}

// Creates a temporary file, mode 0600 and open for reading and writing, in
// dirfd: without a name if anonymous_ok and the file system allows, else
// under a new random name (armed for removal).  Stores whether it is
// nameless in *anonymous.  Returns the descriptor, or -1.
int
make_temp(int dirfd, int anonymous_ok, int * anonymous)
{
	sigset_t held;
	int fd;

	*anonymous = 0;
	if (anonymous_ok && (fd = openat(dirfd, ".", O_TMPFILE | O_RDWR |
	    O_CLOEXEC, 0600)) != -1) {
		*anonymous = 1;
		return (fd);
	}
	for (int tries = 0; tries < 16; tries++) {
		if (random_name())
			return (-1);
		hold_signals(&held);
		fd = openat(dirfd, tmpname, O_RDWR | O_CREAT | O_EXCL |
		    O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd != -1) {
			armed_dirfd = dirfd;
			armed = 1;
		}
		release_signals(&held);
		if (fd != -1 || errno != EEXIST)
			return (fd);
	}
	return (-1);
}

// Removes the armed temporary name in dirfd, if any.
void
disarm(int dirfd)
{
	sigset_t held;

	hold_signals(&held);
	if (armed)
		unlinkat(dirfd, tmpname, 0);
	armed = 0;
	release_signals(&held);
}

// Reads what fn(fd, name, buf, size) gives into a new buffer *buf of *len
// bytes, growing it until it fits.  A file system without extended
// attributes has none.  Returns 0, or -1.
template <typename F>
int
read_sized(F fn, char ** buf, size_t * len)
{
	ssize_t n;

	*buf = nullptr;
	*len = 0;
	for (;;) {
		if ((n = fn(nullptr, 0)) < 0)
			return ((errno == ENOTSUP || errno == ENODATA) ? 0 :
			    -1);
		if ((*buf = static_cast<char *>(malloc(n + 1))) == nullptr)
			return (-1);
		if ((n = fn(*buf, n)) >= 0) {
			*len = n;
			return (0);
		}
		free(*buf);
		*buf = nullptr;
		if (errno != ERANGE)
			return (-1);
	}
}

// The names of the extended attributes of fd: NUL-separated, *len bytes.
int
list_attrs(int fd, char ** list, size_t * len)
{

	return (read_sized([fd](char * b, size_t n) {
		return (flistxattr(fd, b, n));
	}, list, len));
}

int
has_name(const char * list, size_t len, const char * name)
{

	for (size_t i = 0; i < len; i += strlen(list + i) + 1)
		if (strcmp(list + i, name) == 0)
			return (1);
	return (0);
}

// Whether the attribute name has the same value on a and b.
int
same_value(int a, int b, const char * name)
{
	char * va;
	char * vb;
	size_t la, lb;
	int same;

	if (read_sized([a, name](char * v, size_t n) {
		return (fgetxattr(a, name, v, n));
	}, &va, &la))
		return (0);
	if (read_sized([b, name](char * v, size_t n) {
		return (fgetxattr(b, name, v, n));
	}, &vb, &lb)) {
		free(va);
		return (0);
	}
	same = (la == lb) && (la == 0 || memcmp(va, vb, la) == 0);
	free(va);
	free(vb);
	return (same);
}

// Whether the attribute name goes with the file to its new contents.  File
// capabilities do not: writing a file drops them, and they would give the
// new bytes a privilege meant for the old.
int
carried(const char * name)
{

	return (strcmp(name, "security.capability") != 0);
}

// Makes the carried extended attributes of to (ACLs included) those of
// from: removes the others, copies each.  Returns 0, or -1.
int
copy_attrs(int to, int from)
{
	char * want = nullptr;
	char * have = nullptr;
	char * v = nullptr;
	size_t wl, hl, vl;
	int rc = -1;

	if (list_attrs(from, &want, &wl) || list_attrs(to, &have, &hl))
		goto done;
	for (size_t i = 0; i < hl; i += strlen(have + i) + 1)
		if ((!carried(have + i) || !has_name(want, wl, have + i)) &&
		    fremovexattr(to, have + i) != 0)
			goto done;
	for (size_t i = 0; i < wl; i += strlen(want + i) + 1) {
		const char * name = want + i;

		if (!carried(name))
			continue;
		if (read_sized([from, name](char * b, size_t n) {
			return (fgetxattr(from, name, b, n));
		}, &v, &vl) || fsetxattr(to, name, v, vl, 0) != 0)
			goto done;
		free(v);
		v = nullptr;
	}
	rc = 0;
done:
	free(v);
	free(want);
	free(have);
	return (rc);
}

// Whether a and b carry the same carried extended attributes with the same
// values.
int
same_attrs(int a, int b)
{
	char * la;
	char * lb;
	size_t na, nb;
	int same = 0;

	if (list_attrs(a, &la, &na))
		return (0);
	if (list_attrs(b, &lb, &nb) == 0) {
		same = 1;
		for (size_t i = 0; same && i < na; i += strlen(la + i) + 1)
			same = !carried(la + i) || (has_name(lb, nb, la + i) &&
			    same_value(a, b, la + i));
		for (size_t i = 0; same && i < nb; i += strlen(lb + i) + 1)
			same = !carried(lb + i) || has_name(la, na, lb + i);
		free(lb);
	}
	free(la);
	return (same);
}

// The permission bits that go with a file to its new contents: not the
// set-user-id and set-group-id bits, which a write clears.
constexpr mode_t CARRIED_MODE = 01777;

// Gives the file to the owner, group, mode and carried extended attributes
// of the file from, and checks that it has them all.  Ownership first:
// changing it clears the set-id bits and file capabilities.  Returns 0, or
// -1.
int
apply_attrs(int to, int from)
{
	struct stat want, have;

	if (fstat(from, &want) != 0 || fstat(to, &have) != 0)
		return (-1);
	if (have.st_uid != want.st_uid || have.st_gid != want.st_gid)
		(void)!fchown(to, want.st_uid, want.st_gid);
	if (copy_attrs(to, from) ||
	    fchmod(to, want.st_mode & CARRIED_MODE) != 0 ||
	    fstat(to, &have) != 0)
		return (-1);
	if (have.st_uid != want.st_uid || have.st_gid != want.st_gid ||
	    (have.st_mode & 07777) != (want.st_mode & CARRIED_MODE) ||
	    !same_attrs(to, from))
		return (-1);
	return (0);
}

// The inode flags that a user sets (lsattr, chattr): what a replacement
// would have to keep, and cannot set on a file it has not written yet
// (append-only, immutable) or must set before the first byte (no
// copy-on-write, compression).
constexpr int USER_FLAGS = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL |
    FS_SYNC_FL | FS_IMMUTABLE_FL | FS_APPEND_FL | FS_NODUMP_FL |
    FS_NOATIME_FL | FS_NOCOMP_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL |
    FS_DIRSYNC_FL | FS_TOPDIR_FL | FS_NOCOW_FL | FS_DAX_FL |
    FS_PROJINHERIT_FL;

// The user flags of fd; none where the file system has no flags.
int
user_flags(int fd)
{
	int flags = 0;

	if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
		return (0);
	return (flags & USER_FLAGS);
}

// Whether dirfd can take and remove names: not append-only or immutable.
int
dir_takes_names(int dirfd)
{
	int flags = 0;

	if (ioctl(dirfd, FS_IOC_GETFLAGS, &flags) != 0)
		return (1);
	return ((flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0);
}

// Whether fd is the root of a mount, such as a file bind-mounted over
// another: renaming over it fails.
int
is_mount_root(int fd, dev_t dirdev)
{
	struct statx sx;

	if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) != 0)
		return (0);
	if (makedev(sx.stx_dev_major, sx.stx_dev_minor) != dirdev)
		return (1);
	return ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
	    (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT));
}

// Whether replacing the regular file target (open for writing, *st) in
// dirfd by a new file would be indistinguishable to its users: one link,
// not a mount point, owner, group, mode and attributes that a new file
// takes, and the user flags that a new file there gets, as tried on an
// empty scratch file (so that the temporary keeps mode 0600 until the
// end).  Taking the owner also answers for a sticky directory: whoever can
// give a file away may rename over it.
int
replaceable(int dirfd, int target, const struct stat * st, int anonymous_ok)
{
	struct stat d;
	int fd, anonymous, ok;

	if (st->st_nlink != 1 || fstat(dirfd, &d) != 0 ||
	    is_mount_root(target, d.st_dev))
		return (0);
	if ((fd = make_temp(dirfd, anonymous_ok, &anonymous)) == -1)
		return (0);
	ok = (apply_attrs(fd, target) == 0 &&
	    user_flags(fd) == user_flags(target));
	close(fd);
	disarm(dirfd);
	return (ok);
}

// Gives the nameless temporary file fd the name tmpname in dirfd, armed
// for removal.  Call with the signals held.  Returns 0, or -1.
int
link_anonymous(int fd, int dirfd)
{
	char procpath[64];

	snprintf(procpath, sizeof(procpath), "/proc/self/fd/%d", fd);
	for (int tries = 0; tries < 16; tries++) {
		if (random_name())
			return (-1);
		if (linkat(AT_FDCWD, procpath, dirfd, tmpname,
		    AT_SYMLINK_FOLLOW) != 0 &&
		    (errno == EEXIST || linkat(fd, "", dirfd, tmpname,
		    AT_EMPTY_PATH) != 0)) {
			if (errno == EEXIST)
				continue;
			return (-1);
		}
		armed_dirfd = dirfd;
		armed = 1;
		return (0);
	}
	return (-1);
}

// The first signal taken over by catch_signals that is pending, or 0.
// Blocked by the caller or held here, it would end the process as soon as
// it is let through.
int
pending_signal(void)
{
	sigset_t p;

	if (sigpending(&p) != 0)
		return (0);
	for (int s = 1; s < NSIG; s++)
		if (installed[s] && sigismember(&p, s) == 1)
			return (s);
	return (0);
}

// Drops the signals taken over that arrived once the file was in place:
// the command has done its work, and ending it now would report a failure
// for an output that holds its result.  Call with the signals held.
void
drop_late_signals(void)
{
	const struct timespec now = {0, 0};
	sigset_t set;

	sigemptyset(&set);
	for (int s = 1; s < NSIG; s++)
		if (installed[s])
			sigaddset(&set, s);
	while (sigtimedwait(&set, nullptr, &now) > 0)
		continue;
}

// Removes the name base of dirfd if it is still the file fd, which this
// process created.  errno is kept.
void
remove_created(int dirfd, const char * base, int fd)
{
	const int err = errno;
	struct stat a, b;

	if (fstat(fd, &a) == 0 && fstatat(dirfd, base, &b,
	    AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
	    a.st_ino == b.st_ino)
		unlinkat(dirfd, base, 0);
	errno = err;
}

// Puts the synced temporary file of o under its name: gives it the
// attributes of the file it replaces (for a new output, of the file that
// creating the name makes, so that the kernel decides them as for any new
// file), names it and, unless a signal taken over is pending, renames it
// into place, then syncs the directory.  Where any step fails, nothing
// else is tried: the file created for a new output is removed again, and
// the temporary is left to the caller to remove.  Call with the signals
// held.
// Returns 0, or -1 with errno set (EINTR for a pending signal).
int
place_temp(struct output * o, const output_internal::output_ops * ops)
{
	int target = o->target;
	int created = -1;
	int rc = -1;

	if (target == -1) {
		if ((created = openat(o->dirfd, o->base, O_WRONLY | O_CREAT |
		    O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666)) == -1)
			return (-1);
		target = created;
	}
	if (apply_attrs(o->fd, target) == 0 &&
	    (!o->anonymous || link_anonymous(o->fd, o->dirfd) == 0)) {
		if (pending_signal() != 0)
			errno = EINTR;
		else if (ops->renameat(o->dirfd, tmpname, o->dirfd,
		    o->base) == 0)
			rc = 0;
	}
	if (rc == 0) {
		armed = 0;
		// Not every file system can sync a directory.
		(void)ops->fsync(o->dirfd);
	} else if (created != -1) {
		remove_created(o->dirfd, o->base, created);
	}
	if (created != -1)
		close(created);
	return (rc);
}

// Commits the written temporary file of o: on the disk first, so that a
// crash cannot lose both the old and the new contents; then, with the
// signals held, decides: a signal taken over and pending, or any failure,
// removes the temporary name (the old file, or none, stays) and the signal
// takes effect once released; otherwise the rename, after which a signal
// no longer ends the command.  Returns 0, or -1 with errno set.
int
commit_temp(struct output * o, const output_internal::output_ops * ops)
{
	sigset_t held;
	int rc;

	if (ops->fsync(o->fd) != 0)
		return (-1);
	hold_signals(&held);
	if ((rc = place_temp(o, ops)) == 0) {
		drop_late_signals();
	} else {
		const int err = errno;

		disarm(o->dirfd);
		errno = err;
	}
	release_signals(&held);
	return (rc);
}

// An output not open: nothing to write, release or remove.
void
blank(struct output * o)
{

	*o = {OUTPUT_STDOUT, -1, 0, 0, 0, -1, -1, 0, nullptr};
}

// Writes o in place to fd, or to name (created as open(2) would with mode
// 0666) if fd is -1.  Returns 0, or -1 with errno set.
int
open_inplace(const char * name, int fd, struct output * o)
{
	struct stat st;
	int flags;

	if (fd == -1 && (fd = open(name, O_WRONLY | O_CREAT | O_NOCTTY |
	    O_CLOEXEC, 0666)) == -1)
		return (-1);
	if (fstat(fd, &st) != 0 || (flags = fcntl(fd, F_GETFL)) == -1 ||
	    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
		flags = errno;
		close(fd);
		errno = flags;
		return (-1);
	}
	o->kind = OUTPUT_INPLACE;
	o->fd = fd;
	o->regular = S_ISREG(st.st_mode);
	errno = 0;
	return (0);
}

// Ends what was written in place as end says: a regular file kept without
// a byte is empty, not the old file; one retracted after the body began is
// cut back to empty; anything else (a device, a FIFO) has streamed its
// bytes.  Returns 0, or -1 with errno set if a kept output may not have
// all its bytes.
int
close_inplace(struct output * o, int end)
{
	int err = 0;

	if (o->regular && end == OUTPUT_KEEP && !o->begun &&
	    ftruncate(o->fd, 0) != 0)
		err = errno;
	if (o->regular && end == OUTPUT_RETRACT && o->begun)
		(void)!ftruncate(o->fd, 0);
	if (close(o->fd) != 0 && err == 0)
		err = errno;
	o->fd = -1;
	errno = (end == OUTPUT_KEEP) ? err : 0;
	return ((end == OUTPUT_KEEP && err != 0) ? -1 : 0);
}

// Closes the temporary file of o and removes its name, if it has one, then
// gives the signals back to the caller.
void
release_temp(struct output * o)
{

	if (o->fd != -1)
		close(o->fd);
	o->fd = -1;
	{
		sigset_t held;

		hold_signals(&held);
		disarm(o->dirfd);
		restore_signals();
		release_signals(&held);
	}
	close(o->dirfd);
	o->dirfd = -1;
}

constexpr output_internal::output_ops real_ops = {fsync, renameat};

}

int
output_internal::output_open_how(const char * name, struct output * o,
    int how)
{
	const int anonymous_ok = how & OPEN_TMPFILE;
	struct stat st;
	int target = -1;

	blank(o);
	if (name == nullptr) {
		o->fd = STDOUT_FILENO;
		return (0);
	}
	if (name[0] == '\0') {
		errno = ENOENT;
		return (-1);
	}

	if (lstat(name, &st) == 0) {
		if (!S_ISREG(st.st_mode))
			return (open_inplace(name, -1, o));
		// Replacing must not let us change a file we could not
		// write today; O_CREAT lets the kernel refuse what it
		// refuses a shell's redirection (fs.protected_regular).
		if ((target = open(name, O_WRONLY | O_CREAT | O_NOCTTY |
		    O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666)) == -1)
			return (-1);
		if (fstat(target, &st) != 0 || !S_ISREG(st.st_mode))
			return (open_inplace(name, target, o));
	} else if (errno != ENOENT) {
		return (open_inplace(name, -1, o));
	}

	if (open_dir(name, &o->dirfd, &o->base) || !dir_takes_names(o->dirfd))
		goto inplace;
	catch_signals();
	if ((target != -1 && !replaceable(o->dirfd, target, &st,
	    anonymous_ok)) ||
	    (o->fd = make_temp(o->dirfd, anonymous_ok, &o->anonymous)) == -1) {
		release_temp(o);
		goto inplace;
	}
	o->target = target;
	o->kind = OUTPUT_TEMP;
	errno = 0;
	return (0);

inplace:
	if (o->dirfd != -1)
		close(o->dirfd);
	blank(o);
	return (open_inplace(name, target, o));
}

int
output_open(const char * name, struct output * o)
{

	return (output_internal::output_open_how(name, o,
	    output_internal::OPEN_TMPFILE));
}

int
output_begin(struct output * o, struct morvexenc_sink * sink)
{

	if (o->regular && !o->begun && ftruncate(o->fd, 0) != 0)
		return (-1);
	o->begun = 1;
	*sink = {o->fd, nullptr, output_commit, o, nullptr, nullptr};
	return (0);
}

int
output_commit(void * arg)
{
	struct output * o = static_cast<struct output *>(arg);

	if (o->kind != OUTPUT_TEMP || o->committed)
		return (0);
	if (commit_temp(o, &real_ops) != 0)
		return (-1);
	o->committed = 1;
	return (0);
}

int
output_internal::output_close_with(struct output * o, int end,
    const struct output_ops * ops)
{
	int rc = 0;
	int err = 0;

	errno = 0;
	switch (o->kind) {
	case OUTPUT_STDOUT:
		return (0);
	case OUTPUT_INPLACE:
		return (close_inplace(o, end));
	case OUTPUT_TEMP:
		if (end == OUTPUT_KEEP && !o->committed &&
		    (rc = commit_temp(o, ops)) != 0)
			err = errno;
		release_temp(o);
		if (o->target != -1)
			close(o->target);
		o->target = -1;
		errno = err;
		return (rc);
	}
	return (0);
}

int
output_close(struct output * o, int end)
{

	return (output_internal::output_close_with(o, end, &real_ops));
}
