#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "include/morvex/morvexenc.h"
#include "libhollin/util/shown_name.h"
#include "libhollin/util/warnp.h"
#include "main/cmdline.h"
#include "main/output.h"
#include "main/passphrase.h"
#include "main/progress.h"

namespace {

// Prints the version, the library's release as the build configured it, on
// standard output; a failed write is not a success.  Returns the exit
// status.
int
print_version(void)
{

	if (printf("morvex %d.%d.%d\n", MORVEXENC_VERSION_MAJOR,
	    MORVEXENC_VERSION_MINOR, MORVEXENC_VERSION_PATCH) < 0 ||
	    fflush(stdout) != 0) {
		warnp_errno("Error writing file: %s", "standard output");
		return (1);
	}
	return (0);
}

// Whether out describes a regular file that is the very file the stream
// infile reads (also through a link, "-" or /dev/stdin).  An input that
// cannot be examined counts as a different file.
int
reads_regular_file(FILE * infile, const struct stat * out)
{
	struct stat in;
	int fd;

	if ((fd = fileno(infile)) == -1 || fstat(fd, &in) != 0) {
		errno = 0;
		return (0);
	}
	return (S_ISREG(out->st_mode) && in.st_dev == out->st_dev &&
	    in.st_ino == out->st_ino);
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

// A write beyond the file size limit (ulimit -f) is a write error like any
// other, reported with its EFBIG; its signal would end the process with no
// word, or not, depending on which thread made the write.  A caller's
// handler stays.
void
file_size_limit_is_an_error(void)
{
	struct sigaction sa;

	if (sigaction(SIGXFSZ, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL)
		(void)signal(SIGXFSZ, SIG_IGN);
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

// One run of a command and everything it holds.  run_command releases all
// of it in one place (finish), whichever step failed.
struct run {
	struct cmdline * cl;
	FILE * infile;		// null until opened
	struct morvexenc_file_cookie * enc;	// enc: header and key
	struct morvexdec_file_cookie * dec;	// dec: header and key
	struct output out;	// valid if opened
	int opened;
	struct progress progress;	// the line on a terminal, if any
};

// How a step ended: a result code, or -1 after a report of its own, and
// errno as the failing call left it.
struct outcome {
	int rc;
	int err;
};

// The outcome of a step that has already reported its failure.
constexpr struct outcome reported = {-1, 0};

// Opens the input of r (standard input if none is named).  Returns 0, or
// -1 after a report.
int
open_input(struct run * r)
{
	const struct cmdline * cl = r->cl;
	struct shown_name_buf shown;

	if (cl->infilename == nullptr) {
		if (cl->passphrase_entry == PASSPHRASE_STDIN_ONCE) {
			warnp_plain("Cannot read both passphrase and input "
			    "file from standard input");
			return (-1);
		}
		r->infile = stdin;
		return (0);
	}
	if ((r->infile = fopen(cl->infilename, "rb")) == nullptr) {
		warnp_errno("Cannot open input file: %s",
		    name_shown(cl->infilename, &shown));
		return (-1);
	}
	return (0);
}

// Opens the output of r.  Returns 0, or -1 after a report.
int
open_output(struct run * r)
{
	struct shown_name_buf shown;

	if (output_open(r->cl->outfilename, &r->out) != 0) {
		warnp_errno("Cannot open output file: %s",
		    name_shown(r->cl->outfilename, &shown));
		return (-1);
	}
	r->opened = 1;
	return (0);
}

// Starts the progress line of r on a terminal's standard error for the
// key's derivation; none while -v prints the parameters in its midst.
void
show_deriving(struct run * r)
{

	if (!r->cl->verbose)
		progress_start(&r->progress, STDERR_FILENO,
		    PROGRESS_SIZE_UNKNOWN, PROGRESS_DERIVING);
}

// Derives the key of the command from the passphrase; a passphrase_user.
// enc opens its output first, so that an output it may not write is
// refused before the derivation; that failure returns -1.
int
derive_key(const uint8_t * passwd, size_t passwdlen, void * ctx)
{
	struct run * r = static_cast<struct run *>(ctx);
	struct cmdline * cl = r->cl;
	int rc;

	if (!cl->dec && open_output(r))
		return (-1);
	show_deriving(r);
	if (cl->dec)
		rc = morvexdec_file_prep(r->infile, passwd, passwdlen,
		    &cl->params, cl->verbose, cl->force_resources, &r->dec);
	else
		rc = morvexenc_file_prep(passwd, passwdlen, &cl->params,
		    cl->verbose, cl->force_resources, &r->enc);
	progress_finish(&r->progress);
	return (rc);
}

// Releases the keys of r.
void
free_keys(struct run * r)
{

	morvexenc_file_cookie_free(r->enc);
	morvexdec_file_cookie_free(r->dec);
	r->enc = nullptr;
	r->dec = nullptr;
}

// Releases whatever r still holds: an output still open is abandoned.
void
finish(struct run * r)
{

	if (r->opened)
		output_close(&r->out, OUTPUT_ABANDON);
	r->opened = 0;
	free_keys(r);
	passphrase_stdin_wipe();
	if (r->infile != nullptr && r->infile != stdin)
		fclose(r->infile);
	r->infile = nullptr;
}

// info: prints the parameters of the container on the input.  No
// passphrase and no output, whatever the options say.
struct outcome
show_info(struct run * r)
{
	struct outcome o;

	o.rc = morvexdec_file_printparams(r->infile);
	o.err = errno;
	// The display is all that info gives: losing it is a failure.
	if (o.rc == MORVEXENC_RESULT_OK &&
	    (fflush(stderr) != 0 || ferror(stderr))) {
		warnp_errno("Error writing file: %s", "standard error");
		return (reported);
	}
	return (o);
}

// Opening the output would truncate the input before it is read, and
// appending the input to itself would never end.  Returns 0, or -1 after a
// report.
int
refuse_input_as_output(struct run * r)
{
	const char * outfilename = r->cl->outfilename;
	struct shown_name_buf shown;
	struct stat out;
	int examined;

	// An output that cannot be examined counts as a different file.
	if (outfilename != nullptr)
		examined = (stat(outfilename, &out) == 0);
	else
		examined = (fstat(STDOUT_FILENO, &out) == 0);
	if (!examined)
		errno = 0;
	if (examined && reads_regular_file(r->infile, &out)) {
		warnp_plain("Input and output are the same file: %s",
		    (outfilename != nullptr) ? name_shown(outfilename, &shown) :
		    "standard output");
		return (-1);
	}
	return (0);
}

// The trailer that ends a container after its body (dec has read the
// header by now).
constexpr int64_t TRAILER_BYTES = 32;

// Starts the progress line of r on a terminal's standard error for the
// body, counted against the body's bytes still to read.  None when the
// output outfd is a terminal, whose bytes the line would break into.
void
show_body(struct run * r, int outfd)
{
	int saved = errno;
	int outtty = isatty(outfd);

	errno = saved;
	if (!outtty)
		progress_start(&r->progress, STDERR_FILENO,
		    progress_input_size(r->infile,
		    r->cl->dec ? TRAILER_BYTES : 0),
		    r->cl->dec ? PROGRESS_DECRYPTING : PROGRESS_ENCRYPTING);
}

// enc or dec: derives the key, opens the output and writes it.  The
// passphrase is gone once the key is derived; for dec the output is opened
// only once the header and passphrase are verified.
struct outcome
enc_or_dec(struct run * r)
{
	const struct cmdline * cl = r->cl;
	struct morvexenc_sink sink;
	struct outcome o;
	int end;

	if (refuse_input_as_output(r))
		return (reported);
	o.rc = passphrase_use(cl->passphrase_entry, cl->passphrase_arg,
	    !cl->dec, cl->infilename == nullptr, derive_key, r);
	o.err = errno;
	if (o.rc != MORVEXENC_RESULT_OK)
		return (o);
	if (cl->dec && open_output(r))
		return (reported);

	// The library writes the output's descriptor, tells the progress line
	// how far the body has come, and commits the output once the body is
	// whole (and, for dec, authentic).
	if (output_begin(&r->out, &sink) != 0)
		return {MORVEXENC_RESULT_ERR_WRITE, errno};
	sink.progress = progress_bytes;
	sink.progress_arg = &r->progress;
	show_body(r, sink.fd);
	if (cl->dec)
		o.rc = morvexdec_file_copy_sink(r->dec, &sink);
	else
		o.rc = morvexenc_file_copy_sink(r->enc, r->infile, &sink);
	o.err = errno;
	progress_finish(&r->progress);
	free_keys(r);

	// No plaintext that failed its check stays under a name: a failed dec
	// retracts what it wrote, and standard output, devices and FIFOs have
	// streamed it already.  A failed enc leaves the output as it was.
	if (o.rc == MORVEXENC_RESULT_OK)
		end = OUTPUT_KEEP;
	else
		end = cl->dec ? OUTPUT_RETRACT : OUTPUT_ABANDON;
	r->opened = 0;
	if (output_close(&r->out, end) && o.rc == MORVEXENC_RESULT_OK)
		o = {MORVEXENC_RESULT_ERR_WRITE, errno};
	return (o);
}

// Reports the outcome o of a command, naming infilename or outfilename
// (standard input or output if null) for read and write failures, with the
// error text of o.err where the failure has one.  Returns the exit status:
// 0 for MORVEXENC_RESULT_OK, else 1.
int
report_result(struct outcome o, const char * infilename,
    const char * outfilename)
{
	const char * what = morvexenc_strerror(o.rc);
	struct shown_name_buf shown;

	errno = o.err;
	switch (o.rc) {
	case MORVEXENC_RESULT_OK:
		return (0);
	case MORVEXENC_RESULT_ERR_MEMLIMIT:
	case MORVEXENC_RESULT_ERR_CLOCK:
	case MORVEXENC_RESULT_ERR_KDF:
	case MORVEXENC_RESULT_ERR_SALT:
	case MORVEXENC_RESULT_ERR_CIPHER:
	case MORVEXENC_RESULT_ERR_NOMEM:
		warnp_errno("%s", what);
		break;
	case MORVEXENC_RESULT_ERR_INVALID:
	case MORVEXENC_RESULT_ERR_VERSION:
	case MORVEXENC_RESULT_ERR_TOOBIG:
	case MORVEXENC_RESULT_ERR_TOOSLOW:
	case MORVEXENC_RESULT_ERR_PASSPHRASE:
	case MORVEXENC_RESULT_ERR_PARAMS:
		warnp_plain("%s", what);
		break;
	case MORVEXENC_RESULT_ERR_WRITE:
		warnp_errno("%s: %s", what, (outfilename != nullptr) ?
		    name_shown(outfilename, &shown) : "standard output");
		break;
	case MORVEXENC_RESULT_ERR_READ:
		warnp_errno("%s: %s", what, (infilename != nullptr) ?
		    name_shown(infilename, &shown) : "standard input");
		break;
	}
	return (1);
}

// Runs the command of cl and returns the exit status.
int
run_command(struct cmdline * cl)
{
	struct run r = {cl, nullptr, nullptr, nullptr, {}, 0, {}};
	struct outcome o = reported;

	if (open_input(&r) == 0)
		o = cl->info ? show_info(&r) : enc_or_dec(&r);
	finish(&r);
	if (o.rc == -1)
		return (1);
	return (report_result(o, cl->infilename, cl->outfilename));
}

}

int
main(int argc, char * argv[])
{
	struct cmdline cl;
	int rc;

	no_core_dumps();
	reserve_standard_descriptors();
	file_size_limit_is_an_error();

	if ((rc = cmdline_parse(argc, argv, &cl)) != 0)
		return (rc);
	if (cl.version)
		return (print_version());
	return (run_command(&cl));
}
