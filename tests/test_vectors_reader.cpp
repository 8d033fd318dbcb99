/*
 * Feeds short literal texts to the vector file parser and checks the records, the errors, and the
 * tracking of which fields a test has read. Parsing comes first; the typed getters then interpret
 * a field and mark it as taken.
 */
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <string>

#include "tests/helpers/vectors.h"

namespace {

TEST(VectorReader, ReadsRecordsAndValueKinds)
{
	vector_file vf;
	std::string err;

	ASSERT_TRUE(vector_file_parse("# Source 1.2\n\n# note\na = 00ff\n"
	    "b = \"Hi\"\nn = 42\n\n\ne =\n", &vf, &err)) << err;
	EXPECT_EQ(vf.header, "Source 1.2");
	ASSERT_EQ(vf.records.size(), 2u);
	EXPECT_EQ(vf.records[0].line, 4u);
	EXPECT_EQ(vf.records[0].bytes("a"), (std::vector<uint8_t>{0, 255}));
	EXPECT_EQ(vf.records[0].bytes("b"), (std::vector<uint8_t>{'H', 'i'}));
	EXPECT_EQ(vf.records[0].number("n"), 42u);
	EXPECT_TRUE(vf.records[1].bytes("e").empty());
	// Empty only because the getters above took all four fields, number() included.
	EXPECT_EQ(vector_file_unused(vf), "");
}

TEST(VectorReader, RejectsMalformedFiles)
{
	const char * bad[] = {
		"",					// no header
		"a = 00\n",				// no header
		"# h\n",				// no records
		"# h\na=00\n",				// no " = "
		"# h\na = 0a1\n",			// odd hex
		"# h\na = 0g\n",			// bad digit
		"# h\na = \"x\n",			// open string
		"# h\na = 00\na = 01\n",		// field twice
		"# h\n a = 00\n",			// bad name
	};
	for (const char * text : bad) {
		vector_file vf;
		std::string err;

		EXPECT_FALSE(vector_file_parse(text, &vf, &err)) << text;
		EXPECT_FALSE(err.empty()) << text;
	}
}

TEST(VectorReader, ReportsFieldsNotTaken)
{
	vector_file vf;
	std::string err;

	ASSERT_TRUE(vector_file_parse("# h\na = 00\nb = 01\n\nc = 02\n", &vf,
	    &err)) << err;
	vf.records[0].bytes("a");
	EXPECT_EQ(vector_file_unused(vf), "line 2: b\nline 5: c\n");
}

TEST(VectorReader, WrongKindOrMissingFieldFailsTheTest)
{
	vector_file vf;
	std::string err;

	// 123 parses as a decimal although its odd digit count rules out hex bytes; 0a1 has no such
	// second reading.
	ASSERT_TRUE(vector_file_parse("# h\nn = 123\nx = ab\n", &vf, &err))
	    << err;
	EXPECT_NONFATAL_FAILURE(vf.records[0].bytes("n"), "not hex");
	EXPECT_NONFATAL_FAILURE(vf.records[0].number("x"), "not a decimal");
	EXPECT_NONFATAL_FAILURE(vf.records[0].bytes("y"), "no field y");
}

}
