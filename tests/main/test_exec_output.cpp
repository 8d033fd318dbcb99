// End-to-end tests of what enc and dec leave under the output name and on
// the standard descriptors: a failure keeps the old output (or none), a
// replaced output keeps its mode and owner, standard output that is the
// input is refused, closed standard descriptors are not taken over by the
// files opened later, and a lost display fails info.  A shell sets up each
// redirection, limit or umask and then becomes morvex.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/helpers/diagnostics.h"
#include "tests/helpers/morvex_texts.h"
#include "tests/helpers/run_child.h"
#include "tests/helpers/scratch.h"

namespace {

using args_t = std::vector<std::string>;

const args_t PW = {"--passphrase", "env:MORVEX_PW"};
const std::string PASSPHRASE = "kept safe";

constexpr auto & cat = args_cat;

class ExecOutput : public ScratchDirTest {
protected:
	// morvex with args in the scratch directory, run by a shell as
	// "setup; exec morvex args redir", standard input from the file
	// stdin_name (/dev/null if empty).
	child_result
	sh(const std::string & setup, const args_t & args,
	    const std::string & redir = "",
	    const std::string & stdin_name = "",
	    bool unprivileged = false) const
	{
		child_job job = shell_job(setup + "\nexec \"$0\" \"$@\" " +
		    redir, args);
		child_result r;

		if (!stdin_name.empty()) {
			job.stdin_kind = child_stdin::FILE;
			job.input_path = path(stdin_name);
		}
		job.cwd = dir;
		job.env = {{"MORVEX_PW", PASSPHRASE}};
		job.unprivileged = unprivileged;
		if (run_child(job, &r) != 0)
			ADD_FAILURE() << "cannot run morvex: " <<
			    strerror(errno);
		return (r);
	}

	// Every name in the subdirectory t.
	std::set<std::string>
	names_in_t(void) const
	{
		std::set<std::string> n;

		DIR * d = opendir(path("t").c_str());
		for (struct dirent * e; d != nullptr &&
		    (e = readdir(d)) != nullptr; )
			if (strcmp(e->d_name, ".") != 0 &&
			    strcmp(e->d_name, "..") != 0)
				n.insert(e->d_name);
		if (d != nullptr)
			closedir(d);
		return (n);
	}

	// Whether the file name decrypts to plain.
	void
	expect_decrypts(const std::string & name, const std::string & plain)
	{
		child_result r = sh("", cat({{"dec"}, PW, {name, "check"}}));

		EXPECT_EQ(r.exit_status, 0) << r.err;
		EXPECT_TRUE(get("check") == plain);
		unlink(path("check").c_str());
	}
};

// The sanitizer build would stop at a failed allocation instead.
const std::string MAY_FAIL_ALLOC = "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+"
    "$ASAN_OPTIONS:}allocator_may_return_null=1\"";

// A file size limit makes writes fail part way, without the signal.
const std::string FSIZE = "ulimit -f 1; trap '' XFSZ";

TEST_F(ExecOutput, FailuresKeepTheOutputAsItWas)
{
	const std::string big = pattern(100000);
	struct fail_case {
		const char * name;
		std::string setup;
		args_t args;		// "out" is the output
		std::string err;	// the end of standard error
	};

	put("big", big);
	ASSERT_EQ(sh("", cat({{"enc"}, COST, PW, {"big", "big.ct"}}))
	    .exit_status, 0);
	ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
	const fail_case cases[] = {
		{"enc, derivation", MAY_FAIL_ALLOC, cat({{"enc", "--logN", "40", "-r",
		    "32", "-p", "32"}, PW, {"big", "out"}}),
		    msg_errno("Error computing derived key", ENOMEM)},
		{"enc, read", "", cat({{"enc"}, COST, PW, {"sub", "out"}}),
		    msg_errno("Error reading file: sub", EISDIR)},
		{"enc, write", FSIZE, cat({{"enc"}, COST, PW, {"big", "out"}}),
		    msg_errno("Error writing file: out", EFBIG)},
		{"dec, write", FSIZE, cat({{"dec"}, PW, {"big.ct", "out"}}),
		    msg_errno("Error writing file: out", EFBIG)},
	};

	for (const auto & c : cases) {
		for (bool existed : {true, false}) {
			SCOPED_TRACE(std::string(c.name) + (existed ?
			    ", existing" : ", new"));
			unlink(path("out").c_str());
			if (existed)
				put("out", "old contents");
			const std::set<std::string> before = names();
			child_result r = sh(c.setup, c.args);
			EXPECT_EQ(r.exit_status, 1);
			ASSERT_GE(r.err.size(), c.err.size());
			EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()),
			    c.err);
			EXPECT_EQ(names(), before);
			EXPECT_TRUE(get("out") == (existed ?
			    std::optional<std::string>("old contents") :
			    std::nullopt));
		}
	}
}

