#ifndef MAIN_CMDLINE_H
#define MAIN_CMDLINE_H

#include "include/morvex/morvexenc.h"

// Reading and checking the command line: the command word, its options and
// its operands.  Nothing here opens a file or reads a passphrase.

// Where the passphrase comes from.
enum passphrase_entry {
	PASSPHRASE_UNSET = 0,		// not chosen on the command line
	PASSPHRASE_TTY_STDIN = 1,	// terminal, else standard input
	PASSPHRASE_STDIN_ONCE = 2,	// standard input, once
	PASSPHRASE_TTY_ONCE = 3,	// terminal only, once
	PASSPHRASE_ENV = 4,		// an environment variable
	PASSPHRASE_FILE = 5		// the one line of a file
};

// A checked command line.  The strings point into the argument vector that
// was parsed.
struct cmdline {
	struct morvexenc_params params;	// limits, explicit cost parameters
	int dec;			// the command is dec
	int info;			// the command is info
	int force_resources;		// -f: skip memory and time tests
	int verbose;			// -v: display the parameters
	enum passphrase_entry passphrase_entry;
	const char * passphrase_arg;	// variable name or path, if any
	const char * infilename;	// null: standard input
	const char * outfilename;	// null: standard output
	int version;			// --version: no other field is set
};

// cmdline_parse(argc, argv, out): reads the command line argv of argc
// elements (argv[0] the program name, which also becomes the name in
// diagnostics) into *out.  Returns 0 if the run is to go on: either
// out->version is set and the version is to be printed, or the command,
// its options and one or two operands passed every check and
// out->passphrase_entry is no longer PASSPHRASE_UNSET.  Otherwise returns
// the exit status 1 after printing one diagnostic, the usage text, or both,
// on standard error.  Never exits.  May be called again in the same
// process: it resets the option parser on entry.
int cmdline_parse(int argc, char * argv[], struct cmdline * out);

// parse_passphrase_arg(arg, passphrase_entry_p, passphrase_arg_p): reads the
// "method:arg" argument arg of --passphrase; stores the method in
// *passphrase_entry_p and the text after the first ':' in *passphrase_arg_p
// and returns 0, or returns -1 after a report.
int parse_passphrase_arg(const char * arg,
    enum passphrase_entry * passphrase_entry_p,
    const char ** passphrase_arg_p);

#endif
