/*
 * Reads test vectors from text: a "# " header line, then records of "name = value" fields, with
 * blank lines between records. vector_file_load passes a file's text to vector_file_parse, which
 * checks each value's form but stores it as raw text. Conversion waits until a test calls bytes()
 * or number(), which also note the name in taken. vector_file_unused compares taken with fields,
 * so it is meaningful only after the lookups are done.
 */
#include "tests/helpers/vectors.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace {

int
hexval(char c)
{

	if (c >= '0' && c <= '9')
		return (c - '0');
	if (c >= 'a' && c <= 'f')
		return (c - 'a' + 10);
	if (c >= 'A' && c <= 'F')
		return (c - 'A' + 10);
	return (-1);
}

bool
is_name(const std::string & s)
{

	if (s.empty())
		return (false);
	for (char c : s)
		if (!(isalnum(static_cast<unsigned char>(c)) || c == '_'))
			return (false);
	return (true);
}

// A quoted string or hex; the raw text was checked at load time.
bool
value_bytes(const std::string & v, std::vector<uint8_t> * out)
{

	if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
		out->assign(v.begin() + 1, v.end() - 1);
		return (true);
	}
	return (hex_decode(v, out));
}

bool
value_number(const std::string & v, uint64_t * out)
{
	uint64_t n = 0;

	// Nineteen digits reach at most 9999999999999999999, below 2^64 (about 1.8e19), so n cannot
	// overflow.
	if (v.empty() || v.size() > 19)
		return (false);
	for (char c : v) {
		if (c < '0' || c > '9')
			return (false);
		n = n * 10 + static_cast<uint64_t>(c - '0');
	}
	*out = n;
	return (true);
}

// A value must be usable as bytes or as a number.
bool
value_ok(const std::string & v)
{
	std::vector<uint8_t> b;
	uint64_t n;

	// The first quote after the opening one must be the last character, so a string cannot contain
	// a quote.
	if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
		return (v.find('"', 1) == v.size() - 1);
	// Some values pass both ways: "12" is the byte 0x12 to bytes() but twelve to number(). "123"
	// has an odd length and passes only as a number; an empty value passes only as hex.
	return (hex_decode(v, &b) || value_number(v, &n));
}

}

bool
hex_decode(const std::string & hex, std::vector<uint8_t> * out)
{

	if (hex.size() % 2 != 0)
		return (false);
	out->clear();
	for (size_t i = 0; i < hex.size(); i += 2) {
		int hi = hexval(hex[i]);
		int lo = hexval(hex[i + 1]);

		// A bad digit leaves the bytes decoded so far in out, which is why bytes() clears its
		// result on failure.
		if (hi < 0 || lo < 0)
			return (false);
		out->push_back(static_cast<uint8_t>(hi * 16 + lo));
	}
	return (true);
}

std::string
hex_encode(const uint8_t * p, size_t len)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;

	for (size_t i = 0; i < len; i++) {
		s += digits[p[i] >> 4];
		s += digits[p[i] & 15];
	}
	return (s);
}

std::vector<uint8_t>
vector_record::bytes(const std::string & name)
{
	std::vector<uint8_t> out;
	auto it = fields.find(name);

	if (it == fields.end()) {
		// ADD_FAILURE does not stop the test, so the caller carries on with an empty vector.
		ADD_FAILURE() << "record at line " << line << ": no field "
		    << name;
		return (out);
	}
	taken.insert(name);
	if (!value_bytes(it->second, &out)) {
		ADD_FAILURE() << "record at line " << line << ": field " <<
		    name << " is not hex or a string";
		out.clear();
	}
	return (out);
}

uint64_t
vector_record::number(const std::string & name)
{
	uint64_t n = 0;
	auto it = fields.find(name);

	if (it == fields.end()) {
		ADD_FAILURE() << "record at line " << line << ": no field "
		    << name;
		return (0);
	}
	taken.insert(name);
	if (!value_number(it->second, &n)) {
		ADD_FAILURE() << "record at line " << line << ": field " <<
		    name << " is not a decimal number";
		return (0);
	}
	return (n);
}

bool
vector_record::has(const std::string & name) const
{

	return (fields.count(name) != 0);
}

bool
vector_file_parse(const std::string & text, vector_file * vf,
    std::string * err)
{
	std::istringstream in(text);
	std::string l;
	size_t lineno = 0;
	bool inrec = false;

	// Clearing drops the contents of a reused vf; after an error it may still hold records read
	// before the bad line.
	vf->header.clear();
	vf->records.clear();
	if (!std::getline(in, l) || l.size() < 3 || l.compare(0, 2, "# ")) {
		*err = "line 1: missing \"# source\" header";
		return (false);
	}
	vf->header = l.substr(2);
	lineno = 1;

	while (std::getline(in, l)) {
		lineno++;
		if (l.empty()) {
			// The next record is created only when a field arrives, so repeated blank lines add no
			// empty records.
			inrec = false;
			continue;
		}
		if (l[0] == '#')
			continue;

		// "name = value", or "name =" for an empty value.
		if (l.size() >= 2 && l.compare(l.size() - 2, 2, " =") == 0)
			l += " ";
		// The first " = " splits the line, so a quoted value may contain another one.
		size_t eq = l.find(" = ");
		std::string name = l.substr(0, eq);
		std::string value = (eq == std::string::npos) ? "" :
		    l.substr(eq + 3);
		if (eq == std::string::npos || !is_name(name) ||
		    !value_ok(value)) {
			*err = "line " + std::to_string(lineno) +
			    ": malformed: " + l;
			return (false);
		}
		if (!inrec) {
			vf->records.push_back(vector_record{lineno, {}, {}});
			inrec = true;
		}
		// emplace refuses a name already in this record; other records may reuse it.
		if (!vf->records.back().fields.emplace(name, value).second) {
			*err = "line " + std::to_string(lineno) +
			    ": field named twice: " + name;
			return (false);
		}
	}
	if (vf->records.empty()) {
		*err = "no records";
		return (false);
	}
	return (true);
}

bool
vector_file_load(const std::string & name, vector_file * vf,
    std::string * err)
{
	std::string path = std::string(MORVEX_VECTORS_DIR) + "/" + name;
	std::ifstream f(path);
	std::stringstream ss;

	if (!f) {
		*err = "cannot open " + path;
		return (false);
	}
	ss << f.rdbuf();
	if (!vector_file_parse(ss.str(), vf, err)) {
		*err = path + ": " + *err;
		return (false);
	}
	return (true);
}

std::string
vector_file_unused(const vector_file & vf)
{
	std::string s;

	for (const auto & r : vf.records)
		for (const auto & [name, value] : r.fields)
			if (r.taken.count(name) == 0)
				s += "line " + std::to_string(r.line) + ": " +
				    name + "\n";
	return (s);
}
