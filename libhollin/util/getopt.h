#ifndef LIBHOLLIN_UTIL_GETOPT_H
#define LIBHOLLIN_UTIL_GETOPT_H

#include <cassert>
#include <csetjmp>
#include <cstddef>

// Command-line option parser whose options are declared once, as the case
// labels of one switch statement.  The caller's loop passes each option
// string to a function that holds the switch:
//
//	while ((ch = libhollin_getopt(argc, argv)) != nullptr)
//		handle_option(ch, &state);
//
//	void
//	handle_option(const char * ch, struct state * st)
//	{
//		OPTION_SWITCH(ch) {
//		OPTION_FLAG("-v"):
//			st->verbose = 1;
//			break;
//		OPTION_VALUE("--size"):
//			st->size_arg = libhollin_optarg;
//			break;
//		OPTION_MISSING_VALUE:
//			... ch names the option that lacks its argument
//			break;
//		OPTION_DEFAULT:
//			... ch is an option that was not declared
//			break;
//		}
//	}
//
// The first call after a reset returns the dummy string GETOPT_DUMMY; the
// switch then walks all its case labels once, registering each option with
// the library (every case jumps back to the switch head with siglongjmp),
// and only the later calls parse.  Rules for the caller:
//  - each construct stands on a source line of its own (its line number is
//    its identity), and OPTION_DEFAULT is the last one of the switch;
//  - at most one OPTION_SWITCH per block, since it declares locals;
//  - nothing with a non-trivial destructor may be alive between the switch
//    head and a case label: siglongjmp skips destructors.  Declare no object
//    at the switch's own scope; a case body that needs one opens a block of
//    its own;
//  - the registration pass changes no caller object, but the compiler
//    cannot see that the jumps end with the first pass and warns about
//    every local assigned after the head (-Wclobbered).  Holding the switch
//    in a function of its own, with ch as a parameter, leaves no such
//    local (compilers do not inline a function that calls sigsetjmp).
// Short options may be grouped (-vf); an option's argument is the rest of a
// group (-t2), the text after "=" on a long option (--size=16), or the next
// argument.  The first argument that is not an option, or "-" alone, ends
// the options; "--" ends them and is consumed.  Long options match only
// when written in full.

// The argument of the option just returned, or null.
extern const char * libhollin_optarg;

// The index in argv of the next element to examine; after the last option
// it is the index of the first operand (or argc).
extern int libhollin_optind;

// Non-zero lets the library print its own diagnostics (unknown option,
// missing argument, argument given to a long flag) on standard error; they
// are never printed when the caller declares OPTION_MISSING_VALUE.
extern int libhollin_opterr;

// Non-zero makes the next libhollin_getopt call reset the parser for a new
// argument vector; set at program start.
extern int libhollin_optreset;

// The dummy option string returned while the caller is to register.
extern const char * getopt_dummy;
#define GETOPT_DUMMY getopt_dummy

// Set to 1 by the switch once its registration pass is over.
extern int getopt_initialized;

// libhollin_getopt(argc, argv): returns the next option string, null at the
// end of the options, or getopt_dummy when the caller is to register.  The
// string returned is the declared one for a declared option, or the option
// as written for an undeclared one; it stays valid until the next call.
// argv is not reordered.
const char * libhollin_getopt(int argc, char * const argv[]);

// getopt_lookup(os): returns the index of the case that the option last
// returned by libhollin_getopt dispatches to; os must be that string, and
// the registration pass must be over.  Used by OPTION_SWITCH.
size_t getopt_lookup(const char * os);

// getopt_register_opt(os, ln, hasarg): declares option os ("-" and one
// character other than "-", or "--" and a name) at index ln, taking an
// argument if hasarg is non-zero.  os is kept by pointer.  Aborts with a
// message if os is malformed or already declared.  Used by the case macros.
void getopt_register_opt(const char * os, size_t ln, int hasarg);

