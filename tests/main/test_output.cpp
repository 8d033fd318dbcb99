// Tests of the output module in-process: a named regular file (or a new
// path) is replaced only when the output is kept, with the old file's
// owner, mode, ACL and attributes, and a new one gets what open(2) would
// give it, both through a nameless temporary file and through a named one;
// what cannot be replaced unnoticed is written in place and cut only at the
// first write; the temporary reaches the disk before its name, and a failed
// rename still leaves the output; every byte is written before that sync,
// and a write that fails anywhere, the last buffers included, fails the
// output; signals leave the old file and the caller's signal mask is left
// as it was.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "main/output.h"
#include "lib/morvexenc/morvexenc_pipeline.h"
#include "tests/helpers/pty.h"
#include "tests/helpers/run_child.h"
#include "tests/helpers/scratch.h"
#include "tests/helpers/wipe_observer.h"

namespace {

using output_internal::OPEN_TMPFILE;
using output_internal::output_close_with;
using output_internal::output_open_how;
using output_internal::output_ops;
// The body pipeline's chunks, which write an output.
constexpr size_t BUF_LEN = pipeline_internal::CHUNK_LEN;
constexpr size_t BUF_COUNT = pipeline_internal::SLOTS;

// Output sizes around the pipeline's chunks: none, within the first, at its
// end, one more, all of them in flight and beyond.
const size_t SIZES[] = {0, 1, BUF_LEN - 1, BUF_LEN, BUF_LEN + 1,
    BUF_COUNT * BUF_LEN, (BUF_COUNT + 2) * BUF_LEN + 5};

// Every name in the directory dir.
std::set<std::string>
names_in(const std::string & dir)
{
	std::set<std::string> s;
	DIR * d = opendir(dir.c_str());

	for (struct dirent * e; d != nullptr && (e = readdir(d)) != nullptr; )
		if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
			s.insert(e->d_name);
	if (d != nullptr)
		closedir(d);
	return (s);
}

// Writes bytes to the descriptor that output_begin hands over for o.
// Returns 0, or -1 with errno set.
int
put_out(struct output & o, const std::string & bytes)
{
	struct morvexenc_sink sink;

	if (output_begin(&o, &sink) != 0)
		return (-1);
	for (size_t off = 0; off < bytes.size(); ) {
		ssize_t n = write(sink.fd, bytes.data() + off,
		    bytes.size() - off);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return (-1);
		off += static_cast<size_t>(n);
	}
	return (0);
}

// Writes bytes to o in pieces of the library's sizes (a 96-byte header,
// then whole chunks), going on after a failure; returns the offset of the
// first piece that failed, or -1 if none did, and its errno in *err.
long
write_pieces(struct output & o, const std::string & bytes, int * err)
{
	long failed = -1;

	*err = 0;
	for (size_t off = 0; off < bytes.size(); ) {
		size_t n = std::min(bytes.size() - off, (off == 0) ? size_t(96) :
		    BUF_LEN);
		if (put_out(o, bytes.substr(off, n)) != 0 && failed == -1) {
			failed = static_cast<long>(off);
			*err = errno;
		}
		off += n;
	}
	return (failed);
}

// A POSIX ACL as the kernel stores it in system.posix_acl_access or
// system.posix_acl_default: a version word, then (tag, perm, id) entries
// in the order of their tags and ids.
enum acl_tag : uint16_t {
	USER_OBJ = 0x01, USER = 0x02, GROUP_OBJ = 0x04, GROUP = 0x08,
	MASK = 0x10, OTHER = 0x20
};
struct acl_entry {
	acl_tag tag;
	uint16_t perm;		// 4 read, 2 write, 1 execute
	uint32_t id = UINT32_MAX;
};

std::string
acl_blob(const std::vector<acl_entry> & entries)
{
	std::string b;
	auto put_le = [&b](uint32_t v, int n) {
		for (int i = 0; i < n; i++)
			b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
	};

	put_le(2, 4);
	for (const acl_entry & e : entries) {
		put_le(e.tag, 2);
		put_le(e.perm, 2);
		put_le(e.id, 4);
	}
	return (b);
}

// Sets the extended attribute name of path; false where the file system
// has no such attributes.
bool
set_attr(const std::string & path, const char * name, const std::string & v)
{

	return (setxattr(path.c_str(), name, v.data(), v.size(), 0) == 0);
}

// Every extended attribute of path with its value.
std::map<std::string, std::string>
attrs_of(const std::string & path)
{
	std::map<std::string, std::string> m;
	char names[4096];
	char value[4096];
	ssize_t n = llistxattr(path.c_str(), names, sizeof(names));

	for (ssize_t i = 0; i < n; i += strlen(names + i) + 1) {
		ssize_t v = lgetxattr(path.c_str(), names + i, value,
		    sizeof(value));
		m[names + i] = (v < 0) ? "(unreadable)" : std::string(value,
		    v);
	}
	return (m);
}

// What users of a file see of it besides its contents.
struct file_face {
	uid_t uid;
	gid_t gid;
	mode_t mode;
	std::map<std::string, std::string> attrs;

