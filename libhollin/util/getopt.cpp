#include "libhollin/util/getopt.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char * libhollin_optarg = nullptr;
int libhollin_optind = 1;
int libhollin_opterr = 1;
int libhollin_optreset = 1;
const char * getopt_dummy = "(dummy)";
int getopt_initialized = 0;

namespace {

struct opt {
	const char * os;	// the caller's string, not copied
	size_t olen;
	int hasarg;
};

const char * cmdname = nullptr;
struct opt * opts = nullptr;
size_t nopts = 0;
size_t opt_default;
size_t opt_missing;
size_t opt_found;
const char * packedopts = nullptr;
char popt[3];
int atexit_registered = 0;

void
atexit_handler(void)
{

	free(opts);
	opts = nullptr;
	nopts = 0;
}

// Messages go straight to standard error: this module depends on nothing.
void
message(const char * fmt, const char * arg)
{

	if (cmdname != nullptr)
		fprintf(stderr, "%s: ", cmdname);
	fprintf(stderr, fmt, arg);
	fprintf(stderr, "\n");
}

// The library prints its own complaints about the user's command line only
// when allowed and when the caller does not handle missing arguments.
int
user_messages(void)
{

	return (libhollin_opterr != 0 && opt_missing == opt_default);
}

void
check_reset(void)
{

	if (libhollin_optreset) {
		message("%s", "Can't reset in the middle of getopt loop");
		abort();
	}
}

// The first declared option that equals the start of os, with NUL or "="
// right after it; opt_default if none does.
size_t
searchopt(const char * os)
{
	size_t i;

	if (opts == nullptr)
		return (opt_default);
	for (i = 0; i < nopts; i++) {
		if (opts[i].os == nullptr)
			continue;
		if (strncmp(opts[i].os, os, opts[i].olen) != 0)
			continue;
		if (os[opts[i].olen] == '\0' || os[opts[i].olen] == '=')
			return (i);
	}
	return (opt_default);
}

void
reset(int argc, char * const argv[])
{
	const char * p;

	if (argc > 0) {
		p = strrchr(argv[0], '/');
		cmdname = (p != nullptr) ? p + 1 : argv[0];
	}

	free(opts);
	opts = nullptr;
	nopts = 0;
	if (atexit_registered == 0) {
		atexit(atexit_handler);
		atexit_registered = 1;
	}

	libhollin_optind = 1;
	packedopts = nullptr;
	opt_found = SIZE_MAX;
	getopt_initialized = 0;
	libhollin_optreset = 0;
}

// The option string to look up next: a whole long option, or the next
// letter of a group of short options rebuilt in popt.  Null at the end of
// the options.
const char *
next_option(char * const argv[])
{
	const char * arg;

	if (packedopts == nullptr) {
		arg = argv[libhollin_optind];
		if (arg[0] != '-' || arg[1] == '\0')
			return (nullptr);
		if (arg[1] == '-') {
			libhollin_optind++;
			if (arg[2] == '\0')
				return (nullptr);
			return (arg);
		}
		packedopts = arg + 1;
	}

	popt[0] = '-';
	popt[1] = packedopts[0];
	popt[2] = '\0';
	packedopts++;
	if (packedopts[0] == '\0') {
		packedopts = nullptr;
		libhollin_optind++;
	}
	return (popt);
}

// Finds the argument of option slot o, looked up from the string os.
const char *
take_argument(int argc, char * const argv[], const char * os, size_t o)
{
	const char * canonical_os = opts[o].os;

	if (packedopts != nullptr) {
		// The rest of a group is the argument.
		libhollin_optind++;
		libhollin_optarg = packedopts;
		packedopts = nullptr;
	} else if (os[opts[o].olen] == '=') {
		libhollin_optarg = &os[opts[o].olen + 1];
	}
	if (libhollin_optarg != nullptr)
		return (canonical_os);

	if (libhollin_optind < argc) {
		// The next element, whatever it looks like.
		libhollin_optarg = argv[libhollin_optind++];
		return (canonical_os);
	}

	if (user_messages())
		message("option requires an argument: %s", canonical_os);
	opt_found = opt_missing;
	return (canonical_os);
}

}

const char *
libhollin_getopt(int argc, char * const argv[])
{
	const char * os;
	size_t o;

	libhollin_optarg = nullptr;

	if (libhollin_optreset) {
		reset(argc, argv);
		return (getopt_dummy);
	}
	if (getopt_initialized == 0)
		return (getopt_dummy);

	if (libhollin_optind >= argc)
		return (nullptr);
	if ((os = next_option(argv)) == nullptr)
		return (nullptr);

	opt_found = o = searchopt(os);
	if (o == opt_default) {
		if (user_messages())
			message("unknown option: %s", os);
		return (os);
	}

	if (opts[o].hasarg)
		return (take_argument(argc, argv, os, o));

	if (os[opts[o].olen] == '=') {
		// A long flag given a value.
		if (user_messages())
			message("option doesn't take an argument: %s",
			    opts[o].os);
		opt_found = opt_default;
	}
	return (opts[o].os);
}

size_t
getopt_lookup(const char * os)
{

	check_reset();
	assert(getopt_initialized);
	assert(os != getopt_dummy);
	assert(opt_found == opt_missing || opt_found == opt_default ||
	    (opt_found < nopts && strcmp(os, opts[opt_found].os) == 0));
	(void)os;

	return (opt_found);
}

void
getopt_register_opt(const char * os, size_t ln, int hasarg)
{
	size_t len;

	check_reset();
	assert(getopt_initialized == 0);
	assert(opts != nullptr);
	assert(opts[ln].os == nullptr);

	len = strlen(os);
	if (len < 2 || os[0] != '-' ||
	    (os[1] == '-' && len < 3) || (os[1] != '-' && len != 2)) {
		message("Not a valid command-line option: %s", os);
		abort();
	}
	if (searchopt(os) != opt_default) {
		message("Command-line option registered twice: %s", os);
		abort();
	}

	opts[ln].os = os;
	opts[ln].olen = len;
	opts[ln].hasarg = hasarg;
}

void
getopt_register_missing(size_t ln)
{

	check_reset();
	assert(getopt_initialized == 0);

	opt_missing = ln;
}

void
getopt_setrange(size_t maxopts)
{
	size_t i;

	check_reset();
	assert(getopt_initialized == 0);

	free(opts);
	opts = static_cast<struct opt *>(calloc(maxopts, sizeof(struct opt)));
	if (opts == nullptr && maxopts != 0) {
		message("%s", "Failed to allocate memory in getopt");
		abort();
	}
	for (i = 0; i < maxopts; i++)
		opts[i].os = nullptr;
	nopts = maxopts;
	opt_default = opt_missing = maxopts + 1;
}