// getopt_register_missing(ln): declares the missing-argument case at index
// ln.  Used by OPTION_MISSING_VALUE.
void getopt_register_missing(size_t ln);

// getopt_setrange(maxopts): makes the option table maxopts empty slots.
// Aborts with a message if it cannot be allocated.  Used by OPTION_DEFAULT.
void getopt_setrange(size_t maxopts);

// The walk's next line number: *ln, which is then incremented.
static inline size_t
getopt_next_(volatile size_t * ln)
{
	size_t v = *ln;

	*ln = v + 1;
	return (v);
}

// The switch head.  The locals are volatile so that their values survive
// the jumps back to the sigsetjmp below; during registration the dispatch
// value walks the source lines from the head's own.
#define OPTION_SWITCH(ch)						\
	volatile size_t getopt_ln_min = __LINE__;			\
	volatile size_t getopt_ln = getopt_ln_min - 1;			\
	volatile int getopt_default_missing = 0;			\
	sigjmp_buf getopt_initloop;					\
	if (getopt_initialized == 0)					\
		(void)sigsetjmp(getopt_initloop, 0);			\
	switch (getopt_initialized ?					\
	    getopt_lookup(ch) + getopt_ln_min : getopt_next_(&getopt_ln))

#define GETOPT_CAT_(a, b) a##b
#define GETOPT_SKIP_(ln) GETOPT_CAT_(getopt_skip_, ln)

// An option case: registers while walking, goes straight to the body while
// parsing.  The caller ends the construct with ':' as with a case label.
#define GETOPT_OPTCASE_(os, hasarg, ln)					\
	case ln:							\
		if (getopt_initialized) {				\
			assert((hasarg) == 0 ||				\
			    libhollin_optarg != nullptr);		\
			goto GETOPT_SKIP_(ln);				\
		}							\
		getopt_register_opt(os, ln - getopt_ln_min, hasarg);	\
		siglongjmp(getopt_initloop, 1);				\
	GETOPT_SKIP_(ln)

// OPTION_FLAG(os): the case of option os, which takes no argument.
#define OPTION_FLAG(os) GETOPT_OPTCASE_(os, 0, __LINE__)

// OPTION_VALUE(os): the case of option os, which takes an argument; in its
// body libhollin_optarg is the argument (never null).
#define OPTION_VALUE(os) GETOPT_OPTCASE_(os, 1, __LINE__)

#define GETOPT_MISSING_(ln)						\
	case ln:							\
		if (getopt_initialized)					\
			goto GETOPT_SKIP_(ln);				\
		getopt_register_missing(ln - getopt_ln_min);		\
		siglongjmp(getopt_initloop, 1);				\
	GETOPT_SKIP_(ln)

// OPTION_MISSING_VALUE: the case taken for an option that needs an argument
// and has none; ch is the declared option and libhollin_optarg is null.
#define OPTION_MISSING_VALUE GETOPT_MISSING_(__LINE__)

// The default construct sizes the table on the first unmatched line of the
// walk, and its own line (the last one walked) ends the pass.  While parsing
// an undeclared option dispatches to the line after it, which only the
// default label catches.
#define GETOPT_DEFAULT_(ln)						\
	case ln:							\
		if (getopt_initialized)					\
			goto GETOPT_SKIP_(ln);				\
		getopt_initialized = 1;					\
		break;							\
	default:							\
		if (getopt_initialized)					\
			goto GETOPT_SKIP_(ln);				\
		if (getopt_default_missing == 0) {			\
			getopt_setrange(ln - getopt_ln_min);		\
			getopt_default_missing = 1;			\
		}							\
		siglongjmp(getopt_initloop, 1);				\
	GETOPT_SKIP_(ln)

// OPTION_DEFAULT: the case of an option that was not declared (ch is the
// option as written), or of a long flag given "=value" (ch is the declared
// option).  Exactly one per switch, as its last construct.
#define OPTION_DEFAULT GETOPT_DEFAULT_(__LINE__)

#endif
