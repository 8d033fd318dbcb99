// morvex run with its standard output closed: every byte it would write
// there is lost, so each command that writes there must fail with the write
// message, whether the loss shows while the body is written or only when
// the last buffered bytes are flushed.  A named output is not affected.
// A named output on a file system that fills up fails with the write
// message and its cause, wherever in the output the space runs out, and
// leaves the old file.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "lib/morvexenc/morvexenc_pipeline.h"
#include "tests/helpers/diagnostics.h"

#include "tests/helpers/morvex_texts.h"
#include "tests/helpers/output_cases.h"
#include "tests/helpers/run_child.h"
#include "tests/helpers/scratch.h"

namespace {

using args_t = std::vector<std::string>;

const args_t PW = {"--passphrase", "env:MORVEX_PW"};

class ExecClosedStdout : public ScratchDirTest {
protected:
	// morvex with args in the scratch directory, standard input from the
	// file stdin_name (none if empty), standard output closed if closed.
	child_result
	run(const args_t & args, const std::string & stdin_name = "",
	    bool closed = true) const
	{
		// The shell closes descriptor 1 and becomes morvex.
		child_job job = shell_job(closed ? "exec \"$0\" \"$@\" >&-" :
		    "exec \"$0\" \"$@\"", args);
		child_result r;

		if (!stdin_name.empty()) {
			job.stdin_kind = child_stdin::FILE;
			job.input_path = path(stdin_name);
		}
		job.cwd = dir;
		job.env = {{"MORVEX_PW", "closed door"}};
		if (run_child(job, &r) != 0)
			ADD_FAILURE() << "cannot run morvex: " <<
			    strerror(errno);
		return (r);
	}
};

TEST_F(ExecClosedStdout, WritesToStandardOutputFail)
{
	const std::string want = std::string("morvex: Error writing file: "
	    "standard output: ") + strerror(EBADF) + "\n";

	for (const output_plain & plain : output_plains()) {
		SCOPED_TRACE(plain.name);
		put(plain.name, plain.bytes);
		child_result r = run(args_cat({{"enc"}, COST, PW,
		    {plain.name, plain.name + ".ct"}}), "", false);
		ASSERT_EQ(r.exit_status, 0) << r.err;

		for (const stdout_case & k : stdout_cases(plain.name, PW)) {
			r = run(k.args, k.stdin_name);
			EXPECT_EQ(r.exit_status, 1) << k.args[0] << " " <<
			    k.args.back();
			EXPECT_EQ(r.err, want) << k.args[0] << " " <<
			    k.args.back();
		}
	}
}

TEST_F(ExecClosedStdout, NamedOutputIsUnaffected)
{
	const std::string plain = pattern(100000, 3);
	child_result r;

	put("plain", plain);
	r = run(args_cat({{"enc"}, COST, PW, {"plain", "ct"}}));
	EXPECT_EQ(r.exit_status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	r = run(args_cat({{"dec"}, PW, {"ct", "out"}}));
	EXPECT_EQ(r.exit_status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(get("out") == plain);
}

// The space left is at the header, within the first chunk of the body
// pipeline, at its end and beyond all of them in flight.
TEST_F(ExecClosedStdout, NamedOutputOnAFullFileSystemFails)
{
	constexpr size_t BUF_COUNT = pipeline_internal::SLOTS;
	constexpr size_t BUF_LEN = pipeline_internal::CHUNK_LEN;
	const size_t plain_len = (BUF_COUNT + 2) * BUF_LEN;
	const std::string plain = pattern(plain_len, 5);
	const std::string full = path("full");
	child_result r;

	if (geteuid() != 0)
		GTEST_SKIP() << "mounting a tmpfs needs root";
	put("plain", plain);
	r = run(args_cat({{"enc"}, COST, PW, {"plain", "ct"}}));
	ASSERT_EQ(r.exit_status, 0) << r.err;
	ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
	for (size_t room : {size_t(0), BUF_LEN / 2, BUF_LEN,
	    BUF_COUNT * BUF_LEN + BUF_LEN / 2}) {
		// What the old file leaves of a tmpfs of whole pages, and a
		// page of room for the new file's own blocks.
		const std::string opts = "size=" + std::to_string(room + 8192);

		ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0,
		    opts.c_str()), 0) << strerror(errno);
		put("full/out", "old contents");
		for (const args_t & args : {args_cat({{"enc"}, COST, PW,
		    {"plain", "full/out"}}), args_cat({{"dec"}, PW,
		    {"ct", "full/out"}})}) {
			SCOPED_TRACE(args[0] + ", room " + std::to_string(room));
			r = run(args, "", false);
			EXPECT_EQ(r.exit_status, 1);
			EXPECT_EQ(r.err, msg_errno("Error writing file: full/out",
			    ENOSPC));
			EXPECT_TRUE(get("full/out") == std::string("old contents"));
			auto left = std::filesystem::directory_iterator(full);
			EXPECT_EQ(std::distance(begin(left), end(left)), 1);
		}
		EXPECT_EQ(umount(full.c_str()), 0);
	}
}

}
