/*
 * Builds the test matrix as plain values: a command given "-" carries the file to feed it, the
 * plaintext for enc and the .ct container for dec.
 */
#include "tests/helpers/output_cases.h"

#include "tests/helpers/morvex_texts.h"
#include "tests/helpers/run_child.h"
#include "tests/helpers/scratch.h"

std::vector<output_plain>
output_plains(void)
{

	return {{"small", "tiny"}, {"big", pattern(300000, 3)}};
}

std::vector<stdout_case>
stdout_cases(const std::string & name, const std::vector<std::string> & pw)
{
	const std::string ct = name + ".ct";

	return {
		{args_cat({{"enc"}, COST, pw, {name}}), ""},
		{args_cat({{"enc"}, COST, pw, {"-"}}), name},
		{args_cat({{"dec"}, pw, {ct}}), ""},
		{args_cat({{"dec"}, pw, {"-"}}), ct},
	};
}
