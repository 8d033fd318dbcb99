#include "main/cmdline.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "libhollin/util/getopt.h"
#include "libhollin/util/humansize.h"
#include "libhollin/util/parsenum.h"
#include "libhollin/util/warnp.h"

namespace {

// Prints the usage text; returns the exit status that goes with it.
int
usage(void)
{

	fprintf(stderr,
	    "usage: morvex {enc | dec | info} [-f] [--logN value] [-M maxmem]\n"
	    "              [-m maxmemfrac] [-P] [-p value] [-r value]"
	    " [-t maxtime] [-v]\n"
	    "              [--passphrase method:arg] infile [outfile]\n"
	    "       morvex --version\n");
	return (1);
}

// The argument arg of a cost option ch (--logN, -p, -r), which must lie in
// [min, max], into *v.  Returns 0, or -1 after a report.
int
cost_arg(const char * ch, const char * arg, int issigned, uintmax_t min,
    uintmax_t max, uint32_t * v)
{
	uintmax_t x;

	errno = 0;
	if (issigned)
		x = static_cast<uintmax_t>(parsenum_signed(arg,
		    static_cast<intmax_t>(min), static_cast<intmax_t>(max), 0));
	else
		x = parsenum_unsigned(arg, min, max, UINT32_MAX, 0);
	if (errno == ERANGE) {
		warnp_plain("%s must be between %ju and %ju (inclusive)", ch,
		    min, max);
		return (-1);
	} else if (errno != 0) {
		warnp_errno("Invalid option: %s %s", ch, arg);
		return (-1);
	}
	*v = static_cast<uint32_t>(x);
	return (0);
}

// The argument arg of -m or -t (named by opt), which must lie in
// [min, max], into *v.  Returns 0, or -1 after a report.
int
float_arg(const char * opt, const char * arg, double min, double max,
    double * v)
{
	double x;

	errno = 0;
	x = parsenum_float(arg, min, max);
	if (errno != 0) {
		warnp_errno("Invalid option: %s %s", opt, arg);
		return (-1);
	}
	*v = x;
	return (0);
}

// The argument arg of -M into *maxmem.  Returns 0, or -1 after a report.
int
maxmem_arg(const char * arg, size_t * maxmem)
{
	uint64_t maxmem64;

	if (humansize_parse(arg, &maxmem64)) {
		warnp_plain("Could not parse the parameter to -M.");
		return (-1);
	}
	// A 32-bit size type cannot hold every count: a larger one caps at
	// SIZE_MAX, more than such a process can address, instead of wrapping
	// to some smaller cap.
	*maxmem = (maxmem64 > SIZE_MAX) ? SIZE_MAX :
	    static_cast<size_t>(maxmem64);
	return (0);
}

// At most one of -P and --passphrase, once.  Returns 0, or -1 after a
// report.
int
check_one_passphrase(enum passphrase_entry passphrase_entry)
{

	if (passphrase_entry != PASSPHRASE_UNSET) {
		warnp_plain("You can only enter one --passphrase or -P argument");
		return (-1);
	}
	return (0);
}

// Whether s begins with prefix.
int
starts_with(const char * s, const char * prefix)
{

	return (strncmp(s, prefix, strlen(prefix)) == 0);
}

// The device method named by name, or PASSPHRASE_UNSET if there is none.
enum passphrase_entry
device_method(const char * name)
{

	if (strcmp(name, "tty-stdin") == 0)
		return (PASSPHRASE_TTY_STDIN);
	if (strcmp(name, "stdin-once") == 0)
		return (PASSPHRASE_STDIN_ONCE);
	if (strcmp(name, "tty-once") == 0)
		return (PASSPHRASE_TTY_ONCE);
	return (PASSPHRASE_UNSET);
}

// Cost parameters are given all together or not at all.  Returns 0, or -1
// after a report.
int
check_explicit_params(const struct morvexenc_params * params)
{

	if (params->logN != 0 && (params->r == 0 || params->p == 0)) {
		warnp_plain("If --logN is set, -r and -p must also be set");
		return (-1);
	}
	if (params->logN == 0 && params->r != 0) {
		warnp_plain("If -r is set, --logN and -p must also be set");
		return (-1);
	}
	if (params->logN == 0 && params->r == 0 && params->p != 0) {
		warnp_plain("If -p is set, --logN and -r must also be set");
		return (-1);
	}
	return (0);
}

// The container's own cost parameters are used for decryption, so none may
// be given.  Returns 0, or -1 after a report.
int
check_no_dec_params(const struct morvexenc_params * params)
{

	if (params->logN != 0 || params->r != 0 || params->p != 0) {
		warnp_plain("Cannot use --logN, -r or -p when decrypting");
		return (-1);
	}
	return (0);
}

// Sets the command's defaults in *cl from the command word cmd.  Returns 0,
// or the exit status after a report and the usage text.
int
command_word(const char * cmd, struct cmdline * cl)
{

	if (strcmp(cmd, "enc") == 0) {
		cl->params = MORVEXENC_PARAMS_ENC_DEFAULT;
	} else if (strcmp(cmd, "dec") == 0) {
		cl->dec = 1;
		cl->params = MORVEXENC_PARAMS_DEC_DEFAULT;
	} else if (strcmp(cmd, "info") == 0) {
		cl->info = 1;
		cl->params = MORVEXENC_PARAMS_DEC_DEFAULT;
	} else if (strcmp(cmd, "--version") == 0) {
		cl->version = 1;
	} else {
		warnp_plain("First argument must be 'enc', 'dec', or 'info'.");
		return (usage());
	}
	return (0);
}

// Handles the option ch, whose argument (if any) is libhollin_optarg, by
// setting fields of *cl.  Returns 0, or the exit status after a report (and
// the usage text for a missing argument or an undeclared option).  The
// switch has a function of its own so that no caller state is live across
// its jumps, and nothing with a destructor may live in it (see getopt.h).
int
handle_option(const char * ch, struct cmdline * cl)
{
	uint32_t v;

	OPTION_SWITCH(ch) {
	OPTION_FLAG("-f"):
		cl->force_resources = 1;
		break;
	OPTION_VALUE("--logN"):
		if (cost_arg(ch, libhollin_optarg, 1, 10, 40, &v))
			return (1);
		cl->params.logN = static_cast<int>(v);
		break;
	OPTION_VALUE("-M"):
		if (maxmem_arg(libhollin_optarg, &cl->params.maxmem))
			return (1);
		break;
	OPTION_VALUE("-m"):
		if (float_arg("-m", libhollin_optarg, 0.0, 1.0,
		    &cl->params.maxmemfrac))
			return (1);
		break;
	OPTION_VALUE("-p"):
		if (cost_arg(ch, libhollin_optarg, 0, 1, 32, &cl->params.p))
			return (1);
		break;
	OPTION_VALUE("--passphrase"):
		if (check_one_passphrase(cl->passphrase_entry) ||
		    parse_passphrase_arg(libhollin_optarg,
		    &cl->passphrase_entry, &cl->passphrase_arg))
			return (1);
		break;
	OPTION_VALUE("-r"):
		if (cost_arg(ch, libhollin_optarg, 0, 1, 32, &cl->params.r))
			return (1);
		break;
	OPTION_VALUE("-t"):
		if (float_arg("-t", libhollin_optarg, 0.0, INFINITY,
		    &cl->params.maxtime))
			return (1);
		break;
	OPTION_FLAG("-v"):
		cl->verbose = 1;
		break;
	OPTION_FLAG("-P"):
		if (check_one_passphrase(cl->passphrase_entry))
			return (1);
		cl->passphrase_entry = PASSPHRASE_STDIN_ONCE;
		break;
	OPTION_MISSING_VALUE:
		warnp_plain("Missing argument to %s", ch);
		return (usage());
	OPTION_DEFAULT:
		warnp_plain("illegal option -- %s", ch);
		return (usage());
	}
	return (0);
}

// Reads the options of the command vector argv of argc elements (the
// command word first) into *cl, then the one or two operands that must
// follow them.  Returns 0, or the exit status after a report.
int
options_and_operands(int argc, char * argv[], struct cmdline * cl)
{
	const char * ch;
	int rc;

	// A new vector: the parser registers the options afresh.
	libhollin_optreset = 1;
	while ((ch = libhollin_getopt(argc, argv)) != nullptr)
		if ((rc = handle_option(ch, cl)) != 0)
			return (rc);

	// One input and at most one output remain.
	argc -= libhollin_optind;
	argv += libhollin_optind;
	if (argc < 1 || argc > 2)
		return (usage());

	if (check_explicit_params(&cl->params))
		return (1);
	if (cl->dec && check_no_dec_params(&cl->params))
		return (1);

	cl->infilename = (strcmp(argv[0], "-") == 0) ? nullptr : argv[0];
	if (argc > 1)
		cl->outfilename = argv[1];
	return (0);
}

}

