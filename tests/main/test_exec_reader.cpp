// morvex decrypting from a pipe whose writer has sent part of the container
// and then stalls with its end open: a failed write stops the command at
// once, without waiting for the writer, so that a parent that waits for
// morvex before closing its end never deadlocks with it.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/helpers/morvex_texts.h"
#include "tests/helpers/run_child.h"
#include "tests/helpers/scratch.h"

namespace {

using args_t = std::vector<std::string>;

const args_t PW = {"--passphrase", "env:MORVEX_PW"};

class ExecStalledWriter : public ScratchDirTest {
protected:
	child_job
	job(const args_t & args) const
	{
		child_job j;

		j.args = args;
		j.cwd = dir;
		j.env = {{"MORVEX_PW", "stalled"}};
		j.timeout_seconds = 20;
		return (j);
	}
};

TEST_F(ExecStalledWriter, FailedWriteEndsTheCommandAtOnce)
{
	child_result r;
	int fds[2];

	put("plain", pattern(300000, 9));
	ASSERT_EQ(run_child(job(args_cat({{"enc"}, COST, PW, {"plain",
	    "ct"}})), &r), 0) << strerror(errno);
	ASSERT_EQ(r.exit_status, 0) << r.err;
	const std::string sent = get("ct").value().substr(0, 100000);

	// The pipe holds all that is sent, so that nothing here waits for
	// morvex to read it; the write end stays open until morvex is done.
	ASSERT_EQ(pipe(fds), 0);
	ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 1 << 18), 1 << 18);
	ASSERT_EQ(write(fds[1], sent.data(), sent.size()),
	    static_cast<ssize_t>(sent.size()));
	child_job dec = job(args_cat({{"dec"}, PW, {"-", "/dev/full"}}));
	dec.stdin_kind = child_stdin::FD;
	dec.input_fd = fds[0];
	int rc = run_child(dec, &r);
	close(fds[0]);
	close(fds[1]);
	ASSERT_EQ(rc, 0) << strerror(errno);
	EXPECT_FALSE(r.timed_out) << "morvex waited for the writer";
	EXPECT_EQ(r.exit_status, 1);
	EXPECT_NE(r.err.find("Error writing file"), std::string::npos) << r.err;
}

}