// A derivation that would fail is never reached.
const args_t HUGE = {"--logN", "40", "-r", "32", "-p", "32"};

TEST_F(ExecOutput, OutputThatCannotBeOpenedIsRefusedBeforeTheDerivation)
{
	put("plain", "x");
	for (const char * name : {"nodir/out", ""}) {
		SCOPED_TRACE(name);
		child_result r = sh("", cat({{"enc"}, HUGE, PW, {"plain",
		    name}}));
		EXPECT_EQ(r.exit_status, 1);
		EXPECT_EQ(r.err, msg_errno(std::string("Cannot open output "
		    "file: ") + name, ENOENT));
	}
	EXPECT_EQ(names(), std::set<std::string>{"plain"});
}

// Run unprivileged, so that the permission bits bind even under root.
TEST_F(ExecOutput, ReadOnlyOutputIsRefused)
{
	child_result r;

	ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
	put("plain", "x");
	put("ro", "keep");
	ASSERT_EQ(chmod(path("ro").c_str(), 0444), 0);
	r = sh("", cat({{"enc"}, HUGE, PW, {"plain", "ro"}}), "", "", true);
	EXPECT_EQ(r.exit_status, 1);
	EXPECT_EQ(r.err, msg_errno("Cannot open output file: ro", EACCES));
	EXPECT_TRUE(get("ro") == std::string("keep"));
}

// Sets or clears the append-only flag of the directory path.
bool
set_append_only(const std::string & path, bool on)
{
	int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
	int flags;
	bool ok;

	if (fd == -1)
		return (false);
	ok = (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0);
	flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
	ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
	close(fd);
	return (ok);
}

