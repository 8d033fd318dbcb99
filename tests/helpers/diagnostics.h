#ifndef TESTS_HELPERS_DIAGNOSTICS_H
#define TESTS_HELPERS_DIAGNOSTICS_H

#include <cstring>
#include <string>

// The lines the morvex binary writes to standard error, for byte-for-byte
// comparison in end-to-end tests.

// msg(text): the line "morvex: text\n".
inline std::string
msg(const std::string & text)
{

	return ("morvex: " + text + "\n");
}

// msg_errno(text, e): the line "morvex: text: <strerror(e)>\n".
inline std::string
msg_errno(const std::string & text, int e)
{

	return (msg(text + ": " + strerror(e)));
}

#endif
