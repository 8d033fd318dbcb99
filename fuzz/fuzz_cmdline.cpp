// Reads arbitrary bytes as a command line: each NUL ends an argument (the
// bytes after the last NUL, if any, are the last one), at most MAXARGS of
// them after the program name "morvex".  Properties: the parse gives 0 or
// 1 and the same result, texts and fields when repeated; argv is left as
// it was; a failure prints one diagnostic line, the usage text, or the
// diagnostic and then the usage text, and the usage text exactly when the
// diagnostic is one that calls for it; a success prints nothing and leaves
// a command line that holds every rule: one or two operands at the end,
// cost parameters all or none and none for dec, a passphrase method
// chosen, every value in its range.  Standard output and standard error
// are captured, so the fuzzer's own reports stay visible.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "main/cmdline.h"
#include "tests/helpers/morvex_texts.h"

namespace {

constexpr size_t MAXARGS = 12;

const std::string & usage_text = USAGE_TEXT;

// The diagnostics that are followed by the usage text.
constexpr const char * usage_diagnostics[] = {
	"morvex: First argument must be 'enc', 'dec', or 'info'.\n",
	"morvex: Missing argument to ",
	"morvex: illegal option -- ",
};

struct run {
	int rc;
	struct cmdline cl;
	std::string out;
	std::string err;
};

bool
starts_with(const std::string & s, const std::string & prefix)
{

	return (s.compare(0, prefix.size(), prefix) == 0);
}

bool
ends_with(const std::string & s, const std::string & suffix)
{

	return ((s.size() >= suffix.size()) &&
	    (s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0));
}

// A capture of a standard stream into memory.
struct capture {
	char * text = nullptr;
	size_t len = 0;
	FILE * saved = nullptr;
};

void
capture_start(FILE ** stream, struct capture * c)
{

	c->saved = *stream;
	if ((*stream = open_memstream(&c->text, &c->len)) == nullptr) {
		*stream = c->saved;
		fuzz::fail("cannot capture a standard stream", 0);
	}
}

std::string
capture_end(FILE ** stream, struct capture * c)
{
	std::string s;

	fclose(*stream);
	*stream = c->saved;
	s.assign(c->text, c->len);
	free(c->text);
	return (s);
}

struct run
parse(std::vector<char *> & argv)
{
	struct capture cout_cap, cerr_cap;
	struct run R;

	capture_start(&stdout, &cout_cap);
	capture_start(&stderr, &cerr_cap);
	R.rc = cmdline_parse(static_cast<int>(argv.size() - 1), argv.data(),
	    &R.cl);
	R.err = capture_end(&stderr, &cerr_cap);
	R.out = capture_end(&stdout, &cout_cap);
	return (R);
}

// The fields that a successful parse sets, equal in both runs (NaN never
// passes the range checks, so == is exact here).
bool
same_cmdline(const struct cmdline & a, const struct cmdline & b)
{

	return (a.params.maxmem == b.params.maxmem &&
	    a.params.maxmemfrac == b.params.maxmemfrac &&
	    a.params.maxtime == b.params.maxtime &&
	    a.params.logN == b.params.logN && a.params.r == b.params.r &&
	    a.params.p == b.params.p && a.dec == b.dec && a.info == b.info &&
	    a.force_resources == b.force_resources &&
	    a.verbose == b.verbose &&
	    a.passphrase_entry == b.passphrase_entry &&
	    a.passphrase_arg == b.passphrase_arg &&
	    a.infilename == b.infilename && a.outfilename == b.outfilename &&
	    a.version == b.version);
}

void
check_failure(const struct run & R, size_t newlines_in_args)
{
	std::string diag = R.err;
	bool usage = false;
	bool wants_usage = false;
	size_t newlines = 0;

	if (!R.out.empty())
		fuzz::fail("failure wrote to standard output", R.rc);
	if (ends_with(diag, usage_text)) {
		usage = true;
		diag.resize(diag.size() - usage_text.size());
	}
	if (diag.empty()) {
		if (!usage)
			fuzz::fail("failure printed nothing", R.rc);
		return;
	}
	if (!starts_with(diag, "morvex: ") || !ends_with(diag, "\n"))
		fuzz::fail("diagnostic not one \"morvex: \" line", R.rc);
	for (char c : diag)
		newlines += (c == '\n');
	if (newlines > 1 + newlines_in_args)
		fuzz::fail("more than one diagnostic", R.rc);
	// An argument with newlines could mimic the usage text.
	if (newlines_in_args != 0)
		return;
	for (const char * d : usage_diagnostics)
		wants_usage = wants_usage || starts_with(diag, d);
	if (usage != wants_usage)
		fuzz::fail("usage text where it does not belong, or missing",
		    R.rc);
}

// Whether s is the element argv[i] itself.
bool
is_arg(const std::vector<char *> & argv, size_t i, const char * s)
{

	return (i < argv.size() - 1 && argv[i] == s);
}

void
check_operands(const struct cmdline & cl, const std::vector<char *> & argv)
{
	size_t argc = argv.size() - 1;
	size_t in;

	if (cl.outfilename != nullptr) {
		if (!is_arg(argv, argc - 1, cl.outfilename))
			fuzz::fail("output is not the last argument", 0);
		in = argc - 2;
	} else {
		in = argc - 1;
	}
	if (in < 2)
		fuzz::fail("operand taken from the command word", 0);
	if (cl.infilename == nullptr) {
		if (strcmp(argv[in], "-") != 0)
			fuzz::fail("standard input without \"-\"", 0);
	} else if (!is_arg(argv, in, cl.infilename) ||
	    strcmp(cl.infilename, "-") == 0) {
		fuzz::fail("input operand misplaced", 0);
	}
}

void
check_params(const struct cmdline & cl)
{
	const struct morvexenc_params & P = cl.params;
	int given = (P.logN != 0) + (P.r != 0) + (P.p != 0);

	if (given != 0 && given != 3)
		fuzz::fail("cost parameters neither all nor none", given);
	if (cl.dec && given != 0)
		fuzz::fail("cost parameters accepted for dec", given);
	if (P.logN != 0 && (P.logN < 10 || P.logN > 40))
		fuzz::fail("logN out of range", P.logN);
	if (P.r > 32 || P.p > 32)
		fuzz::fail("r or p out of range", 0);
	if (!(P.maxmemfrac >= 0.0 && P.maxmemfrac <= 1.0))
		fuzz::fail("maxmemfrac out of range", 0);
	if (!(P.maxtime >= 0.0 && P.maxtime <= INFINITY))
		fuzz::fail("maxtime out of range", 0);
}

void
check_passphrase(const struct cmdline & cl)
{

	switch (cl.passphrase_entry) {
	case PASSPHRASE_TTY_STDIN:
	case PASSPHRASE_STDIN_ONCE:
	case PASSPHRASE_TTY_ONCE:
		return;
	case PASSPHRASE_ENV:
	case PASSPHRASE_FILE:
		if (cl.passphrase_arg == nullptr || cl.passphrase_arg[-1] != ':')
			fuzz::fail("method without its argument", 0);
		return;
	case PASSPHRASE_UNSET:
		break;
	}
	fuzz::fail("passphrase method not chosen", cl.passphrase_entry);
}

void
check_success(const struct run & R, const std::vector<char *> & argv)
{
	const struct cmdline & cl = R.cl;

	if (!R.err.empty() || !R.out.empty())
		fuzz::fail("success printed something", 0);
	if (argv.size() < 3)
		fuzz::fail("success without a command word", 0);
	if (cl.version) {
		if (strcmp(argv[1], "--version") != 0)
			fuzz::fail("version without --version", 0);
		return;
	}
	if (strcmp(argv[1], cl.dec ? "dec" : cl.info ? "info" : "enc") != 0)
		fuzz::fail("command not the command word", 0);
	check_operands(cl, argv);
	check_params(cl);
	check_passphrase(cl);
}

}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
	std::vector<std::string> args = {"morvex"};
	std::vector<char *> argv;
	size_t newlines_in_args = 0;
	size_t i, start;

	// Each NUL ends an argument; trailing bytes make one more.
	for (i = start = 0; i <= size && args.size() <= MAXARGS; i++) {
		if (i == size && i == start)
			break;
		if (i == size || data[i] == '\0') {
			args.emplace_back(reinterpret_cast<const char *>(
			    &data[start]), i - start);
			start = i + 1;
		} else if (data[i] == '\n') {
			newlines_in_args++;
		}
	}
	for (std::string & a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	const std::vector<char *> saved_argv = argv;
	const std::vector<std::string> saved_args = args;

	struct run R = parse(argv);
	struct run again = parse(argv);

	if (argv != saved_argv || args != saved_args)
		fuzz::fail("argv changed", R.rc);
	if (R.rc != again.rc || R.err != again.err || R.out != again.out ||
	    (R.rc == 0 && !same_cmdline(R.cl, again.cl)))
		fuzz::fail("a second parse differs", R.rc);
	if (R.rc == 1)
		check_failure(R, newlines_in_args);
	else if (R.rc == 0)
		check_success(R, argv);
	else
		fuzz::fail("result neither 0 nor 1", R.rc);
	return (0);
}
