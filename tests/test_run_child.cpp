// The child-process helper of the end-to-end tests, checked with ordinary
// system programs.

#include "tests/helpers/run_child.h"

#include <cerrno>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// More than any pipe buffer in both directions at once: the helper must
// read while it writes.
TEST(RunChild, LargeInputAndOutputDoNotDeadlock)
{
	child_job job;
	child_result r;
	std::string input;

	for (int i = 0; i < (1 << 20); i++)
		input.push_back(static_cast<char>(i * 7 + i / 251));
	job.program = "/usr/bin/cat";
	job.args = {"-", "/no/such/file"};
	job.stdin_kind = child_stdin::BYTES;
	job.input = input;
	ASSERT_EQ(run_child(job, &r), 0);
	EXPECT_EQ(r.exit_status, 1);
	EXPECT_TRUE(r.out == input);
	EXPECT_NE(r.err.find("/no/such/file"), std::string::npos);
}

TEST(RunChild, InputFromFileDescriptorAndNothing)
{
	char path[] = "/tmp/morvex-run-child-XXXXXX";
	child_job job;
	child_result r;
	int fd;

	ASSERT_NE(fd = mkstemp(path), -1);
	ASSERT_EQ(write(fd, "abc", 3), 3);
	job.program = "/usr/bin/cat";

	job.stdin_kind = child_stdin::FILE;
	job.input_path = path;
	ASSERT_EQ(run_child(job, &r), 0);
	EXPECT_EQ(r.out, "abc");

	// The descriptor's offset is shared: it stands at the end.
	job.stdin_kind = child_stdin::FD;
	job.input_fd = fd;
	ASSERT_EQ(lseek(fd, 1, SEEK_SET), 1);
	ASSERT_EQ(run_child(job, &r), 0);
	EXPECT_EQ(r.out, "bc");

	job.stdin_kind = child_stdin::DEVNULL;
	ASSERT_EQ(run_child(job, &r), 0);
	EXPECT_EQ(r.exit_status, 0);
	EXPECT_EQ(r.out, "");

	close(fd);
	unlink(path);
}

TEST(RunChild, EnvironmentDirectoryAndArgv0)
{
	child_job job;
	child_result r;

	setenv("MORVEX_RUN_CHILD_GONE", "1", 1);
	job.program = "/usr/bin/env";
	job.env = {{"MORVEX_RUN_CHILD_SET", "a=b"},
	    {"MORVEX_RUN_CHILD_GONE", std::nullopt}};
	ASSERT_EQ(run_child(job, &r), 0);
	EXPECT_NE(r.out.find("\nMORVEX_RUN_CHILD_SET=a=b\n"),
	    std::string::npos);
	EXPECT_EQ(r.out.find("MORVEX_RUN_CHILD_GONE"), std::string::npos);
	unsetenv("MORVEX_RUN_CHILD_GONE");

	job = child_job();
	job.program = "/usr/bin/pwd";
	job.cwd = "/usr/bin";
	ASSERT_EQ(run_child(job, &r), 0);
	EXPECT_EQ(r.out, "/usr/bin\n");

	// The program is found by its path, whatever argv[0] says.
	job = child_job();
	job.program = "/usr/bin/cat";
	job.argv0 = "not-cat";
	job.args = {"/no/such/file"};
	ASSERT_EQ(run_child(job, &r), 0);
	EXPECT_EQ(r.err.rfind("not-cat: ", 0), 0u) << r.err;
}

TEST(RunChild, FailuresAndTimeout)
{
	child_job job;
	child_result r;

	job.program = "/no/such/program";
	errno = 0;
	EXPECT_EQ(run_child(job, &r), -1);
	EXPECT_EQ(errno, ENOENT);

	job.program = "/usr/bin/cat";
	job.cwd = "/no/such/dir";
	EXPECT_EQ(run_child(job, &r), -1);

	job = child_job();
	job.program = "/usr/bin/sleep";
	job.args = {"30"};
	job.timeout_seconds = 0.2;
	ASSERT_EQ(run_child(job, &r), 0);
	EXPECT_TRUE(r.timed_out);
	EXPECT_EQ(r.term_signal, SIGKILL);
	EXPECT_EQ(r.exit_status, -1);

	job = child_job();
	job.program = "/usr/bin/false";
	ASSERT_EQ(run_child(job, &r), 0);
	EXPECT_EQ(r.exit_status, 1);
	EXPECT_FALSE(r.timed_out);
}

// The wrapper variable sets a command before the morvex binary only: a
// wrapper that echoes its arguments shows the command line it was given.
TEST(RunChild, WrapperRunsTheMorvexBinaryOnly)
{
	const char * saved = getenv(CHILD_WRAPPER_VAR);
	const std::string old = saved != nullptr ? saved : "";
	child_job job;
	child_result r;

	setenv(CHILD_WRAPPER_VAR, " /usr/bin/echo  wrapped ", 1);
	r = run_morvex({"--version"});
	EXPECT_EQ(r.exit_status, 0) << r.err;
	EXPECT_EQ(r.out.rfind("wrapped ", 0), 0u) << r.out;
	const std::string tail = std::string(" ") + MORVEX_BINARY +
	    " --version\n";
	ASSERT_GE(r.out.size(), tail.size()) << r.out;
	EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);

	job.program = "/usr/bin/echo";
	job.args = {"plain"};
	ASSERT_EQ(run_child(job, &r), 0);
	EXPECT_EQ(r.out, "plain\n");

	if (saved != nullptr)
		setenv(CHILD_WRAPPER_VAR, old.c_str(), 1);
	else
		unsetenv(CHILD_WRAPPER_VAR);
}

}