	bool
	operator==(const file_face & o) const
	{
		return (uid == o.uid && gid == o.gid && mode == o.mode &&
		    attrs == o.attrs);
	}
};

file_face
face_of(const std::string & path)
{
	struct stat st;

	if (lstat(path.c_str(), &st) != 0)
		return {0, 0, 0, {{"missing", path}}};
	return {st.st_uid, st.st_gid, st.st_mode & 07777, attrs_of(path)};
}

std::ostream &
operator<<(std::ostream & os, const file_face & f)
{
	os << f.uid << ":" << f.gid << " " << std::oct << f.mode << std::dec;
	for (const auto & [k, v] : f.attrs)
		os << " " << k << "=" << testing::PrintToString(v);
	return (os);
}

ino_t
inode_of(const std::string & path)
{
	struct stat st;

	return ((stat(path.c_str(), &st) == 0) ? st.st_ino : 0);
}

class Output : public ScratchDirTest {
protected:
	mode_t
	mode_of(const std::string & name) const
	{
		struct stat st;

		EXPECT_EQ(lstat(path(name).c_str(), &st), 0) << name;
		return (st.st_mode & 07777);
	}
};

// Both ways of making the temporary file.
const int HOW[] = {1, 0};

TEST_F(Output, ReplacesOnlyWhenKept)
{
	const mode_t old_umask = umask(027);

	for (int anonymous_ok : HOW) {
		for (bool existed : {true, false}) {
			const std::string p = path("out");
			struct output o;

			SCOPED_TRACE(std::string(anonymous_ok ? "O_TMPFILE" :
			    "named") + (existed ? ", existing" : ", new"));
			unlink(p.c_str());
			if (existed) {
				put("out", "old contents");
				ASSERT_EQ(chmod(p.c_str(), 0604), 0);
			}
			const std::set<std::string> before = names();

			// Discarded: the path is as it was, nothing is left.
			ASSERT_EQ(output_open_how(p.c_str(), &o, anonymous_ok),
			    0) << strerror(errno);
			EXPECT_EQ(o.kind, OUTPUT_TEMP);
			ASSERT_EQ(put_out(o, "new contents"), 0);
			EXPECT_TRUE(get("out") == (existed ?
			    std::optional<std::string>("old contents") :
			    std::nullopt));
			EXPECT_EQ(output_close(&o, 0), 0);
			EXPECT_EQ(names(), before);
			EXPECT_TRUE(get("out") == (existed ?
			    std::optional<std::string>("old contents") :
			    std::nullopt));

			// Kept: the new contents, the mode the output would
			// have had, and no other name.
			ASSERT_EQ(output_open_how(p.c_str(), &o, anonymous_ok),
			    0);
			put_out(o, "new contents");
			EXPECT_EQ(output_close(&o, 1), 0) << strerror(errno);
			EXPECT_TRUE(get("out") == std::string("new contents"));
			EXPECT_EQ(mode_of("out"), existed ? 0604u : 0640u);
			std::set<std::string> after = before;
			after.insert("out");
			EXPECT_EQ(names(), after);
		}
	}
	umask(old_umask);
}

// A default ACL of the directory, the umask, or neither: the kernel
// decides, as for any file that open(2) creates.
TEST_F(Output, NewOutputGetsWhatOpenWouldGive)
{
	const mode_t old_umask = umask(022);
	const std::string none;
	const std::string owner_only = acl_blob({{USER_OBJ, 6},
	    {GROUP_OBJ, 0}, {OTHER, 0}});
	const std::string named_user = acl_blob({{USER_OBJ, 6}, {USER, 4, 1},
	    {GROUP_OBJ, 4}, {MASK, 4}, {OTHER, 0}});

	for (int anonymous_ok : HOW) {
		for (const std::string * dflt : {&none, &owner_only,
		    &named_user}) {
			const std::string sub = path("sub");
			struct output o;

			SCOPED_TRACE(std::string(anonymous_ok ? "O_TMPFILE" :
			    "named") + ", default ACL of " +
			    std::to_string(dflt->size()) + " bytes");
			ASSERT_EQ(system(("rm -rf " + sub).c_str()), 0);
			ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
			if (!dflt->empty() && !set_attr(sub,
			    "system.posix_acl_default", *dflt))
				GTEST_SKIP() << "no ACLs here: " <<
				    strerror(errno);
			int fd = open((sub + "/ref").c_str(), O_CREAT |
			    O_WRONLY, 0666);
			ASSERT_NE(fd, -1);
			close(fd);

			const std::string out = sub + "/out";
			ASSERT_EQ(output_open_how(out.c_str(), &o,
			    anonymous_ok), 0);
			EXPECT_EQ(o.kind, OUTPUT_TEMP);
			put_out(o, "new");
			ASSERT_EQ(output_close(&o, 1), 0) << strerror(errno);
			EXPECT_EQ(face_of(out), face_of(sub + "/ref"));
			EXPECT_TRUE(get("sub/out") == std::string("new"));
		}
	}
	umask(old_umask);
}

// The file's own ACL, a user attribute and (for root) another owner all
// survive; a default ACL of the directory does not creep in.
TEST_F(Output, ReplacedFileKeepsOwnerModeAclAndAttributes)
{
	const std::string acl = acl_blob({{USER_OBJ, 6}, {USER, 4, 1},
	    {GROUP_OBJ, 0}, {MASK, 4}, {OTHER, 0}});
	const std::string dflt = acl_blob({{USER_OBJ, 6}, {GROUP_OBJ, 4},
	    {OTHER, 4}});

	for (int anonymous_ok : HOW) {
		for (bool dir_default : {false, true}) {
			const std::string sub = path("sub");
			const std::string out = sub + "/out";
			struct output o;

			SCOPED_TRACE(std::string(anonymous_ok ? "O_TMPFILE" :
			    "named") + (dir_default ? ", default ACL" : ""));
			ASSERT_EQ(system(("rm -rf " + sub).c_str()), 0);
			ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
			put("sub/out", "old contents");
			if (!set_attr(out, "system.posix_acl_access", acl) ||
			    !set_attr(out, "user.note", "kept") ||
			    (dir_default && !set_attr(sub,
			    "system.posix_acl_default", dflt)))
				GTEST_SKIP() << "no ACLs or user attributes "
				    "here: " << strerror(errno);
			if (geteuid() == 0) {
				ASSERT_EQ(chown(out.c_str(), 1234, 5678), 0);
			}
			const file_face before = face_of(out);
			const ino_t ino = inode_of(out);

			ASSERT_EQ(output_open_how(out.c_str(), &o,
			    anonymous_ok), 0);
			EXPECT_EQ(o.kind, OUTPUT_TEMP);
			put_out(o, "new");
			ASSERT_EQ(output_close(&o, 1), 0) << strerror(errno);
			EXPECT_EQ(face_of(out), before);
			EXPECT_NE(inode_of(out), ino);
			EXPECT_TRUE(get("sub/out") == std::string("new"));
		}
	}
}

TEST_F(Output, NamedTemporaryIsOwnerOnlyUntilCommitted)
{
	const mode_t old_umask = umask(0);

	for (bool existed : {true, false}) {
		struct output o;

		SCOPED_TRACE(existed ? "existing" : "new");
		unlink(path("out").c_str());
		if (existed) {
			put("out", "old");
			ASSERT_EQ(chmod(path("out").c_str(), 0666), 0);
		}
		const std::set<std::string> before = names();
		const std::string out = path("out");
		ASSERT_EQ(output_open_how(out.c_str(), &o, 0), 0);
		put_out(o, "secret");
		std::set<std::string> now = names();
		for (const std::string & n : before)
			now.erase(n);
		ASSERT_EQ(now.size(), 1u);
		struct stat st;
		ASSERT_EQ(lstat(path(*now.begin()).c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, 0600u);
		ASSERT_EQ(output_close(&o, 1), 0);
		EXPECT_EQ(mode_of("out"), 0666u);
	}
	umask(old_umask);
}

// A hard-linked file is written in place, through every name; nothing is
// cut before the first byte arrives.
TEST_F(Output, InPlaceIsCutOnlyAtTheFirstWrite)
{
	const struct {
		const char * name;
		const char * written;	// null: nothing
		int keep;
		std::string after;
	} cases[] = {
		{"dropped before any write", nullptr, 0, "old contents"},
		{"kept without a byte", nullptr, 1, ""},
		{"dropped after a write", "new", 0, "new"},
		{"kept", "new", 1, "new"},
		// What a failed dec wrote is cut back; nothing was, nothing is.
		{"retracted before any write", nullptr, OUTPUT_RETRACT,
		    "old contents"},
		{"retracted after a write", "new", OUTPUT_RETRACT, ""},
	};

	for (const auto & c : cases) {
		struct output o;

		SCOPED_TRACE(c.name);
		put("out", "old contents");
		unlink(path("other").c_str());
		ASSERT_EQ(link(path("out").c_str(), path("other").c_str()), 0);
		const std::set<std::string> before = names();
		const std::string out = path("out");
		ASSERT_EQ(output_open(out.c_str(), &o), 0);
		EXPECT_EQ(o.kind, OUTPUT_INPLACE);
		EXPECT_TRUE(get("out") == std::string("old contents"));
		if (c.written != nullptr)
			put_out(o, c.written);
		EXPECT_EQ(output_close(&o, c.keep), 0);
		EXPECT_TRUE(get("out") == c.after);
		EXPECT_TRUE(get("other") == c.after);
		EXPECT_EQ(names(), before);
	}
}

TEST_F(Output, WritesInPlaceWhatIsNoRegularFile)
{
	struct output o;
	struct stat st;

	// A symbolic link is written through, whether kept or not, and stays
	// a link.
	put("target", "old contents");
	ASSERT_EQ(symlink("target", path("link").c_str()), 0);
	for (int keep : {0, 1}) {
		ASSERT_EQ(output_open(path("link").c_str(), &o), 0);
		EXPECT_EQ(o.kind, OUTPUT_INPLACE);
		put_out(o, keep ? "kept" : "dropped");
		EXPECT_EQ(output_close(&o, keep), 0);
		EXPECT_TRUE(get("target") == std::string(keep ? "kept" :
		    "dropped"));
		ASSERT_EQ(lstat(path("link").c_str(), &st), 0);
		EXPECT_TRUE(S_ISLNK(st.st_mode));
	}

	// A FIFO stays a FIFO and its reader gets the bytes.
	ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
	int reader = open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
	ASSERT_NE(reader, -1);
	ASSERT_EQ(output_open(path("fifo").c_str(), &o), 0);
	EXPECT_EQ(o.kind, OUTPUT_INPLACE);
	put_out(o, "through");
	EXPECT_EQ(output_close(&o, 1), 0);
	char got[16] = {};
	EXPECT_EQ(read(reader, got, sizeof(got) - 1), 7);
	EXPECT_STREQ(got, "through");
	close(reader);
	ASSERT_EQ(lstat(path("fifo").c_str(), &st), 0);
	EXPECT_TRUE(S_ISFIFO(st.st_mode));

	ASSERT_EQ(output_open("/dev/null", &o), 0);
	EXPECT_EQ(o.kind, OUTPUT_INPLACE);
	EXPECT_EQ(output_close(&o, 1), 0);
	ASSERT_EQ(stat("/dev/null", &st), 0);
	EXPECT_TRUE(S_ISCHR(st.st_mode));

	// A full device fails when the bytes are flushed at the end.
	ASSERT_EQ(output_open("/dev/full", &o), 0);
	EXPECT_EQ(put_out(o, "lost"), -1);
	EXPECT_EQ(errno, ENOSPC);
	EXPECT_EQ(output_close(&o, 1), 0);

	ASSERT_EQ(output_open(nullptr, &o), 0);
	EXPECT_EQ(o.kind, OUTPUT_STDOUT);
	EXPECT_EQ(o.fd, STDOUT_FILENO);
	EXPECT_EQ(output_close(&o, 1), 0);
}

TEST_F(Output, OpenFailuresAreTodays)
{
	struct output o;

	ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
	put("file", "x");
	const struct {
		std::string name;
		int err;
	} cases[] = {
		{path("sub"), EISDIR},
		{path("nodir/out"), ENOENT},
		{path("file/out"), ENOTDIR},
		{path("sub/"), EISDIR},
		{"", ENOENT},
	};
	for (const auto & c : cases) {
		SCOPED_TRACE(c.name);
		errno = 0;
		EXPECT_EQ(output_open(c.name.c_str(), &o), -1);
		EXPECT_EQ(errno, c.err);
	}
	EXPECT_EQ(names(), (std::set<std::string>{"sub", "file"}));
}

// Run unprivileged, so that the permission bits bind even under root.
TEST_F(Output, UnwritableFilesAndDirectories)
{
	ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
	put("ro", "keep");
	ASSERT_EQ(chmod(path("ro").c_str(), 0444), 0);
	ASSERT_EQ(mkdir(path("ro-dir").c_str(), 0777), 0);
	put("ro-dir/out", "old");
	ASSERT_EQ(chmod(path("ro-dir/out").c_str(), 0666), 0);
	ASSERT_EQ(chmod(path("ro-dir").c_str(), 0555), 0);

	std::string rep = run_in_child([this]() {
		struct output o;

		// A read-only file is refused as opening it would be.
		errno = 0;
		if (output_open(path("ro").c_str(), &o) != -1 ||
		    errno != EACCES)
			return (std::string("read-only file not refused"));
		// A writable file in a directory that takes no new names is
		// written in place, and not cut before the first write.
		if (output_open(path("ro-dir/out").c_str(), &o) != 0 ||
		    o.kind != OUTPUT_INPLACE)
			return (std::string("not written in place"));
		if (get("ro-dir/out") != std::string("old"))
			return (std::string("cut when opened"));
		output_close(&o, 0);
		if (get("ro-dir/out") != std::string("old"))
			return (std::string("cut though nothing was written"));
		if (output_open(path("ro-dir/out").c_str(), &o) != 0)
			return (std::string("cannot open again"));
		put_out(o, "new");
		if (output_close(&o, 1) != 0 ||
		    get("ro-dir/out") != std::string("new"))
			return (std::string("not written"));
		return (std::string("ok"));
	});
	EXPECT_EQ(rep, "ok");
	EXPECT_TRUE(get("ro") == std::string("keep"));
	chmod(path("ro-dir").c_str(), 0700);
}

// What a rename would refuse at the end is found when the output is
// opened: the file is written in place from the start.  (The end-to-end
// test ExecOutput.OutputsThatCannotBeReplacedAreWrittenInPlace checks what
// is left; ExecOutput.ProtectedRegularFilesAreRefusedAsByAShell another
// user's file in a sticky directory.)
TEST_F(Output, RenamesThatWouldFailAreForeseen)
{
	const struct {
		const char * name;
		std::string setup;
		std::string teardown;
		bool unprivileged;
	} cases[] = {
		{"bind-mounted file", "echo src > src && mount --bind src out",
		    "umount out", false},
		{"append-only directory", "chattr +a .", "chattr -a .", false},
	};

	if (geteuid() != 0)
		GTEST_SKIP() << "the setups need root";
	for (const auto & c : cases) {
		SCOPED_TRACE(c.name);
		put("out", "old");
		if (system(("cd " + dir + " && " + c.setup).c_str()) != 0) {
			ADD_FAILURE() << "cannot set up";
			continue;
		}
		const std::string out = path("out");
		std::string kind = run_in_child([&out, &c]() {
			struct output o;

			if (output_open(out.c_str(), &o) != 0)
				return (std::string("cannot open"));
			const bool inplace = (o.kind == OUTPUT_INPLACE);
			output_close(&o, 0);
			return (std::string(inplace ? "in place" :
			    "replaced"));
		}, c.unprivileged);
		EXPECT_EQ(kind, "in place");
		EXPECT_EQ(system(("cd " + dir + " && " + c.teardown).c_str()),
		    0);
	}
}

// The calls that make a kept temporary durable, in their order; a rename
// may be made to fail.
struct call_log {
	std::vector<std::string> calls;
	int rename_errno = 0;
};
call_log * watched;

int
watch_fsync(int fd)
{
	struct stat st;

	fstat(fd, &st);
	watched->calls.push_back(S_ISDIR(st.st_mode) ? "fsync dir" :
	    "fsync file");
	return (fsync(fd));
}

int
watch_rename(int olddirfd, const char * oldpath, int newdirfd,
    const char * newpath)
{

	watched->calls.push_back("rename");
	if (watched->rename_errno != 0) {
		errno = watched->rename_errno;
		return (-1);
	}
	return (renameat(olddirfd, oldpath, newdirfd, newpath));
}

// A rename that fails at the end (ENOSPC: the directory needs a block)
// fails the output: the temporary is removed and the old file, or no file,
// stays; nothing is written in place after the work was done.
TEST_F(Output, KeptTemporaryReachesTheDiskBeforeItsName)
{
	const output_ops ops = {watch_fsync, watch_rename};
	const std::vector<std::string> in_order = {"fsync file", "rename",
	    "fsync dir"};
	const std::vector<std::string> failed = {"fsync file", "rename"};

	for (int rename_errno : {0, ENOSPC, EBUSY, EPERM, EXDEV}) {
		for (int anonymous_ok : HOW) {
			for (bool existed : {true, false}) {
				call_log log;
				struct output o;

				SCOPED_TRACE(std::string(strerror(rename_errno)) +
				    (anonymous_ok ? ", O_TMPFILE" : ", named") +
				    (existed ? ", existing" : ", new"));
				unlink(path("out").c_str());
				if (existed) {
					put("out", "old contents, longer");
					ASSERT_EQ(chmod(path("out").c_str(),
					    0640), 0);
				}
				const std::set<std::string> before = names();
				const ino_t ino = inode_of(path("out"));
				log.rename_errno = rename_errno;
				watched = &log;
				const std::string out = path("out");
				ASSERT_EQ(output_open_how(out.c_str(), &o,
				    anonymous_ok), 0);
				ASSERT_EQ(o.kind, OUTPUT_TEMP);
				put_out(o, "new");
				errno = 0;
				EXPECT_EQ(output_close_with(&o, OUTPUT_KEEP,
				    &ops), rename_errno ? -1 : 0);
				EXPECT_EQ(errno, rename_errno);
				EXPECT_EQ(log.calls, rename_errno ? failed :
				    in_order);
				std::set<std::string> after = before;
				after.insert("out");
				if (rename_errno != 0) {
					EXPECT_EQ(names(), before);
					EXPECT_TRUE(get("out") == (existed ?
					    std::optional<std::string>(
					    "old contents, longer") :
					    std::nullopt));
				} else {
					EXPECT_EQ(names(), after);
					EXPECT_TRUE(get("out") ==
					    std::string("new"));
				}
				if (existed) {
					EXPECT_EQ(mode_of("out"), 0640u);
					EXPECT_EQ(inode_of(path("out")) == ino,
					    rename_errno != 0);
				}
			}
		}
	}
}

// The sync that makes the file durable finds every byte written, and the
// file is byte for byte what was written.
TEST_F(Output, EveryByteIsWrittenBeforeTheSync)
{
	static off_t size_at_sync;
	const auto watch = [](int fd) {
		struct stat st;

		if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
		    size_at_sync == -1)
			size_at_sync = st.st_size;
		return (fsync(fd));
	};
	const output_ops renaming = {watch, renameat};

	for (int anonymous_ok : HOW) {
		for (size_t n : SIZES) {
			const std::string bytes = pattern(n, 7);
			const std::string out = path("out");
			struct output o;

			SCOPED_TRACE(std::string(anonymous_ok ?
			    "O_TMPFILE" : "named") + ", " +
			    std::to_string(n) + " bytes");
			put("out", "old contents");
			size_at_sync = -1;
			ASSERT_EQ(output_open_how(out.c_str(), &o,
			    anonymous_ok), 0);
			ASSERT_EQ(o.kind, OUTPUT_TEMP);
			int err;
			EXPECT_EQ(write_pieces(o, bytes, &err), -1);
			EXPECT_EQ(output_close_with(&o, 1, &renaming), 0) <<
			    strerror(errno);
			EXPECT_EQ(size_at_sync, static_cast<off_t>(n));
			EXPECT_TRUE(get("out") == bytes);
		}
	}
}

// A write that fails, wherever the failure falls, fails at once with its
// cause, and the old file stays once the output is abandoned.  The file-size limit fails it with EFBIG (its signal
// ignored); for root a full file system with ENOSPC too.
TEST_F(Output, WriteFailuresAreReportedWhereverTheyFall)
{
	const size_t total = SIZES[std::size(SIZES) - 1];
	const std::string bytes = pattern(total, 9);
	struct fault {
		std::string name;
		std::string dir;
		rlim_t limit;
	};
	std::vector<fault> faults;

	ASSERT_EQ(mkdir(path("plain").c_str(), 0700), 0);
	ASSERT_EQ(mkdir(path("full").c_str(), 0700), 0);
	for (size_t limit : SIZES)
		if (limit < total)
			faults.push_back({"limit " + std::to_string(limit),
			    "plain", limit});
	faults.push_back({"limit " + std::to_string(total - 1), "plain",
	    total - 1});
	// A tmpfs of 2 MiB holds the old file and part of the new one.
	if (geteuid() == 0 && mount("tmpfs", path("full").c_str(), "tmpfs", 0,
	    "size=2m") == 0)
		faults.push_back({"full file system", "full", RLIM_INFINITY});
	else if (geteuid() == 0)
		ADD_FAILURE() << "cannot mount a tmpfs: " << strerror(errno);
	for (int how : {OPEN_TMPFILE, 0}) {
		for (const fault & f : faults) {
			const std::string out = path(f.dir + "/out");

			SCOPED_TRACE(std::string((how & OPEN_TMPFILE) ?
			    "O_TMPFILE" : "named") + ", " + f.name);
			put(f.dir + "/out", "old contents");
			std::string rep = run_in_child([&]() {
				const struct rlimit rl = {f.limit, f.limit};
				struct output o;

				signal(SIGXFSZ, SIG_IGN);
				if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
					return (std::string("no limit"));
				if (output_open_how(out.c_str(), &o, how) != 0 ||
				    o.kind != OUTPUT_TEMP)
					return (std::string("not replacing"));
				int err;
				long failed = write_pieces(o, bytes, &err);
				// What the command does after the failed
				// write: the old file stays.
				(void)output_close(&o, OUTPUT_ABANDON);
				if (failed == -1)
					return (std::string("no write failed"));
				return (std::string(strerror(err)));
			}, false);
			EXPECT_EQ(rep, strerror((f.limit == RLIM_INFINITY) ?
			    ENOSPC : EFBIG));
			EXPECT_TRUE(get(f.dir + "/out") ==
			    std::string("old contents"));
			EXPECT_EQ(names_in(path(f.dir)),
			    std::set<std::string>{"out"});
		}
	}
	umount(path("full").c_str());
}

TEST_F(Output, CallerSignalMaskIsLeftAsItWas)
{
	sigset_t mine, saved, now;

	sigemptyset(&mine);
	sigaddset(&mine, SIGINT);
	sigaddset(&mine, SIGUSR1);
	ASSERT_EQ(sigprocmask(SIG_BLOCK, &mine, &saved), 0);
	sigprocmask(SIG_BLOCK, nullptr, &mine);
	for (int anonymous_ok : HOW) {
		for (int keep : {0, 1}) {
			struct output o;

			const std::string out = path("out");

			SCOPED_TRACE(std::to_string(anonymous_ok) + " " +
			    std::to_string(keep));
			ASSERT_EQ(output_open_how(out.c_str(), &o,
			    anonymous_ok), 0);
			put_out(o, "x");
			output_close(&o, keep);
			sigprocmask(SIG_BLOCK, nullptr, &now);
			for (int s = 1; s < NSIG; s++)
				EXPECT_EQ(sigismember(&now, s),
				    sigismember(&mine, s)) << strsignal(s);
		}
	}
	sigprocmask(SIG_SETMASK, &saved, nullptr);
}

// Whether this runtime delivers sig at all: qemu-user keeps the highest
// real-time signals for itself, and a raise() of one there is lost.
bool
deliverable(int sig)
{
	pid_t pid;
	int status;

	if ((pid = fork()) == -1)
		return (true);
	if (pid == 0) {
		signal(sig, SIG_DFL);
		raise(sig);
		_exit(0);
	}
	if (waitpid(pid, &status, 0) != pid)
		return (true);
	return (WIFSIGNALED(status) && (WTERMSIG(status) == sig));
}

TEST_F(Output, SignalsLeaveTheOldFile)
{
	// Every kind of signal whose default action ends the process.
	const int sigs[] = {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2,
	    SIGPIPE, SIGALRM, SIGTERM, SIGXFSZ, SIGVTALRM, SIGRTMIN, SIGRTMAX};

	for (int anonymous_ok : HOW) {
		for (int sig : sigs) {
			if (!deliverable(sig)) {
				std::cout << "not delivered here, left out: "
				    << strsignal(sig) << "\n";
				continue;
			}
			const std::string p = path("out");
			pty_session t;
			std::string rep;
			int status;

			SCOPED_TRACE(std::string(anonymous_ok ? "O_TMPFILE" :
			    "named") + ", " + strsignal(sig));
			put("out", "old contents");
			const std::set<std::string> before = names();
			ASSERT_TRUE(t.start("", [&]() {
				struct output o;

				if (output_open_how(p.c_str(), &o,
				    anonymous_ok) != 0 || o.kind != OUTPUT_TEMP)
					return (std::string("not replacing"));
				put_out(o, "new contents");
				raise(sig);
				return (std::string("survived the signal"));
			}));
			status = t.finish(&rep);
			EXPECT_EQ(rep, "");
			EXPECT_TRUE(status != -1 && WIFSIGNALED(status) &&
			    WTERMSIG(status) == sig) << status;
			EXPECT_EQ(names(), before);
			EXPECT_TRUE(get("out") == std::string("old contents"));
		}
	}
}

// Creates files of 24-character names (the length of a temporary's) in
// dir until its blocks of 1 KiB are full: one more name would need a new
// block.  On a file system without directory indexes or checksums each
// name takes 32 bytes and a block holds 32 of them.  Returns false if the
// directory did not grow as that says.
bool
fill_directory(const std::string & dir)
{
	struct stat st;
	int n = 0;
	auto create = [&dir, &n]() {
		char name[32];

		snprintf(name, sizeof(name), "/f%023d", n++);
		int fd = open((dir + name).c_str(), O_CREAT | O_WRONLY, 0600);
		if (fd != -1)
			close(fd);
		return (fd != -1);
	};

	// The first name that does not fit in the first block starts the
	// second; 31 more fill it.
	while (stat(dir.c_str(), &st) == 0 && st.st_size == 1024)
		if (!create())
			return (false);
	for (int i = 0; i < 31; i++)
		if (!create())
			return (false);
	return (stat(dir.c_str(), &st) == 0 && st.st_size == 2048);
}

// Writes to path until the file system is full, and syncs, until nothing
// more fits.
void
fill_file_system(const std::string & path)
{
	std::string chunk(65536, 'f');
	int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0600);

