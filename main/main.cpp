#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "lib/morvexenc/morvexenc.h"
#include "libhollin/util/warnp.h"
#include "main/cmdline.h"
#include "main/output.h"
#include "main/passphrase.h"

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

// Whether standard output is a regular file that is the very file the
// stream infile reads: appending a file to itself would never end.
int
stdout_is_input(FILE * infile)
{
	struct stat in, out;
	int fd;

	if ((fd = fileno(infile)) == -1 || fstat(fd, &in) != 0 ||
	    fstat(STDOUT_FILENO, &out) != 0) {
		errno = 0;
		return (0);
	}
	return (S_ISREG(out.st_mode) && in.st_dev == out.st_dev &&
	    in.st_ino == out.st_ino);
}

// A core file would hold the passphrase and the keys.
void
no_core_dumps(void)
{
	struct rlimit rl = {0, 0};

	(void)setrlimit(RLIMIT_CORE, &rl);
#ifdef __linux__
	(void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
	errno = 0;
}

// Keeps each closed standard descriptor taken, so that no file opened later
// gets its number and receives what was meant for it.  The placeholder is
// open in the wrong direction: reading a closed standard input and writing
// a closed standard output still fail.
void
reserve_standard_descriptors(void)
{
	int fd;

	for (int want = 0; want <= 2; want++) {
		if (fcntl(want, F_GETFD) != -1 || errno != EBADF)
			continue;
		fd = open("/dev/null", (want == 0) ? O_WRONLY : O_RDONLY);
		if (fd != -1 && fd != want)
			close(fd);
	}
	errno = 0;
}

// What the key derivation of enc or dec works on, and what it leaves.
struct derive_ctx {
	const struct cmdline * cl;
	struct morvexenc_params * params;
	FILE * infile;
	struct morvexenc_file_cookie * enc;	// enc: header and key
	struct morvexdec_file_cookie * dec;	// dec: header and key
	int saved_errno;	// errno as the derivation left it
	struct output out;	// valid if opened
	int opened;
};

// Opens the output of d.  Returns 0, or -1 after a report.
int
open_output(struct derive_ctx * d)
{

	if (output_open(d->cl->outfilename, &d->out) != 0) {
		warnp_errno("Cannot open output file: %s", d->cl->outfilename);
		return (-1);
	}
	d->opened = 1;
	return (0);
}

// Derives the key of the command from the passphrase; a passphrase_user.
// enc opens its output first, so that an output it may not write is
// refused before the derivation; that failure returns -1.
int
derive_key(const uint8_t * passwd, size_t passwdlen, void * ctx)
{
	struct derive_ctx * d = static_cast<struct derive_ctx *>(ctx);
	int rc;

	if (d->cl->dec) {
		rc = morvexdec_file_prep(d->infile, passwd, passwdlen,
		    d->params, d->cl->verbose, d->cl->force_resources, &d->dec);
	} else {
		if (open_output(d))
			return (-1);
		rc = morvexenc_file_prep(passwd, passwdlen, d->params,
		    d->cl->verbose, d->cl->force_resources, &d->enc);
	}
	d->saved_errno = errno;
	return (rc);
}

// Releases the keys of d.
void
free_keys(struct derive_ctx * d)
{

	morvexenc_file_cookie_free(d->enc);
	morvexdec_file_cookie_free(d->dec);
	d->enc = nullptr;
	d->dec = nullptr;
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
	struct derive_ctx d;
	int rc;
	int keep;
	int saved_errno;
	FILE * infile;

	no_core_dumps();
	reserve_standard_descriptors();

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
		// The display is all that info gives: losing it is a failure.
		if (rc == RESULT_OK && (fflush(stderr) != 0 || ferror(stderr))) {
			warnp_errno("Error writing file: %s", "standard error");
			return (1);
		}
		errno = saved_errno;
		return (report_result(rc, cl.infilename, cl.outfilename));
	}

	// Opening the output would truncate the input before it is read, and
	// appending the input to itself would never end.
	if ((cl.outfilename != nullptr &&
	    same_regular_file(infile, cl.outfilename)) ||
	    (cl.outfilename == nullptr && stdout_is_input(infile))) {
		warnp_plain("Input and output are the same file: %s",
		    (cl.outfilename != nullptr) ? cl.outfilename :
		    "standard output");
		close_input(infile);
		exit(1);
	}

	// The passphrase is gone once the key is derived; for dec the output
	// is opened only once the header and passphrase are verified.
	d = {&cl, &cl.params, infile, nullptr, nullptr, 0, {}, 0};
	rc = passphrase_use(cl.passphrase_entry, cl.passphrase_arg, !cl.dec,
	    cl.infilename == nullptr, derive_key, &d);
	if (rc == -1 || (rc == RESULT_OK && cl.dec && open_output(&d))) {
		// Reported: no passphrase, or an output that cannot be opened.
		free_keys(&d);
		passphrase_stdin_wipe();
		close_input(infile);
		exit(1);
	}
	if (rc != RESULT_OK) {
		saved_errno = d.saved_errno;
		if (d.opened)
			output_close(&d.out, 0);
		goto done;
	}

	if (cl.dec)
		rc = morvexdec_file_copy(d.dec, d.out.f);
	else
		rc = morvexenc_file_copy(d.enc, infile, d.out.f);
	saved_errno = errno;
	free_keys(&d);

	// A dec whose trailer does not match still leaves what it decrypted;
	// every other failure leaves the output as it was.
	keep = (rc == RESULT_OK) || (cl.dec && rc == RESULT_ERR_INVALID);
	if (output_close(&d.out, keep) && rc == RESULT_OK) {
		rc = RESULT_ERR_WRITE;
		saved_errno = errno;
	}

done:
	free_keys(&d);
	passphrase_stdin_wipe();
	close_input(infile);
	errno = saved_errno;
	return (report_result(rc, cl.infilename, cl.outfilename));
}