// Files that a replacement would change for their users, or that cannot be
// renamed over, are written in place: a derivation that fails leaves them
// as they were, a success writes them (same file, owner and mode), and no
// temporary is ever left.  (Another user's file in a sticky directory:
// ProtectedRegularFilesAreRefusedAsByAShell.)
TEST_F(ExecOutput, OutputsThatCannotBeReplacedAreWrittenInPlace)
{
	struct inplace_case {
		const char * name;
		std::string out;	// the output operand
		std::string setup;	// run by the test, as root if it is
		std::string teardown;
		bool root_only;		// the setup needs root
		bool unprivileged;	// morvex runs as UNPRIVILEGED_ID
		const char * twin;	// another name of the same file
	};
	const std::string other = "chown 1234:1234 ";
	const inplace_case cases[] = {
		{"hard link", "out", "ln out other", "", false, false,
		    "other"},
		{"another user's file", "out", other + "out; chmod 666 out",
		    "", true, true, nullptr},
		{"own file in a group we are not in", "out",
		    "chown " + std::to_string(UNPRIVILEGED_ID) + ":1234 out", "", true, true, nullptr},
		{"directory that takes no new name", "r/out",
		    "mkdir r && mv out r/ && chmod 666 r/out && chmod 555 r",
		    "chmod 755 r", false, true, nullptr},
		{"append-only directory", "a/out", "mkdir a && mv out a/",
		    "", true, false, nullptr},
		{"bind-mounted file", "out", "echo src > src && "
		    "mount --bind src out", "umount out", true, false, "src"},
	};

	put("plain", "in place");
	ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
	for (const auto & c : cases) {
		SCOPED_TRACE(c.name);
		if (c.root_only && geteuid() != 0)
			continue;
		ASSERT_EQ(system(("cd " + dir + " && rm -rf t r a src other "
		    "out check").c_str()), 0);
		put("out", "old contents");
		if (system(("cd " + dir + " && " + c.setup).c_str()) != 0 ||
		    (c.out == "a/out" && !set_append_only(path("a"), true))) {
			ADD_FAILURE() << "cannot set up; skipped";
			continue;
		}
		struct stat before, after;
		ASSERT_EQ(stat(path(c.out).c_str(), &before), 0);
		const std::string old = *get(c.out);
		const std::set<std::string> names_before = names();

		child_result r = sh(MAY_FAIL_ALLOC, cat({{"enc"}, HUGE, PW,
		    {"plain", c.out}}), "", "", c.unprivileged);
		EXPECT_EQ(r.exit_status, 1);
		EXPECT_TRUE(get(c.out) == old);
		r = sh("", cat({{"enc"}, COST, PW, {"plain", c.out}}), "", "",
		    c.unprivileged);
		EXPECT_EQ(r.exit_status, 0) << r.err;
		ASSERT_EQ(stat(path(c.out).c_str(), &after), 0);
		EXPECT_EQ(after.st_ino, before.st_ino);
		EXPECT_EQ(after.st_uid, before.st_uid);
		EXPECT_EQ(after.st_gid, before.st_gid);
		EXPECT_EQ(after.st_mode, before.st_mode);
		EXPECT_EQ(names(), names_before);
		if (c.out == "a/out") {
			EXPECT_EQ(system(("test \"$(ls -A " + path("a") +
			    ")\" = out").c_str()), 0) << "a temporary is left";
			set_append_only(path("a"), false);
		}
		expect_decrypts(c.out, "in place");
		if (c.twin != nullptr) {
			EXPECT_TRUE(get(c.twin) == get(c.out));
		}
		if (!c.teardown.empty()) {
			EXPECT_EQ(system(("cd " + dir + " && " +
			    c.teardown).c_str()), 0);
		}
	}
}

// A dec whose container was altered after its header, cut short or
// extended leaves no unauthentic plaintext under a name: a replaced file
// keeps its old contents, a new name stays absent, a file written in place
// (a hard link) is cut back to empty; standard output and a FIFO have had
// the bytes streamed to them.  Sizes within one writing buffer and beyond.
TEST_F(ExecOutput, FailedDecLeavesNoPlaintextUnderAName)
{
	const struct {
		const char * name;
		std::string setup;
		std::string operand;	// empty: standard output
		std::string redir;
		const char * streamed;	// where the bytes go; null: nowhere
	} outputs[] = {
		{"replaced", "echo old contents > out", "out", "", nullptr},
		{"new", "", "out", "", nullptr},
		{"in place", "echo old contents > out && ln out other", "out",
		    "", nullptr},
		{"standard output", "", "", "> so", "so"},
		{"FIFO", "mkfifo fifo && { cat fifo > got & }", "fifo", "",
		    "got"},
	};
	const struct {
		const char * name;
		std::function<void(std::string *)> damage;
	} damages[] = {
		{"trailer", [](std::string * c) { c->back() ^= 1; }},
		{"one byte short", [](std::string * c) { c->pop_back(); }},
		{"a byte more", [](std::string * c) { c->push_back('x'); }},
	};

	for (size_t n : {size_t(70000), size_t(3) << 20}) {
		const std::string plain = pattern(n, 5);

		put("plain", plain);
		ASSERT_EQ(sh("", cat({{"enc"}, COST, PW, {"plain", "ct"}}))
		    .exit_status, 0);
		const std::string ct = *get("ct");
		for (const auto & d : damages) {
			std::string bad = ct;

			d.damage(&bad);
			put("bad", bad);
			for (const auto & o : outputs) {
				SCOPED_TRACE(std::to_string(n) + " bytes, " +
				    d.name + ", " + o.name);
				ASSERT_EQ(system(("cd " + dir + " && rm -f out "
				    "other so got fifo").c_str()), 0);
				const std::set<std::string> before = names();
				args_t args = cat({{"dec"}, PW, {"bad"}});
				if (!o.operand.empty())
					args.push_back(o.operand);
				child_result r = sh(o.setup, args, o.redir);
				EXPECT_EQ(r.exit_status, 1);
				EXPECT_EQ(r.err, msg("Input is not valid "
				    "morvex-encrypted block"));
				if (o.streamed != nullptr) {
					// Up to the byte that is missing or
					// was added.
					const std::string got =
					    get(o.streamed).value_or("");
					const size_t k = std::min(got.size(),
					    plain.size());
					EXPECT_GE(got.size(), plain.size() - 1);
					EXPECT_TRUE(got.compare(0, k, plain, 0,
					    k) == 0);
				} else if (o.name == std::string("in place")) {
					EXPECT_TRUE(get("out") ==
					    std::string(""));
					EXPECT_TRUE(get("other") ==
					    std::string(""));
				} else {
					EXPECT_TRUE(get("out") ==
					    (o.setup.empty() ? std::nullopt :
					    std::optional<std::string>(
					    "old contents\n")));
					std::set<std::string> want = before;
					if (!o.setup.empty())
						want.insert("out");
					EXPECT_EQ(names(), want);
				}
			}
		}
	}
}

