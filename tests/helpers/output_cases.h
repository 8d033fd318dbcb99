#ifndef TESTS_HELPERS_OUTPUT_CASES_H
#define TESTS_HELPERS_OUTPUT_CASES_H

#include <string>
#include <vector>

// The matrix of commands that write to standard output, shared by the
// end-to-end tests of outputs that lose what is written to them.

// A plaintext of the matrix: "small" is lost only when the buffered bytes
// are flushed at the end, "big" while the body is written.
struct output_plain {
	std::string name;	// its file name; its container is name + ".ct"
	std::string bytes;
};
std::vector<output_plain> output_plains(void);

// A command of the matrix: enc of the plaintext or dec of its container,
// named on the command line or fed on standard input from the file
// stdin_name (empty: nothing is fed), output to standard output.
struct stdout_case {
	std::vector<std::string> args;
	std::string stdin_name;
};

// stdout_cases(name, pw): the four commands for the plaintext file name,
// each with the passphrase arguments pw (enc with the small test cost).
std::vector<stdout_case> stdout_cases(const std::string & name,
    const std::vector<std::string> & pw);

#endif
