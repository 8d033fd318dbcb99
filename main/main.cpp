#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "lib/morvexenc/morvexenc.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/readpass.h"
#include "libhollin/util/readpass_file.h"
#include "libhollin/util/warnp.h"
#include "main/cmdline.h"

namespace {

constexpr const char * version = "1.3.1";

// Prints the version on standard output; a failed write is not a success.
// Returns the exit status.
int
print_version(void)
{

	if (printf("morvex %s\n", version) < 0 || fflush(stdout) != 0) {
		warnp_errno("Error writing file: %s", "standard output");
		return (1);
	}
	return (0);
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
	const char * what = morvexenc_strerror(rc);

	switch (rc) {
	case RESULT_OK:
		return (0);
	case RESULT_ERR_MEMLIMIT:
	case RESULT_ERR_CLOCK:
	case RESULT_ERR_KDF:
	case RESULT_ERR_SALT:
	case RESULT_ERR_CIPHER:
	case RESULT_ERR_NOMEM:
		warnp_errno("%s", what);
		break;
	case RESULT_ERR_INVALID:
	case RESULT_ERR_VERSION:
	case RESULT_ERR_TOOBIG:
	case RESULT_ERR_TOOSLOW:
	case RESULT_ERR_PASSPHRASE:
	case RESULT_ERR_PARAMS:
		warnp_plain("%s", what);
		break;
	case RESULT_ERR_WRITE:
		warnp_errno("%s: %s", what, (outfilename != nullptr) ?
		    outfilename : "standard output");
		break;
	case RESULT_ERR_READ:
		warnp_errno("%s: %s", what, (infilename != nullptr) ?
		    infilename : "standard input");
		break;
	}
	return (1);
}

}

int
main(int argc, char * argv[])
{
	struct cmdline cl;
	FILE * outfile = stdout;
	char * passwd;
	size_t passwdlen;
	int rc;
	int saved_errno;
	FILE * infile;

	if ((rc = cmdline_parse(argc, argv, &cl)) != 0)
		return (rc);
	if (cl.version)
		return (print_version());

	if (cl.infilename != nullptr) {
		if ((infile = fopen(cl.infilename, "rb")) == nullptr) {
			warnp_errno("Cannot open input file: %s",
			    cl.infilename);
			exit(1);
		}
	} else {
		infile = stdin;
		if (cl.passphrase_entry == PASSPHRASE_STDIN_ONCE) {
			warnp_plain("Cannot read both passphrase and input "
			    "file from standard input");
			exit(1);
		}
	}

	if (cl.info) {
		// No passphrase and no output, whatever the options say.
		rc = morvexdec_file_printparams(infile);
		saved_errno = errno;
		close_input(infile);
		errno = saved_errno;
		return (report_result(rc, cl.infilename, cl.outfilename));
	}

	// Opening the output would truncate the input before it is read.
	if (cl.outfilename != nullptr &&
	    same_regular_file(infile, cl.outfilename)) {
		warnp_plain("Input and output are the same file: %s",
		    cl.outfilename);
		close_input(infile);
		exit(1);
	}

	if (read_passphrase(cl.passphrase_entry, cl.passphrase_arg, cl.dec,
	    &passwd)) {
		close_input(infile);
		exit(1);
	}
	passwdlen = strlen(passwd);

	rc = run_command(cl.dec, infile, cl.outfilename, passwd, passwdlen,
	    &cl.params, cl.verbose, cl.force_resources, &outfile, &saved_errno);

	// Release everything; a failed close of the output loses data.
	free_passphrase(passwd);
	close_input(infile);
	if (close_output(outfile) && rc == RESULT_OK) {
		rc = RESULT_ERR_WRITE;
		saved_errno = errno;
	}

	errno = saved_errno;
	return (report_result(rc, cl.infilename, cl.outfilename));
}
