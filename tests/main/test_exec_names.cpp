// End to end: a name that the tool puts in a message (an input or output
// file, the file or variable of the passphrase) reaches standard error with
// its control bytes escaped as \ooo, so that a crafted name cannot drive
// the user's terminal; a printable name, UTF-8 included, as it is.

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/helpers/diagnostics.h"
#include "tests/helpers/morvex_texts.h"
#include "tests/helpers/run_child.h"
#include "tests/helpers/scratch.h"

namespace {

using args_t = std::vector<std::string>;

class ExecNames : public ScratchDirTest {
protected:
	child_result
	run(const args_t & args) const
	{
		child_job job;
		child_result r;

		job.args = args;
		job.stdin_kind = child_stdin::BYTES;
		job.cwd = dir;
		job.env = {{"MORVEX_PW", "pw"}};
		if (run_child(job, &r) != 0)
			ADD_FAILURE() << "cannot run morvex";
		return (r);
	}
};

TEST_F(ExecNames, ControlBytesInNamesAreEscaped)
{
	// ESC starting a colour, CR rewriting the line, BEL ending a title.
	const std::string colour = "in\033[31mred\rX";
	const std::string title = "no\033]0;owned\007dir/out";
	const std::string printable = "caf\xc3\xa9 \xe2\x9c\x93 back\\slash";
	const struct {
		args_t args;
		std::string err;
	} cases[] = {
		{args_cat({{"enc"}, COST, {"--passphrase", "env:MORVEX_PW",
		    colour}}), msg_errno("Cannot open input file: "
		    "in\\033[31mred\\015X", ENOENT)},
		{args_cat({{"dec"}, {"--passphrase", "env:MORVEX_PW", colour,
		    "out"}}), msg_errno("Cannot open input file: "
		    "in\\033[31mred\\015X", ENOENT)},
		{args_cat({{"enc"}, COST, {"--passphrase", "env:MORVEX_PW",
		    "plain", title}}), msg_errno("Cannot open output file: "
		    "no\\033]0;owned\\007dir/out", ENOENT)},
		{args_cat({{"enc"}, COST, {"--passphrase",
		    "file:key\nmorvex: forged\x7f", "plain"}}),
		    msg_errno("fopen(key\\012morvex: forged\\177)", ENOENT)},
		{args_cat({{"enc"}, COST, {"--passphrase", "env:PW\033[2J",
		    "plain"}}), msg("Failed to read from ${PW\\033[2J}")},
		{args_cat({{"enc"}, COST, {"--passphrase", "env:MORVEX_PW",
		    "same\x01", "same\x01"}}),
		    msg("Input and output are the same file: same\\001")},
		{args_cat({{"enc"}, COST, {"--passphrase", "env:MORVEX_PW",
		    printable}}), msg_errno("Cannot open input file: " +
		    printable, ENOENT)},
	};

	put("plain", "data\n");
	put("same\x01", "data\n");
	for (const auto & k : cases) {
		child_result r = run(k.args);
		EXPECT_EQ(r.exit_status, 1) << k.err;
		EXPECT_EQ(r.err, k.err);
	}
}

}
