// Prints the parameters of arbitrary bytes taken as a container, as `info`
// does.  Properties: the result depends on magic, version and length alone;
// a failure prints nothing; a success prints the parameter line with the
// header's N, r and p and then the memory line.  The library's standard
// error is captured, so the fuzzer's own reports stay visible.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "lib/morvexenc/morvexenc.h"
#include "libhollin/util/sysendian.h"

namespace {

int
expected_result(const uint8_t * data, size_t size)
{

	if ((size < 7) || (memcmp(data, "morvex", 6) != 0))
		return (RESULT_ERR_INVALID);
	if (data[6] != 0)
		return (RESULT_ERR_VERSION);
	if (size < 96)
		return (RESULT_ERR_INVALID);
	return (RESULT_OK);
}

// Whether the decimal digits halve to exactly 1 in logN steps, that is,
// whether they spell 2^logN.
bool
is_pow2_decimal(std::string digits, int logN)
{

	if (digits.empty() || (digits[0] == '0'))
		return (false);
	for (int i = 0; i < logN; i++) {
		std::string half;
		unsigned rem = 0;

		for (char c : digits) {
			if ((c < '0') || (c > '9'))
				return (false);
			unsigned v = rem * 10 + static_cast<unsigned>(c - '0');
			if (!half.empty() || (v / 2 != 0))
				half += static_cast<char>('0' + v / 2);
			rem = v % 2;
		}
		if (rem != 0)
			return (false);
		digits = half;
	}
	return (digits == "1");
}

void
check_text(const uint8_t * data, const std::string & text)
{
	const std::string head = "Parameters used: N = ";
	const std::string mem = "    Decrypting this file requires at least ";
	char tail[64];
	size_t semi;

	snprintf(tail, sizeof(tail), "; r = %u; p = %u;\n",
	    libhollin_be32dec(&data[8]), libhollin_be32dec(&data[12]));
	if (text.compare(0, head.size(), head) != 0)
		fuzz::fail("parameter line missing", 0);
	if ((semi = text.find(';', head.size())) == std::string::npos)
		fuzz::fail("parameter line cut short", 0);
	if (!is_pow2_decimal(text.substr(head.size(), semi - head.size()),
	    data[7]))
		fuzz::fail("N is not 2^logN", data[7]);
	if (text.compare(semi, strlen(tail), tail) != 0)
		fuzz::fail("r or p misprinted", 0);
	if ((text.compare(semi + strlen(tail), mem.size(), mem) != 0) ||
	    (text.find(" bytes of memory.\n") + 18 != text.size()))
		fuzz::fail("memory line misprinted", 0);
}

}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
	FILE * in = fuzz::open_input(data, size);
	FILE * saved = stderr;
	char * text = nullptr;
	size_t textlen = 0;
	int rc;

	if ((stderr = open_memstream(&text, &textlen)) == nullptr) {
		stderr = saved;
		fuzz::fail("cannot capture standard error", 0);
	}
	rc = morvexdec_file_printparams(in);
	fclose(stderr);
	stderr = saved;
	fclose(in);

	if (rc != expected_result(data, size))
		fuzz::fail("result not decided by magic, version, length", rc);
	if ((rc != RESULT_OK) && (textlen != 0))
		fuzz::fail("output printed on failure", rc);
	if (rc == RESULT_OK)
		check_text(data, std::string(text, textlen));
	free(text);
	return (0);
}
