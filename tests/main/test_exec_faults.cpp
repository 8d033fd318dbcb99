// morvex run with its standard output closed: every byte it would write
// there is lost, so each command that writes there must fail with the write
// message, whether the loss shows while the body is written or only when
// the last buffered bytes are flushed.  A named output is not affected.

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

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

}
