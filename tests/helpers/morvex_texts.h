#ifndef TESTS_HELPERS_MORVEX_TEXTS_H
#define TESTS_HELPERS_MORVEX_TEXTS_H

#include <string>
#include <vector>

// Fixed texts and arguments of the morvex command that the end-to-end tests
// and the fuzz targets share.

// The usage text, as printed after a diagnostic that calls for it.
inline const std::string USAGE_TEXT =
    "usage: morvex {enc | dec | info} [-f] [--logN value] [-M maxmem]\n"
    "              [-m maxmemfrac] [-P] [-p value] [-r value] [-t maxtime]"
    " [-v]\n"
    "              [--passphrase method:arg] infile [outfile]\n"
    "       morvex --version\n";

// Explicit cost parameters small enough to keep every derivation to
// milliseconds, even under a memory checker: 2^10 blocks, r 1, p 1.
inline const std::vector<std::string> COST = {"--logN", "10", "-r", "1",
    "-p", "1"};

#endif