// fs.protected_regular (on in Debian) refuses an O_CREAT open of another
// user's file in a sticky world-writable directory, even to root, as it
// refuses a shell's redirection.  morvex opens an existing output the same
// way, so whatever the setting here, it does what open(O_CREAT) does: it
// refuses with that error and leaves the file, or it writes it (in place
// for anyone but root, who can give the replacement its owner).
TEST_F(ExecOutput, ProtectedRegularFilesAreRefusedAsByAShell)
{
	std::string setting = "unknown";
	std::ifstream("/proc/sys/fs/protected_regular") >> setting;

	if (geteuid() != 0)
		GTEST_SKIP() << "the setup needs root";
	put("plain", "protected?");
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
	for (bool unprivileged : {false, true}) {
		SCOPED_TRACE(unprivileged ? "unprivileged" : "root");
		ASSERT_EQ(system(("cd " + dir + " && rm -rf t && mkdir -m 1777 "
		    "t && echo old > t/out && chown 1234:1234 t/out && "
		    "chmod 666 t/out").c_str()), 0);
		const std::string out = path("t/out");
		const std::string opened = run_in_child([&out]() {
			int fd = open(out.c_str(), O_WRONLY | O_CREAT, 0666);

			if (fd == -1)
				return (std::string(strerror(errno)));
			close(fd);
			return (std::string("opened"));
		}, unprivileged);
		std::cout << "fs.protected_regular " << setting <<
		    ", open(O_CREAT) " <<
		    (unprivileged ? "unprivileged: " : "as root: ") <<
		    opened << "\n";
		struct stat before, after;
		ASSERT_EQ(stat(out.c_str(), &before), 0);

		child_result r = sh("", cat({{"enc"}, COST, PW, {"plain",
		    "t/out"}}), "", "", unprivileged);
		ASSERT_EQ(stat(out.c_str(), &after), 0);
		EXPECT_EQ(after.st_uid, 1234u);
		EXPECT_EQ(after.st_mode, before.st_mode);
		EXPECT_EQ(names_in_t(), std::set<std::string>{"out"});
		if (opened != "opened") {
			EXPECT_EQ(r.exit_status, 1);
			EXPECT_EQ(r.err, msg("Cannot open output file: t/out: " +
			    opened));
			EXPECT_TRUE(get("t/out") == std::string("old\n"));
			continue;
		}
		EXPECT_EQ(r.exit_status, 0) << r.err;
		if (unprivileged) {
			EXPECT_EQ(after.st_ino, before.st_ino);
		}
		expect_decrypts("t/out", "protected?");
	}
}

