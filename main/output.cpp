#include "main/output.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Signals that end the process while the command runs: a temporary file
// that has a name is removed before the signal takes effect.
constexpr std::array<int, 4> cleansigs = {SIGHUP, SIGINT, SIGPIPE, SIGTERM};

std::array<struct sigaction, cleansigs.size()> savedsa;
std::array<int, cleansigs.size()> installed;

// The temporary name in armed_dirfd that the handler removes while armed.
constexpr size_t TMPNAME_LEN = 32;
char tmpname[TMPNAME_LEN];
int armed_dirfd = -1;
volatile sig_atomic_t armed = 0;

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

// Takes over each signal whose action is the default; one that the caller
// ignores stays ignored.
void
catch_signals(void)
{
	struct sigaction sa;

	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_signal;
	sa.sa_flags = SA_RESETHAND;
	sigemptyset(&sa.sa_mask);
	for (size_t i = 0; i < cleansigs.size(); i++) {
		installed[i] = 0;
		if (sigaction(cleansigs[i], nullptr, &savedsa[i]) != 0 ||
		    savedsa[i].sa_handler != SIG_DFL)
			continue;
		installed[i] = (sigaction(cleansigs[i], &sa, nullptr) == 0);
	}
}

void
restore_signals(void)
{

	for (size_t i = 0; i < cleansigs.size(); i++)
		if (installed[i])
			sigaction(cleansigs[i], &savedsa[i], nullptr);
}

// Blocks (block nonzero) or unblocks the signals of cleansigs, so that the
// temporary name and the flag that arms its removal change together.
void
block_signals(int block)
{
	sigset_t set;

	sigemptyset(&set);
	for (int s : cleansigs)
		sigaddset(&set, s);
	sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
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

// Creates a temporary file in dirfd, without a name if anonymous_ok and
// the file system allows, else under a new random name (armed for removal).
// Stores whether it is nameless in *anonymous.  Returns the descriptor, or
// -1.
int
make_temp(int dirfd, int anonymous_ok, int * anonymous)
{
	int fd;

	*anonymous = 0;
	if (anonymous_ok && (fd = openat(dirfd, ".", O_TMPFILE | O_WRONLY |
	    O_CLOEXEC, 0600)) != -1) {
		*anonymous = 1;
		return (fd);
	}
	for (int tries = 0; tries < 16; tries++) {
		if (random_name())
			return (-1);
		block_signals(1);
		fd = openat(dirfd, tmpname, O_WRONLY | O_CREAT | O_EXCL |
		    O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd != -1) {
			armed_dirfd = dirfd;
			armed = 1;
		}
		block_signals(0);
		if (fd != -1 || errno != EEXIST)
			return (fd);
	}
	return (-1);
}

// Gives the new file fd what the output would have had: the owner, group
// and mode of the file old replaces (owner and group where permitted), or
// for a new file 0666 less the umask.  Returns 0, or -1.
int
settle_mode(int fd, const struct stat * old)
{
	mode_t mask;

	if (old == nullptr) {
		mask = umask(0);
		umask(mask);
		return (fchmod(fd, 0666 & ~mask));
	}
	// Ownership first: changing it may clear the set-id bits.
	if (fchown(fd, old->st_uid, old->st_gid) != 0)
		(void)!fchown(fd, static_cast<uid_t>(-1), old->st_gid);
	return (fchmod(fd, old->st_mode & 07777));
}

// Removes the temporary file of o, if it has a name, and forgets it.
void
drop_temp(struct output * o)
{

	block_signals(1);
	if (armed)
		unlinkat(o->dirfd, tmpname, 0);
	armed = 0;
	restore_signals();
	block_signals(0);
	close(o->dirfd);
	o->dirfd = -1;
}

// Gives the nameless temporary file fd the name tmpname in dirfd, armed
// for removal.  Call with the signals blocked.  Returns 0, or -1.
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

// Moves the finished temporary file of o into place: on the disk first,
// so that a crash cannot lose both the old and the new contents.  Returns
// 0, or -1 with errno set after removing the temporary file.
int
commit_temp(struct output * o)
{
	int failed = 0;
	int saved_errno = 0;

	// The first failure is the one reported.
	if (fflush(o->f) != 0 || ferror(o->f) || fsync(fileno(o->f)) != 0) {
		failed = 1;
		saved_errno = errno;
	}
	block_signals(1);
	if (!failed && o->anonymous &&
	    link_anonymous(fileno(o->f), o->dirfd)) {
		failed = 1;
		saved_errno = errno;
	}
	if (fclose(o->f) != 0 && !failed) {
		failed = 1;
		saved_errno = errno;
	}
	o->f = nullptr;
	if (!failed && renameat(o->dirfd, tmpname, o->dirfd, o->base) != 0) {
		failed = 1;
		saved_errno = errno;
	}
	if (!failed) {
		armed = 0;
		// The new name itself; not every file system can sync a
		// directory.
		(void)fsync(o->dirfd);
	}
	// A signal held since the name changed takes effect after this, under
	// the caller's action.
	drop_temp(o);
	if (failed) {
		errno = saved_errno;
		return (-1);
	}
	errno = 0;
	return (0);
}

int
open_inplace(const char * name, struct output * o)
{

	o->kind = OUTPUT_INPLACE;
	return (((o->f = fopen(name, "wb")) == nullptr) ? -1 : 0);
}

}

int
output_internal::output_open_how(const char * name, struct output * o,
    int anonymous_ok)
{
	struct stat st;
	struct stat * old = nullptr;
	int fd;

	*o = {nullptr, OUTPUT_STDOUT, -1, 0, nullptr};
	if (name == nullptr) {
		o->f = stdout;
		return (0);
	}

	if (lstat(name, &st) == 0) {
		if (!S_ISREG(st.st_mode))
			return (open_inplace(name, o));
		// Replacing must not let us change a file we could not
		// write today.
		if ((fd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK |
		    O_CLOEXEC)) == -1)
			return (-1);
		close(fd);
		old = &st;
	} else if (errno != ENOENT) {
		return (open_inplace(name, o));
	}

	// Where no temporary file can be made, write in place as before.
	if (open_dir(name, &o->dirfd, &o->base))
		return (open_inplace(name, o));
	catch_signals();
	if ((fd = make_temp(o->dirfd, anonymous_ok, &o->anonymous)) == -1) {
		drop_temp(o);
		return (open_inplace(name, o));
	}
	if (settle_mode(fd, old) != 0 || (o->f = fdopen(fd, "wb")) == nullptr) {
		close(fd);
		drop_temp(o);
		return (open_inplace(name, o));
	}
	o->kind = OUTPUT_TEMP;
	errno = 0;
	return (0);
}

int
output_open(const char * name, struct output * o)
{

	return (output_internal::output_open_how(name, o, 1));
}

int
output_close(struct output * o, int keep)
{
	int failed;

	errno = 0;
	switch (o->kind) {
	case OUTPUT_STDOUT:
		return ((fflush(stdout) != 0 || ferror(stdout)) ? -1 : 0);
	case OUTPUT_INPLACE:
		failed = ferror(o->f);
		if (fclose(o->f) != 0)
			failed = 1;
		return ((failed && keep) ? -1 : 0);
	case OUTPUT_TEMP:
		if (keep)
			return (commit_temp(o));
		fclose(o->f);
		drop_temp(o);
		errno = 0;
		return (0);
	}
	return (0);
}
