/*
 * Drives the option macros through small switches and compares what they record with expected
 * lists of strings. parse builds a fresh argv, resets the parser and calls a handler for each
 * string that libhollin_getopt returns, until it returns null. The two main handlers differ only
 * in the case for a missing argument, which decides how that error is delivered and whether the
 * parser prints messages. The parser's state lives in globals, so parse sets libhollin_optreset
 * each time, and tests that switch libhollin_opterr off set it back to 1 afterwards.
 */
#include "libhollin/util/getopt.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/helpers/capture_stderr.h"

namespace {

// Each event: what the switch saw, and libhollin_optind at that moment.
using events = std::vector<std::string>;

std::string
at(const std::string & what)
{

	return (what + " @" + std::to_string(libhollin_optind));
}

// Options of both switches below: flags -v, -f and --long; values -p and
// --logN.
void
with_missing(const char * ch, events * ev)
{

	OPTION_SWITCH(ch) {
	OPTION_FLAG("-v"):
		ev->push_back(at("-v"));
		break;
	OPTION_VALUE("-p"):
		ev->push_back(at(std::string("-p=") + libhollin_optarg));
		break;
	OPTION_FLAG("-f"):
		ev->push_back(at("-f"));
		break;
	OPTION_VALUE("--logN"):
		ev->push_back(at(std::string("--logN=") + libhollin_optarg));
		break;
	OPTION_FLAG("--long"):
		ev->push_back(at("--long"));
		break;
	OPTION_MISSING_VALUE:
		// ch names the option here and libhollin_optarg must be null; the suffix makes a leftover
		// argument from an earlier option show up in the comparison.
		ev->push_back(at(std::string("missing ") + ch +
		    (libhollin_optarg == nullptr ? "" : " with an argument")));
		break;
	OPTION_DEFAULT:
		ev->push_back(at(std::string("default ") + ch));
		break;
	}
}

void
without_missing(const char * ch, events * ev)
{

	OPTION_SWITCH(ch) {
	OPTION_FLAG("-v"):
		ev->push_back(at("-v"));
		break;
	OPTION_VALUE("-p"):
		ev->push_back(at(std::string("-p=") + libhollin_optarg));
		break;
	OPTION_FLAG("-f"):
		ev->push_back(at("-f"));
		break;
	OPTION_VALUE("--logN"):
		ev->push_back(at(std::string("--logN=") + libhollin_optarg));
		break;
	OPTION_FLAG("--long"):
		ev->push_back(at("--long"));
		break;
	OPTION_DEFAULT:
		ev->push_back(at(std::string("default ") + ch));
		break;
	}
}

using handler = void (*)(const char *, events *);

// Parses argv0 followed by args afresh; returns the events and stores the
// final libhollin_optind.
events
parse(handler h, const std::vector<std::string> & args, int * optind,
    const std::string & argv0 = "cmd")
{
	std::vector<std::string> strings = args;
	std::vector<char *> argv;
	const char * ch;
	events ev;

	// argv0 goes in before any pointer is taken, because an insertion moves the strings and would
	// leave argv dangling. From here on strings must not change.
	strings.insert(strings.begin(), argv0);
	for (auto & s : strings)
		argv.push_back(s.data());
	// argv ends with a null pointer as it does in main; the count passed to the parser leaves it
	// out.
	argv.push_back(nullptr);

	libhollin_optreset = 1;
	while ((ch = libhollin_getopt(static_cast<int>(strings.size()),
	    argv.data())) != nullptr)
		h(ch, &ev);
	*optind = libhollin_optind;
	return (ev);
}

// A command line without the program name, the events with_missing must record for it, and the
// index of the first element left unparsed.
struct parse_case {
	std::vector<std::string> args;
	events expected;
	int optind;
};

TEST(Getopt, ParsesCommandLines)
{
	// Take -vp -x y: -v leaves optind at 1 because p is still unread, then -p finds nothing left
	// in its group, takes -x as its argument and moves optind past both to 3, where y ends the
	// parse.
	const std::vector<parse_case> cases = {
		{{}, {}, 1},
		{{"x"}, {}, 1},
		// Groups advance optind only after their last letter.
		{{"-vf", "x"}, {"-v @1", "-f @2"}, 2},
		{{"-v", "-v", "-f"}, {"-v @2", "-v @3", "-f @4"}, 4},
		// Arguments: rest of the group, next element whatever it is.
		{{"-p16", "x"}, {"-p=16 @2"}, 2},
		{{"-vp16"}, {"-v @1", "-p=16 @2"}, 2},
		{{"-vp", "-x", "y"}, {"-v @1", "-p=-x @3"}, 3},
		{{"-p", "--"}, {"-p=-- @3"}, 3},
		{{"-p=5"}, {"-p==5 @2"}, 2},
		{{"--logN=16"}, {"--logN=16 @2"}, 2},
		{{"--logN="}, {"--logN= @2"}, 2},
		{{"--logN=1=2"}, {"--logN=1=2 @2"}, 2},
		{{"--logN", "16", "f"}, {"--logN=16 @3"}, 3},
		// Long options match only in full.
		{{"--log", "16"}, {"default --log @2"}, 2},
		{{"--logNx=3"}, {"default --logNx=3 @2"}, 2},
		{{"--lon"}, {"default --lon @2"}, 2},
		// A long flag given a value goes to the default case.
		{{"--long=1"}, {"default --long @2"}, 2},
		{{"--long"}, {"--long @2"}, 2},
		{{"-x"}, {"default -x @2"}, 2},
		{{"-vxv"}, {"-v @1", "default -x @1", "-v @2"}, 2},
		{{"---"}, {"default --- @2"}, 2},
		// What ends the options.
		{{"--", "-v"}, {}, 2},
		{{"-v", "--", "--", "-v"}, {"-v @2"}, 3},
		{{"-", "-v"}, {}, 1},
		{{"-v", "x", "-v"}, {"-v @2"}, 2},
		// Missing arguments.
		{{"-p"}, {"missing -p @2"}, 2},
		{{"-vp"}, {"-v @1", "missing -p @2"}, 2},
		{{"--logN"}, {"missing --logN @2"}, 2},
	};

	for (const auto & c : cases) {
		std::string label;
		int optind;

		for (const auto & a : c.args)
			label += "'" + a + "' ";
		EXPECT_EQ(parse(with_missing, c.args, &optind), c.expected)
		    << label;
		EXPECT_EQ(optind, c.optind) << label;
	}
}

TEST(Getopt, MissingValueWithoutItsCaseGoesToDefault)
{
	int optind;

	// Keeps the parser's own message off stderr, as only the recorded event matters here.
	libhollin_opterr = 0;
	EXPECT_EQ(parse(without_missing, {"-v", "-p"}, &optind),
	    events({"-v @2", "default -p @3"}));
	libhollin_opterr = 1;
}

struct message_case {
	std::vector<std::string> args;
	std::string message;	// from the switch without a missing case
};

TEST(Getopt, OwnMessages)
{
	// The prefix is the last component of argv[0], so /usr/bin/tool prints as tool. An unknown
	// long option is shown with its value (--nope=1), but a known flag that was given one is shown
	// without it (--long).
	const std::vector<message_case> cases = {
		{{"-x"}, "tool: unknown option: -x\n"},
		{{"--nope=1"}, "tool: unknown option: --nope=1\n"},
		{{"-p"}, "tool: option requires an argument: -p\n"},
		{{"--long=1"}, "tool: option doesn't take an argument: --long\n"},
		{{"-v", "--logN", "3"}, ""},
	};

	for (const auto & c : cases) {
		int optind;

		for (int opterr : {1, 0}) {
			libhollin_opterr = opterr;
			ASSERT_EQ(capture_stderr_begin(), 0);
			(void)parse(without_missing, c.args, &optind,
			    "/usr/bin/tool");
			std::string text = capture_stderr_end();
			EXPECT_EQ(text, opterr ? c.message : "") << c.args[0];
		}
		// Messages are on again for the next parse, so its silence can come only from the
		// missing-argument case.
		libhollin_opterr = 1;

		// A caller with a missing-argument case reports everything.
		ASSERT_EQ(capture_stderr_begin(), 0);
		(void)parse(with_missing, c.args, &optind, "/usr/bin/tool");
		EXPECT_EQ(capture_stderr_end(), "") << c.args[0];
	}
}

void
malformed(const char * ch, events * ev)
{

	// A single dash allows one letter, so -ab is refused when the case is registered.
	OPTION_SWITCH(ch) {
	OPTION_FLAG("-ab"):
		break;
	OPTION_DEFAULT:
		ev->push_back(ch);
		break;
	}
}

void
dash_only(const char * ch, events * ev)
{

	OPTION_SWITCH(ch) {
	OPTION_FLAG("--"):
		break;
	OPTION_DEFAULT:
		ev->push_back(ch);
		break;
	}
}

void
twice(const char * ch, events * ev)
{

	// Names must be unique whatever their kind: a value and a flag called --logN still clash.
	OPTION_SWITCH(ch) {
	OPTION_VALUE("--logN"):
		break;
	OPTION_FLAG("--logN"):
		break;
	OPTION_DEFAULT:
		ev->push_back(ch);
		break;
	}
}

// An empty argument list is enough, because the switch is entered once to register its cases even
// when there is no option to handle. EXPECT_DEATH runs each statement in a child process, so the
// parser state left by an abort does not reach later tests.
TEST(GetoptDeathTest, CallerErrorsAbort)
{
	int optind;

	EXPECT_DEATH(parse(malformed, {}, &optind),
	    "^cmd: Not a valid command-line option: -ab\n");
	EXPECT_DEATH(parse(dash_only, {}, &optind),
	    "^cmd: Not a valid command-line option: --\n");
	EXPECT_DEATH(parse(twice, {}, &optind),
	    "^cmd: Command-line option registered twice: --logN\n");
	// Registers an option while a reset is pending, with no libhollin_getopt call between the two
	// to start a new loop.
	EXPECT_DEATH({
		libhollin_optreset = 1;
		getopt_register_opt("-v", 0, 0);
	}, "Can't reset in the middle of getopt loop\n");
}

}