// Under a file size limit (ulimit -f) every write beyond it fails with
// EFBIG, whether it falls within the first writing buffer (written on the
// main thread) or beyond it (on the writing thread): the message, status 1,
// and an old file kept or no new one, never a death by SIGXFSZ.
TEST_F(ExecOutput, FileSizeLimitIsAWriteErrorAtEverySize)
{
	const struct {
		size_t size;
		const char * blocks;	// of 512 bytes (dash) or 1 KiB (bash)
	} sizes[] = {
		{100000, "64"},			// within one buffer
		{size_t(5) << 20, "4096"},	// beyond one
	};
	const struct {
		const char * name;
		std::string setup;
		std::string operand;
		std::string redir;
		std::string shown;	// the output in the message
	} outputs[] = {
		{"replaced", "echo old contents > out", "out", "", "out"},
		{"new", "", "out", "", "out"},
		{"in place", "echo old contents > out && ln out other", "out",
		    "", "out"},
		{"standard output", "", "", "> so", "standard output"},
	};

	for (const auto & z : sizes) {
		put("plain", pattern(z.size, 6));
		ASSERT_EQ(sh("", cat({{"enc"}, COST, PW, {"plain", "ct"}}))
		    .exit_status, 0);
		for (const char * cmd : {"enc", "dec"}) {
			for (const auto & o : outputs) {
				SCOPED_TRACE(std::to_string(z.size) + " bytes, " +
				    cmd + ", " + o.name);
				ASSERT_EQ(system(("cd " + dir + " && rm -f out "
				    "other so").c_str()), 0);
				const std::set<std::string> before = names();
				args_t args = (cmd == std::string("enc")) ?
				    cat({{"enc"}, COST, PW, {"plain"}}) :
				    cat({{"dec"}, PW, {"ct"}});
				if (!o.operand.empty())
					args.push_back(o.operand);
				child_result r = sh(o.setup + "\nulimit -f " +
				    z.blocks, args, o.redir);
				const std::string err = msg_errno(
				    "Error writing file: " + o.shown, EFBIG);
				EXPECT_EQ(r.exit_status, 1) << r.term_signal;
				ASSERT_GE(r.err.size(), err.size());
				EXPECT_EQ(r.err.substr(r.err.size() -
				    err.size()), err);
				if (o.name == std::string("replaced")) {
					EXPECT_TRUE(get("out") == std::string(
					    "old contents\n"));
					std::set<std::string> want = before;
					want.insert("out");
					EXPECT_EQ(names(), want);
				} else if (o.name == std::string("new")) {
					EXPECT_EQ(names(), before);
				}
			}
		}
	}
}