	for (size_t len = chunk.size(); fd != -1 && len > 0; ) {
		if (write(fd, chunk.data(), len) < 0) {
			len /= 2;
			fsync(fd);
		}
	}
	if (fd != -1) {
		fsync(fd);
		close(fd);
	}
}

// The data loss this guards against: on a full ext4 whose directory block
// is full, naming the temporary fails with ENOSPC at commit, after the
// work was done.  The old file stays whole and nothing is left.
TEST_F(Output, FullDirectoryAtCommitKeepsTheOldFile)
{
	const std::string mnt = path("mnt");
	const std::string d = mnt + "/d";
	const std::string old = pattern(size_t(1) << 20, 3);
	const std::string bytes = pattern(3 * BUF_LEN, 4);

	if (geteuid() != 0)
		GTEST_SKIP() << "mounting needs root";
	ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
	if (system(("cd " + dir + " && mkfs.ext4 -q -F -b 1024 -m 0 -O "
	    "^has_journal,^metadata_csum,^dir_index img 8M > /dev/null 2>&1 "
	    "&& mount -o loop img mnt").c_str()) != 0)
		GTEST_SKIP() << "no ext4 on a loop device here";
	// Unmounted on every path, so that the scratch directory can go.
	const struct unmount {
		std::string at;
		~unmount() { umount2(at.c_str(), MNT_DETACH); }
	} unmount_at_end{mnt};
	ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
	put("mnt/d/out", old);
	ASSERT_TRUE(fill_directory(d));
	const std::set<std::string> before = names_in(d);

	struct output o;
	ASSERT_EQ(output_open((d + "/out").c_str(), &o), 0);
	EXPECT_EQ(o.kind, OUTPUT_TEMP);
	EXPECT_EQ(o.anonymous, 1);
	int err;
	EXPECT_EQ(write_pieces(o, bytes, &err), -1);
	// The data is on the disk; only its name is missing.
	ASSERT_EQ(fsync(o.fd), 0);
	fill_file_system(mnt + "/filler");
	errno = 0;
	EXPECT_EQ(output_close(&o, OUTPUT_KEEP), -1);
	EXPECT_EQ(errno, ENOSPC);
	EXPECT_TRUE(get("mnt/d/out") == old);
	EXPECT_EQ(names_in(d), before);
}