int
parse_passphrase_arg(const char * arg,
    enum passphrase_entry * passphrase_entry_p, const char ** passphrase_arg_p)
{
	enum passphrase_entry entry = PASSPHRASE_UNSET;
	const char * colon;

	if ((colon = strchr(arg, ':')) == nullptr)
		goto err;
	*passphrase_arg_p = colon + 1;

	if (starts_with(arg, "dev:"))
		entry = device_method(colon + 1);
	else if (starts_with(arg, "env:"))
		entry = PASSPHRASE_ENV;
	else if (starts_with(arg, "file:"))
		entry = PASSPHRASE_FILE;
	if (entry == PASSPHRASE_UNSET)
		goto err;

	*passphrase_entry_p = entry;
	return (0);

err:
	warnp_plain("Invalid option: --passphrase %s", arg);
	return (-1);
}

int
cmdline_parse(int argc, char * argv[], struct cmdline * out)
{
	int rc;

	*out = {};
	out->params = MORVEXENC_PARAMS_ENC_DEFAULT;
	out->passphrase_entry = PASSPHRASE_UNSET;

	if (argv[0] != nullptr)
		warnp_setprogname(argv[0]);
	if (argc < 2)
		return (usage());

	if ((rc = command_word(argv[1], out)) != 0 || out->version)
		return (rc);

	// The command word takes the place of the program name for the parser.
	if ((rc = options_and_operands(argc - 1, argv + 1, out)) != 0)
		return (rc);

	// Only a method named on the command line can clash with the input,
	// which is why the default is put in only now.
	if (out->passphrase_entry == PASSPHRASE_UNSET)
		out->passphrase_entry = PASSPHRASE_TTY_STDIN;
	return (0);
}
