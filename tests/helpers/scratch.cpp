/*
 * Gives each test a fresh directory and helpers that handle whole files in it. SetUp stores the
 * directory's name in dir, on which the other methods depend; TearDown removes the tree.
 */
#include "tests/helpers/scratch.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/helpers/random_bytes.h"

std::string
pattern(size_t n, uint32_t salt)
{
	std::vector<uint8_t> b = pattern_bytes(n, salt);

	return (std::string(b.begin(), b.end()));
}

void
ScratchDirTest::SetUp()
{
	const char * t = getenv("TMPDIR");
	std::string tmpl = std::string((t != nullptr) ? t : "/tmp") +
	    "/morvex-test-" + std::string(6, 'X');

	// mkdtemp replaces the six X characters in place, so tmpl is the real name only afterwards; on
	// failure the assertion returns with dir unset.
	ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
	dir = tmpl;
}

void
ScratchDirTest::TearDown()
{
	std::error_code ec;

	// Empty if SetUp failed; ec keeps file system errors from throwing.
	if (!dir.empty())
		std::filesystem::remove_all(dir, ec);
}

std::string
ScratchDirTest::path(const std::string & name) const
{

	return (dir + "/" + name);
}

void
ScratchDirTest::put(const std::string & name, const std::string & bytes) const
{
	std::ofstream f(path(name), std::ios::binary | std::ios::trunc);

	f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	ASSERT_TRUE(f.good()) << name;
}

std::optional<std::string>
ScratchDirTest::get(const std::string & name) const
{
	std::ifstream f(path(name), std::ios::binary);
	std::ostringstream s;

	if (!f.is_open())
		return (std::nullopt);
	s << f.rdbuf();
	return (s.str());
}

std::set<std::string>
ScratchDirTest::names(void) const
{
	std::set<std::string> s;

	for (const auto & e : std::filesystem::directory_iterator(dir))
		s.insert(e.path().filename().string());
	return (s);
}
