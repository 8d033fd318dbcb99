#ifndef TESTS_HELPERS_VECTORS_H
#define TESTS_HELPERS_VECTORS_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// Known-answer files under tests/vectors/.  Format:
//
//   line 1: "# " and the name of the standard (and section) the values
//           come from; required.
//   then records separated by one or more blank lines; each record is one
//   or more lines "name = value".  Lines starting with '#' are comments.
//   A value is hex digits (an even number of them, possibly none), or a
//   string in double quotes (its bytes, no escapes), or, where the test
//   asks for a number, a decimal integer.
//
// Loading fails on anything else (a line without " = ", bad hex, a field
// named twice in a record).  Every field must be taken by the test:
// vector_file_unused() lists those that were not, so a misspelt or
// forgotten field fails the test instead of being skipped silently.

struct vector_record {
	size_t line;				// line of its first field
	std::map<std::string, std::string> fields;	// raw values
	std::set<std::string> taken;

	// bytes(name): the field as bytes; a missing or non-byte field is a
	// test failure (reported, and an empty vector returned).
	std::vector<uint8_t> bytes(const std::string & name);

	// number(name): the field as a decimal number; a missing or
	// malformed field is a test failure (reported, 0 returned).
	uint64_t number(const std::string & name);

	// has(name): whether the record has the field (does not take it).
	bool has(const std::string & name) const;
};

struct vector_file {
	std::string header;			// first line, without "# "
	std::vector<vector_record> records;
};

// vector_file_load(name, vf, err): reads MORVEX_VECTORS_DIR/name into *vf.
// Returns true on success; on failure false with the reason in *err.
bool vector_file_load(const std::string & name, vector_file * vf,
    std::string * err);

// vector_file_parse(text, vf, err): as vector_file_load on the given text.
bool vector_file_parse(const std::string & text, vector_file * vf,
    std::string * err);

// vector_file_unused(vf): "line N: field" for every field not taken, one per
// line; empty if all were taken.
std::string vector_file_unused(const vector_file & vf);

// hex_decode(hex, out): decodes an even-length hex string.  Returns false
// on a bad digit or odd length.
bool hex_decode(const std::string & hex, std::vector<uint8_t> * out);

// hex_encode(p, len): lower-case hex of len bytes.
std::string hex_encode(const uint8_t * p, size_t len);

#endif
