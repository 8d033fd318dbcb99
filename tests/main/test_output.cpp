// Tests of the output module in-process: a named regular file (or a new
// path) is replaced only when the output is kept, with the old file's mode,
// both through a nameless temporary file and through a named one; what is
// not a regular file is written in place; a signal leaves the old file.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "main/output.h"
#include "tests/helpers/pty.h"
#include "tests/helpers/scratch.h"

namespace {

using output_internal::output_open_how;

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
			ASSERT_GE(fputs("new contents", o.f), 0);
			ASSERT_EQ(fflush(o.f), 0);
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
			fputs("new contents", o.f);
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

TEST_F(Output, ReplacingBreaksHardLinks)
{
	struct output o;

	put("out", "old contents");
	ASSERT_EQ(link(path("out").c_str(), path("other").c_str()), 0);
	ASSERT_EQ(output_open(path("out").c_str(), &o), 0);
	fputs("new", o.f);
	ASSERT_EQ(output_close(&o, 1), 0);
	EXPECT_TRUE(get("out") == std::string("new"));
	EXPECT_TRUE(get("other") == std::string("old contents"));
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
		fputs(keep ? "kept" : "dropped", o.f);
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
	fputs("through", o.f);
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
	fputs("lost", o.f);
	EXPECT_EQ(output_close(&o, 1), -1);
	EXPECT_EQ(errno, ENOSPC);

	ASSERT_EQ(output_open(nullptr, &o), 0);
	EXPECT_EQ(o.kind, OUTPUT_STDOUT);
	EXPECT_EQ(o.f, stdout);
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
	};
	for (const auto & c : cases) {
		SCOPED_TRACE(c.name);
		errno = 0;
		EXPECT_EQ(output_open(c.name.c_str(), &o), -1);
		EXPECT_EQ(errno, c.err);
	}
	EXPECT_EQ(names(), (std::set<std::string>{"sub", "file"}));
}

// Permission bits do not bind root, which the CI runs as.
TEST_F(Output, UnwritableFilesAndDirectories)
{
	struct output o;

	if (geteuid() == 0)
		GTEST_SKIP() << "permissions do not apply to root";

	// A read-only file is refused as opening it would be.
	put("ro", "keep");
	ASSERT_EQ(chmod(path("ro").c_str(), 0444), 0);
	EXPECT_EQ(output_open(path("ro").c_str(), &o), -1);
	EXPECT_EQ(errno, EACCES);
	EXPECT_TRUE(get("ro") == std::string("keep"));

	// A writable file in a directory that takes no new names is written
	// in place.
	ASSERT_EQ(mkdir(path("ro-dir").c_str(), 0700), 0);
	put("ro-dir/out", "old");
	ASSERT_EQ(chmod(path("ro-dir").c_str(), 0500), 0);
	ASSERT_EQ(output_open(path("ro-dir/out").c_str(), &o), 0);
	EXPECT_EQ(o.kind, OUTPUT_INPLACE);
	fputs("new", o.f);
	EXPECT_EQ(output_close(&o, 0), 0);
	EXPECT_TRUE(get("ro-dir/out") == std::string("new"));
	chmod(path("ro-dir").c_str(), 0700);
}

TEST_F(Output, SignalsLeaveTheOldFile)
{
	const int sigs[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM};

	for (int anonymous_ok : HOW) {
		for (int sig : sigs) {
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
				fputs("new contents", o.f);
				fflush(o.f);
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

}