TEST_F(ExecOutput, ReplacedOutputKeepsModeAndOwner)
{
	struct stat st;

	put("plain", "mode test");
	put("out", "old contents");
	ASSERT_EQ(chmod(path("out").c_str(), 0640), 0);
	// Only root may give a file away; others keep their own.
	const bool root = (geteuid() == 0);
	if (root) {
		ASSERT_EQ(chown(path("out").c_str(), 1234, 5678), 0);
	}

	child_result r = sh("umask 077", cat({{"enc"}, COST, PW,
	    {"plain", "out"}}));
	ASSERT_EQ(r.exit_status, 0) << r.err;
	ASSERT_EQ(stat(path("out").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	if (root) {
		EXPECT_EQ(st.st_uid, 1234u);
		EXPECT_EQ(st.st_gid, 5678u);
	}
	expect_decrypts("out", "mode test");

	// A new file gets 0666 less the umask.
	r = sh("umask 027", cat({{"enc"}, COST, PW, {"plain", "new"}}));
	ASSERT_EQ(r.exit_status, 0) << r.err;
	ASSERT_EQ(stat(path("new").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	EXPECT_EQ(names(), (std::set<std::string>{"plain", "out", "new"}));
}

TEST_F(ExecOutput, StandardOutputThatIsTheInput)
{
	const std::string plain = "appended to itself?\n";

	put("plain", plain);
	ASSERT_EQ(sh("", cat({{"enc"}, COST, PW, {"plain", "ct"}}))
	    .exit_status, 0);
	const std::string ct = *get("ct");
	const struct {
		args_t args;
		std::string redir;
		std::string stdin_name;
	} cases[] = {
		{cat({{"enc"}, COST, PW, {"plain"}}), ">> plain", ""},
		{cat({{"enc"}, COST, PW, {"-"}}), ">> plain", "plain"},
		{cat({{"dec"}, PW, {"ct"}}), ">> ct", ""},
		{cat({{"dec"}, PW, {"-"}}), "1<> ct", "ct"},
	};

	for (const auto & c : cases) {
		SCOPED_TRACE(c.args[0] + " " + c.args.back() + " " + c.redir);
		child_result r = sh("", c.args, c.redir, c.stdin_name);
		EXPECT_EQ(r.exit_status, 1);
		EXPECT_EQ(r.err, msg("Input and output are the same file: "
		    "standard output"));
		EXPECT_TRUE(get("plain") == plain);
		EXPECT_TRUE(get("ct") == ct);
	}

	// Another regular file is fine.
	child_result r = sh("", cat({{"dec"}, PW, {"ct"}}), ">> plain");
	EXPECT_EQ(r.exit_status, 0) << r.err;
	EXPECT_TRUE(get("plain") == plain + plain);
}

// With standard error closed, the output must not take descriptor 2, or the
// parameter display would land in it: written in place (a hard link) it
// would get that number first.
TEST_F(ExecOutput, ClosedStandardErrorTakesNoOutput)
{
	const std::string plain = pattern(5000);

	put("plain", plain);
	for (bool linked : {false, true}) {
		SCOPED_TRACE(linked ? "written in place" : "new");
		unlink(path("ct").c_str());
		unlink(path("link").c_str());
		if (linked) {
			put("ct", "old");
			ASSERT_EQ(link(path("ct").c_str(), path("link").c_str()),
			    0);
		}
		child_result r = sh("", cat({{"enc", "-v"}, COST, PW, {"-",
		    "ct"}}), "2>&-", "plain");
		EXPECT_EQ(r.exit_status, 0);
		ASSERT_EQ(get("ct").value_or("").size(), plain.size() + 128);
		expect_decrypts("ct", plain);

		r = sh("", cat({{"dec", "-v"}, PW, {"ct", "out"}}), "2>&-");
		EXPECT_EQ(r.exit_status, 0);
		EXPECT_TRUE(get("out") == plain);
		unlink(path("out").c_str());
	}
}

TEST_F(ExecOutput, ClosedStandardInputIsNoPassphrase)
{
	// The input must not become standard input and give the passphrase.
	put("plain", "pw\npw\nthe rest\n");
	child_result r = sh("", cat({{"enc"}, COST, {"plain", "ct"}}), "<&-");
	EXPECT_EQ(r.exit_status, 1);
	EXPECT_EQ(r.err, msg_errno("Cannot read password", EBADF));
	EXPECT_FALSE(get("ct").has_value());

	// Data from a closed standard input is a read error.
	r = sh("", cat({{"enc"}, COST, PW, {"-", "ct"}}), "<&-");
	EXPECT_EQ(r.exit_status, 1);
	EXPECT_EQ(r.err, msg_errno("Error reading file: standard input",
	    EBADF));
	EXPECT_FALSE(get("ct").has_value());
}

TEST_F(ExecOutput, LostDisplayFailsInfo)
{
	put("plain", "info");
	ASSERT_EQ(sh("", cat({{"enc"}, COST, PW, {"plain", "ct"}}))
	    .exit_status, 0);
	EXPECT_EQ(sh("", {"info", "ct"}, "2>/dev/full").exit_status, 1);
	EXPECT_EQ(sh("", {"info", "ct"}, "2>/dev/null").exit_status, 0);
}

}
