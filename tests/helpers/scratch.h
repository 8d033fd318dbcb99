#ifndef TESTS_HELPERS_SCRATCH_H
#define TESTS_HELPERS_SCRATCH_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

// pattern(n, salt): the bytes of pattern_bytes (tests/helpers/random_bytes.h)
// as a string, for the tests that handle files.
std::string pattern(size_t n, uint32_t salt = 1);

// A fixture whose tests each run in a new temporary directory (under
// $TMPDIR, else /tmp), removed with everything in it after the test.
class ScratchDirTest : public testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// path(name): name inside the scratch directory.
	std::string path(const std::string & name) const;

	// put(name, bytes): creates or replaces the file name with bytes.
	void put(const std::string & name, const std::string & bytes) const;

	// get(name): the contents of the file name, or nullopt if there is
	// none.
	std::optional<std::string> get(const std::string & name) const;

	// names(): every name in the scratch directory, hidden ones too.
	std::set<std::string> names(void) const;

	std::string dir;
};

#endif