// A replacement gives the new bytes no privilege of the old file: the
// set-user-id and set-group-id bits and the file capabilities go, as a
// write would drop them; the owner and the other permission bits stay.
TEST_F(Output, ReplacementCarriesNoPrivilege)
{
	// cap_dac_read_search+ep, as the kernel stores it (revision 2).
	const std::string cap("\x01\x00\x00\x02\x04\x00\x00\x00\x00\x00\x00"
	    "\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);

	for (int anonymous_ok : HOW) {
		for (mode_t mode : {04755u, 02755u, 06711u}) {
			const std::string out = path("out");
			struct output o;

			SCOPED_TRACE(std::string(anonymous_ok ? "O_TMPFILE" :
			    "named") + ", mode " + std::to_string(mode));
			put("out", "old program");
			const bool root = (geteuid() == 0);
			if (root) {
				ASSERT_EQ(chown(out.c_str(), 1234, 5678), 0);
				ASSERT_TRUE(set_attr(out, "security.capability",
				    cap)) << strerror(errno);
			}
			ASSERT_EQ(chmod(out.c_str(), mode), 0);
			ASSERT_EQ(mode_of("out"), mode);
			ASSERT_EQ(output_open_how(out.c_str(), &o,
			    anonymous_ok), 0);
			EXPECT_EQ(o.kind, OUTPUT_TEMP);
			put_out(o, "new program");
			ASSERT_EQ(output_close(&o, OUTPUT_KEEP), 0) <<
			    strerror(errno);
			EXPECT_TRUE(get("out") == std::string("new program"));
			EXPECT_EQ(mode_of("out"), mode & 01777);
			EXPECT_EQ(attrs_of(out).count("security.capability"),
			    0u);
			struct stat st;
			ASSERT_EQ(stat(out.c_str(), &st), 0);
			if (root) {
				EXPECT_EQ(st.st_uid, 1234u);
				EXPECT_EQ(st.st_gid, 5678u);
			}
		}
	}
}

// Sets the inode flag flag of path; false where the file system has none.
bool
set_flag(const std::string & path, int flag)
{
	int fd = open(path.c_str(), O_RDONLY);
	int flags = 0;
	bool ok;

	if (fd == -1)
		return (false);
	ok = (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0);
	flags |= flag;
	ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
	close(fd);
	return (ok);
}

int
flags_of(const std::string & path)
{
	int fd = open(path.c_str(), O_RDONLY);
	int flags = -1;

	if (fd != -1 && ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
		flags = -1;
	if (fd != -1)
		close(fd);
	return (flags);
}

// A file with a user-settable inode flag that a new file there would not
// get (lsattr) is written in place and keeps it; without one it is
// replaced.
TEST_F(Output, FileWithInodeFlagsIsWrittenInPlace)
{
	const struct {
		const char * name;
		int flag;
	} cases[] = {
		{"none", 0},
		{"no dump", FS_NODUMP_FL},
		{"no atime", FS_NOATIME_FL},
		{"synchronous", FS_SYNC_FL},
	};

	for (const auto & c : cases) {
		const std::string out = path("out");
		struct output o;

		SCOPED_TRACE(c.name);
		unlink(out.c_str());
		put("out", "old contents");
		if (c.flag != 0 && !set_flag(out, c.flag))
			GTEST_SKIP() << "no inode flags here: " <<
			    strerror(errno);
		const int before = flags_of(out);
		const ino_t ino = inode_of(out);
		ASSERT_EQ(output_open(out.c_str(), &o), 0);
		EXPECT_EQ(o.kind, (c.flag != 0) ? OUTPUT_INPLACE : OUTPUT_TEMP);
		put_out(o, "new");
		ASSERT_EQ(output_close(&o, OUTPUT_KEEP), 0) << strerror(errno);
		EXPECT_TRUE(get("out") == std::string("new"));
		EXPECT_EQ(flags_of(out), before);
		EXPECT_EQ(inode_of(out) == ino, c.flag != 0);
	}
}

// A name taken by someone else while the output is written is left to
// them: a new output takes its name only at commit, and fails there.
TEST_F(Output, NameTakenMeanwhileFailsTheCommit)
{
	for (int anonymous_ok : HOW) {
		const std::string out = path("out");
		struct output o;

		SCOPED_TRACE(anonymous_ok ? "O_TMPFILE" : "named");
		unlink(out.c_str());
		ASSERT_EQ(output_open_how(out.c_str(), &o, anonymous_ok), 0);
		ASSERT_EQ(o.kind, OUTPUT_TEMP);
		put_out(o, "secret");
		put("out", "planted");
		errno = 0;
		EXPECT_EQ(output_close(&o, OUTPUT_KEEP), -1);
		EXPECT_EQ(errno, EEXIST);
		EXPECT_TRUE(get("out") == std::string("planted"));
		EXPECT_EQ(names(), std::set<std::string>{"out"});
	}
}

// The signal that the rename stand-in of signalling_ops raises, if any.
int sig_in_rename;

int
rename_signalled(int olddirfd, const char * oldpath, int newdirfd,
    const char * newpath)
{

	if (sig_in_rename != 0)
		raise(sig_in_rename);
	return (renameat(olddirfd, oldpath, newdirfd, newpath));
}

// In a child: writes the output p and keeps it with sig raised either
// before the commit (blocked, so that it is pending when the commit
// decides; then let through) or during the rename.  Returns what happened
// if the child lives on.
std::string
commit_with_signal(const std::string & p, int how, int sig,
    bool before_decision)
{
	const output_ops signalling_ops = {fsync, rename_signalled};
	struct output o;
	sigset_t set;
	int rc;

	sigemptyset(&set);
	sigaddset(&set, sig);
	sig_in_rename = before_decision ? 0 : sig;
	if (output_open_how(p.c_str(), &o, how) != 0)
		return ("cannot open");
	put_out(o, "new contents");
	if (before_decision) {
		sigprocmask(SIG_BLOCK, &set, nullptr);
		raise(sig);
	}
	errno = 0;
	rc = output_close_with(&o, OUTPUT_KEEP, &signalling_ops);
	if (!before_decision)
		return ((rc == 0) ? "finished" : strerror(errno));
	if (rc != -1 || errno != EINTR)
		return ("committed");
	sigprocmask(SIG_UNBLOCK, &set, nullptr);
	return ("survived");
}

// A signal that is pending when the commit decides aborts it: the old file
// stays, no temporary is left, and the signal ends the process once it is
// let through.  One that arrives after the decision (here, during the
// rename) lets the command finish with the new file in place.
TEST_F(Output, SignalAtCommitIsDecidedWithTheSignalsHeld)
{
	struct signal_case {
		int how;
		bool existed;
		int sig;
		bool before_decision;
	};
	std::vector<signal_case> cases;

	for (int how : HOW)
		for (bool existed : {true, false})
			for (int sig : {SIGTERM, SIGINT, SIGHUP})
				for (bool before : {true, false})
					cases.push_back({how, existed, sig, before});
	for (const signal_case & c : cases) {
		const std::string p = path("out");
		pty_session t;
		std::string rep;

		SCOPED_TRACE(std::string(c.how ? "O_TMPFILE" : "named") +
		    (c.existed ? ", existing, " : ", new, ") +
		    strsignal(c.sig) + (c.before_decision ? ", pending" :
		    ", during the rename"));
		unlink(p.c_str());
		if (c.existed)
			put("out", "old contents");
		const std::set<std::string> before = names();
		ASSERT_TRUE(t.start("", [&]() {
			return (commit_with_signal(p, c.how, c.sig,
			    c.before_decision));
		}));
		const int status = t.finish(&rep);
		if (c.before_decision) {
			EXPECT_EQ(rep, "");
			EXPECT_TRUE(status != -1 && WIFSIGNALED(status) &&
			    WTERMSIG(status) == c.sig) << status;
			EXPECT_EQ(names(), before);
			EXPECT_TRUE(get("out") == (c.existed ?
			    std::optional<std::string>("old contents") :
			    std::nullopt));
		} else {
			EXPECT_EQ(rep, "finished");
			EXPECT_TRUE(status != -1 && WIFEXITED(status)) <<
			    status;
			EXPECT_TRUE(get("out") == std::string("new contents"));
		}
	}
}

// Each fatal signal's action as the caller set it: the default, ignored,
// or a handler of its own with its flags and mask.
struct disposition {
	int sig;
	void (* handler)(int);
	int flags;
};

void
callers_handler(int)
{
}

std::string
dispositions_differ(const std::vector<disposition> & want)
{
	std::string d;

	for (const disposition & w : want) {
		struct sigaction sa;

		if (sigaction(w.sig, nullptr, &sa) != 0) {
			d += std::string(" ") + strsignal(w.sig) + ": unknown";
			continue;
		}
		if (sa.sa_handler != w.handler ||
		    (sa.sa_flags & SA_RESTART) != w.flags ||
		    sigismember(&sa.sa_mask, SIGUSR2) !=
		    (w.handler == callers_handler))
			d += std::string(" ") + strsignal(w.sig);
	}
	return (d);
}

// After every way of closing, each fatal signal's action is the caller's
// again: the default, ignored, or the caller's handler.
TEST_F(Output, CallerSignalDispositionsAreRestored)
{
	const int sigs[] = {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGPIPE,
	    SIGALRM, SIGTERM, SIGXFSZ, SIGVTALRM, SIGRTMIN};
	const output_ops failing = {fsync, [](int, const char *, int,
	    const char *) {
		errno = ENOSPC;
		return (-1);
	}};
	const output_ops real = {fsync, renameat};

	std::string rep = run_in_child([&]() {
		std::vector<disposition> want;
		struct sigaction sa;
		int i = 0;

		// Default, ignored and handled in turn.
		for (int s : sigs) {
			memset(&sa, 0, sizeof(sa));
			sigemptyset(&sa.sa_mask);
			switch (i++ % 3) {
			case 0:
				sa.sa_handler = SIG_DFL;
				break;
			case 1:
				sa.sa_handler = SIG_IGN;
				break;
			case 2:
				sa.sa_handler = callers_handler;
				sa.sa_flags = SA_RESTART;
				sigaddset(&sa.sa_mask, SIGUSR2);
				break;
			}
			if (sigaction(s, &sa, nullptr) != 0)
				return (std::string("cannot set up"));
			want.push_back({s, sa.sa_handler, sa.sa_flags});
		}
		for (int how : {OPEN_TMPFILE, 0}) {
			for (int end : {OUTPUT_ABANDON, OUTPUT_KEEP,
			    OUTPUT_RETRACT}) {
				for (const output_ops * ops : {&real,
				    &failing}) {
					const std::string out = path("out");
					struct output o;

					if (output_open_how(out.c_str(), &o,
					    how) != 0 || o.kind != OUTPUT_TEMP)
						return (std::string("no "
						    "temporary"));
					put_out(o, "x");
					output_close_with(&o, end, ops);
					std::string d = dispositions_differ(
					    want);
					if (!d.empty())
						return ("changed after " +
						    std::to_string(how) + "/" +
						    std::to_string(end) + ":" +
						    d);
				}
			}
		}
		return (std::string("ok"));
	}, false);
	EXPECT_EQ(rep, "ok");
}

}
