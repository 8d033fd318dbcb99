#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "lib/morvexenc/morvexenc.h"
#include "libhollin/util/getopt.h"
#include "libhollin/util/humansize.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/parsenum.h"
#include "libhollin/util/readpass.h"
#include "libhollin/util/readpass_file.h"
#include "libhollin/util/warnp.h"

namespace {

constexpr const char * version = "1.3.1";

// Where the passphrase comes from.
enum passphrase_entry {
	PASSPHRASE_UNSET = 0,		// not chosen on the command line
	PASSPHRASE_TTY_STDIN = 1,	// terminal, else standard input
	PASSPHRASE_STDIN_ONCE = 2,	// standard input, once
	PASSPHRASE_TTY_ONCE = 3,	// terminal only, once
	PASSPHRASE_ENV = 4,		// an environment variable
	PASSPHRASE_FILE = 5		// the one line of a file
};

// The size_t field receives a 64-bit count unchecked.
static_assert(SIZE_MAX >= UINT64_MAX, "maxmem must hold any -M value");

[[noreturn]] void
usage(void)
{

	fprintf(stderr,
	    "usage: morvex {enc | dec | info} [-f] [--logN value] [-M maxmem]\n"
	    "              [-m maxmemfrac] [-P] [-p value] [-r value]"
	    " [-t maxtime] [-v]\n"
	    "              [--passphrase method:arg] infile [outfile]\n"
	    "       morvex --version\n");
	exit(1);
}

// Prints the version on standard output; a failed write is not a success.
[[noreturn]] void
print_version(void)
{

	if (printf("morvex %s\n", version) < 0 || fflush(stdout) != 0) {
		warnp_errno("Error writing file: %s", "standard output");
		exit(1);
	}
	exit(0);
}

// The argument of a cost option (--logN, -p, -r), which must lie in
// [min, max]; exits after a report if it does not.
uint32_t
cost_arg(const char * ch, const char * arg, int issigned, uintmax_t min,
    uintmax_t max)
{
	uintmax_t v;

	errno = 0;
	if (issigned)
		v = static_cast<uintmax_t>(parsenum_signed(arg,
		    static_cast<intmax_t>(min), static_cast<intmax_t>(max), 0));
	else
		v = parsenum_unsigned(arg, min, max, UINT32_MAX, 0);
	if (errno == ERANGE) {
		warnp_plain("%s must be between %ju and %ju (inclusive)", ch,
		    min, max);
		exit(1);
	} else if (errno != 0) {
		warnp_errno("Invalid option: %s %s", ch, arg);
		exit(1);
	}
	return (static_cast<uint32_t>(v));
}

// The argument of -m or -t (named by opt), which must lie in [min, max];
// exits after a report if it does not.
double
float_arg(const char * opt, const char * arg, double min, double max)
{
	double v;

	errno = 0;
	v = parsenum_float(arg, min, max);
	if (errno != 0) {
		warnp_errno("Invalid option: %s %s", opt, arg);
		exit(1);
	}
	return (v);
}

// At most one of -P and --passphrase, once; exits after a report otherwise.
void
check_one_passphrase(enum passphrase_entry passphrase_entry)
{

	if (passphrase_entry != PASSPHRASE_UNSET) {
		warnp_plain("You can only enter one --passphrase or -P argument");
		exit(1);
	}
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

// parse_passphrase_arg(arg, passphrase_entry_p, passphrase_arg_p): reads
// the "method:arg" argument of --passphrase; stores the method and the text
// after the first ':' and returns 0, or returns -1 after a report.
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

// Cost parameters are given all together or not at all; exits after a
// report otherwise.
void
check_explicit_params(const struct morvexenc_params * params)
{

	if (params->logN != 0 && (params->r == 0 || params->p == 0)) {
		warnp_plain("If --logN is set, -r and -p must also be set");
		exit(1);
	}
	if (params->logN == 0 && params->r != 0) {
		warnp_plain("If -r is set, --logN and -p must also be set");
		exit(1);
	}
	if (params->logN == 0 && params->r == 0 && params->p != 0) {
		warnp_plain("If -p is set, --logN and -r must also be set");
		exit(1);
	}
}

// The container's own cost parameters are used for decryption, so none may
// be given; exits after a report otherwise.
void
check_no_dec_params(const struct morvexenc_params * params)
{

	if (params->logN != 0 || params->r != 0 || params->p != 0) {
		warnp_plain("Cannot use --logN, -r or -p when decrypting");
		exit(1);
	}
}

// Handles the option ch, whose argument (if any) is libhollin_optarg, by
// setting the objects pointed to; exits after a report on a bad option.
// The switch has a function of its own so that no caller state is live
// across its jumps, and nothing with a destructor may live in it (see
// getopt.h).
void
handle_option(const char * ch, struct morvexenc_params * params,
    int * force_resources, int * verbose,
    enum passphrase_entry * passphrase_entry, const char ** passphrase_arg)
{
	uint64_t maxmem64;

	OPTION_SWITCH(ch) {
	OPTION_FLAG("-f"):
		*force_resources = 1;
		break;
	OPTION_VALUE("--logN"):
		params->logN = static_cast<int>(cost_arg(ch,
		    libhollin_optarg, 1, 10, 40));
		break;
	OPTION_VALUE("-M"):
		if (humansize_parse(libhollin_optarg, &maxmem64)) {
			warnp_plain("Could not parse the parameter to -M.");
			exit(1);
		}
		params->maxmem = static_cast<size_t>(maxmem64);
		break;
	OPTION_VALUE("-m"):
		params->maxmemfrac = float_arg("-m", libhollin_optarg,
		    0.0, 1.0);
		break;
	OPTION_VALUE("-p"):
		params->p = cost_arg(ch, libhollin_optarg, 0, 1, 32);
		break;
	OPTION_VALUE("--passphrase"):
		check_one_passphrase(*passphrase_entry);
		if (parse_passphrase_arg(libhollin_optarg,
		    passphrase_entry, passphrase_arg))
			exit(1);
		break;
	OPTION_VALUE("-r"):
		params->r = cost_arg(ch, libhollin_optarg, 0, 1, 32);
		break;
	OPTION_VALUE("-t"):
		params->maxtime = float_arg("-t", libhollin_optarg,
		    0.0, INFINITY);
		break;
	OPTION_FLAG("-v"):
		*verbose = 1;
		break;
	OPTION_FLAG("-P"):
		check_one_passphrase(*passphrase_entry);
		*passphrase_entry = PASSPHRASE_STDIN_ONCE;
		break;
	OPTION_MISSING_VALUE:
		warnp_plain("Missing argument to %s", ch);
		usage();
	OPTION_DEFAULT:
		warnp_plain("illegal option -- %s", ch);
		usage();
	}
}

// Closes the input stream unless it is standard input.
void
close_input(FILE * infile)
{

	if (infile != stdin)
		fclose(infile);
}

// Whether outfilename names an existing regular file that is the very file
// the stream infile reads (also through a link, "-" or /dev/stdin).  Any
// file that cannot be examined counts as a different one.
int
same_regular_file(FILE * infile, const char * outfilename)
{
	struct stat in, out;
	int fd;

	if ((fd = fileno(infile)) == -1 || fstat(fd, &in) != 0 ||
	    stat(outfilename, &out) != 0) {
		errno = 0;
		return (0);
	}
	return (S_ISREG(out.st_mode) && in.st_dev == out.st_dev &&
	    in.st_ino == out.st_ino);
}

// Reads the passphrase by the method passphrase_entry (passphrase_arg names
// the variable or the file) into a new heap string *passwd, asking for a
// confirmation on the terminal unless dec.  Returns 0, or -1 after a report.
int
read_passphrase(enum passphrase_entry passphrase_entry,
    const char * passphrase_arg, int dec, char ** passwd)
{
	const char * prompt = "Please enter passphrase";
	const char * passwd_env;

	switch (passphrase_entry) {
	case PASSPHRASE_TTY_STDIN:
		return (libhollin_readpass(passwd, prompt,
		    dec ? nullptr : "Please confirm passphrase", 1));
	case PASSPHRASE_STDIN_ONCE:
		return (libhollin_readpass(passwd, prompt, nullptr, 0));
	case PASSPHRASE_TTY_ONCE:
		return (libhollin_readpass(passwd, prompt, nullptr, 2));
	case PASSPHRASE_ENV:
		if ((passwd_env = getenv(passphrase_arg)) == nullptr) {
			warnp_plain("Failed to read from ${%s}",
			    passphrase_arg);
			return (-1);
		}
		if ((*passwd = strdup(passwd_env)) == nullptr) {
			warnp_errno("Out of memory");
			return (-1);
		}
		return (0);
	case PASSPHRASE_FILE:
		return (readpass_file(passwd, passphrase_arg));
	case PASSPHRASE_UNSET:
		break;
	}
	assert(!"passphrase method left unset");
	return (-1);
}

// Wipes the passphrase passwd up to its NUL and frees it.
void
free_passphrase(char * passwd)
{

	insecure_memzero(passwd, strlen(passwd));
	free(passwd);
}

// Runs enc (or dec if dec) from infile into outfilename (standard output if
// null) under the passphrase passwd of passwdlen bytes; for dec the output
// is opened only once the header and passphrase are verified.  Stores the
// output stream in *outfile and errno as the operation left it in
// *saved_errno.  Returns the operation's result code.  If the output cannot
// be opened, reports it, releases everything and exits.
int
run_command(int dec, FILE * infile, const char * outfilename, char * passwd,
    size_t passwdlen, struct morvexenc_params * params, int verbose,
    int force_resources, FILE ** outfile, int * saved_errno)
{
	const uint8_t * pw = reinterpret_cast<const uint8_t *>(passwd);
	struct morvexdec_file_cookie * C = nullptr;
	int rc;

	if (dec && (rc = morvexdec_file_prep(infile, pw, passwdlen, params,
	    verbose, force_resources, &C)) != RESULT_OK) {
		*saved_errno = errno;
		return (rc);
	}

	if (outfilename != nullptr &&
	    (*outfile = fopen(outfilename, "wb")) == nullptr) {
		warnp_errno("Cannot open output file: %s", outfilename);
		morvexdec_file_cookie_free(C);
		free_passphrase(passwd);
		close_input(infile);
		exit(1);
	}

	if (dec)
		rc = morvexdec_file_copy(C, *outfile);
	else
		rc = morvexenc_file(infile, *outfile, pw, passwdlen, params,
		    verbose, force_resources);
	*saved_errno = errno;

	morvexdec_file_cookie_free(C);
	return (rc);
}

// Closes the output stream, or only flushes it if it is standard output.
// Returns 0, or -1 if bytes may not have reached the output (errno then
// says why, if the system said).
int
close_output(FILE * outfile)
{
	int failed;

	errno = 0;
	if (outfile == stdout)
		return ((fflush(stdout) != 0 || ferror(stdout)) ? -1 : 0);
	failed = ferror(outfile);
	if (fclose(outfile) != 0)
		failed = 1;
	return (failed ? -1 : 0);
}

// Reports the result code rc of a container operation, naming infilename
// or outfilename (standard input or output if null) for read and write
// failures.  Returns the exit status: 0 for RESULT_OK, else 1.
int
report_result(int rc, const char * infilename, const char * outfilename)
{

	switch (rc) {
	case RESULT_OK:
		return (0);
	case RESULT_ERR_MEMLIMIT:
		warnp_errno("Error determining amount of available memory");
		break;
	case RESULT_ERR_CLOCK:
		warnp_errno("Error reading clocks");
		break;
	case RESULT_ERR_KDF:
		warnp_errno("Error computing derived key");
		break;
	case RESULT_ERR_SALT:
		warnp_errno("Error reading salt");
		break;
	case RESULT_ERR_CIPHER:
		warnp_errno("OpenSSL error");
		break;
	case RESULT_ERR_NOMEM:
		warnp_errno("Error allocating memory");
		break;
	case RESULT_ERR_INVALID:
		warnp_plain("Input is not valid morvex-encrypted block");
		break;
	case RESULT_ERR_VERSION:
		warnp_plain("Unrecognized morvex format version");
		break;
	case RESULT_ERR_TOOBIG:
		warnp_plain("Decrypting file would require too much memory");
		break;
	case RESULT_ERR_TOOSLOW:
		warnp_plain("Decrypting file would take too much CPU time");
		break;
	case RESULT_ERR_PASSPHRASE:
		warnp_plain("Passphrase is incorrect");
		break;
	case RESULT_ERR_WRITE:
		warnp_errno("Error writing file: %s", (outfilename != nullptr) ?
		    outfilename : "standard output");
		break;
	case RESULT_ERR_READ:
		warnp_errno("Error reading file: %s", (infilename != nullptr) ?
		    infilename : "standard input");
		break;
	case RESULT_ERR_PARAMS:
		warnp_plain("Error in explicit parameters");
		break;
	}
	return (1);
}

}

int
main(int argc, char * argv[])
{
	struct morvexenc_params params = {0, 0.125, 5.0, 0, 0, 0};
	int dec = 0;
	int info = 0;
	int force_resources = 0;
	int verbose = 0;
	enum passphrase_entry passphrase_entry = PASSPHRASE_UNSET;
	const char * passphrase_arg = nullptr;
	const char * ch;
	FILE * outfile = stdout;
	char * passwd;
	size_t passwdlen;
	int rc;
	int saved_errno;
	const char * infilename;
	const char * outfilename = nullptr;
	FILE * infile;

	if (argv[0] != nullptr)
		warnp_setprogname(argv[0]);
	if (argc < 2)
		usage();

	// The command word, then the defaults that go with it.
	if (strcmp(argv[1], "enc") == 0) {
		params.maxmemfrac = 0.125;
		params.maxtime = 5.0;
	} else if (strcmp(argv[1], "dec") == 0) {
		dec = 1;
		params.maxmemfrac = 0.5;
		params.maxtime = 300.0;
	} else if (strcmp(argv[1], "info") == 0) {
		info = 1;
		params.maxmemfrac = 0.5;
		params.maxtime = 300.0;
	} else if (strcmp(argv[1], "--version") == 0) {
		print_version();
	} else {
		warnp_plain("First argument must be 'enc', 'dec', or 'info'.");
		usage();
	}

	// The command word takes the place of the program name for the parser.
	argc--;
	argv++;

	while ((ch = libhollin_getopt(argc, argv)) != nullptr)
		handle_option(ch, &params, &force_resources, &verbose,
		    &passphrase_entry, &passphrase_arg);

	// One input and at most one output remain.
	argc -= libhollin_optind;
	argv += libhollin_optind;
	if (argc < 1 || argc > 2)
		usage();

	check_explicit_params(&params);
	if (dec)
		check_no_dec_params(&params);

	infilename = (strcmp(argv[0], "-") == 0) ? nullptr : argv[0];
	if (argc > 1)
		outfilename = argv[1];

	// Only a method named on the command line can clash with the input.
	if (passphrase_entry == PASSPHRASE_UNSET)
		passphrase_entry = PASSPHRASE_TTY_STDIN;

	if (infilename != nullptr) {
		if ((infile = fopen(infilename, "rb")) == nullptr) {
			warnp_errno("Cannot open input file: %s", infilename);
			exit(1);
		}
	} else {
		infile = stdin;
		if (passphrase_entry == PASSPHRASE_STDIN_ONCE) {
			warnp_plain("Cannot read both passphrase and input "
			    "file from standard input");
			exit(1);
		}
	}

	if (info) {
		// No passphrase and no output, whatever the options say.
		rc = morvexdec_file_printparams(infile);
		saved_errno = errno;
		close_input(infile);
		errno = saved_errno;
		return (report_result(rc, infilename, outfilename));
	}

	// Opening the output would truncate the input before it is read.
	if (outfilename != nullptr && same_regular_file(infile, outfilename)) {
		warnp_plain("Input and output are the same file: %s",
		    outfilename);
		close_input(infile);
		exit(1);
	}

	if (read_passphrase(passphrase_entry, passphrase_arg, dec, &passwd)) {
		close_input(infile);
		exit(1);
	}
	passwdlen = strlen(passwd);

	rc = run_command(dec, infile, outfilename, passwd, passwdlen, &params,
	    verbose, force_resources, &outfile, &saved_errno);

	// Release everything; a failed close of the output loses data.
	free_passphrase(passwd);
	close_input(infile);
	if (close_output(outfile) && rc == RESULT_OK) {
		rc = RESULT_ERR_WRITE;
		saved_errno = errno;
	}

	errno = saved_errno;
	return (report_result(rc, infilename, outfilename));
}
