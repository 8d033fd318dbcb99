// The passphrase readers leave no line they read on their stack, whether
// they succeed or fail: standard input (not a terminal) for
// libhollin_readpass, a file for readpass_file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/readpass.h"
#include "libhollin/util/readpass_file.h"
#include "libhollin/util/warnp.h"
#include "tests/helpers/capture_stderr.h"
#include "tests/helpers/scratch.h"
#include "tests/helpers/wipe_observer.h"

namespace {

class WipesReadpass : public ScratchDirTest {
protected:
	// Runs read under the observer with standard input reading input,
	// then gives this process its standard input back.  Returns what
	// read returned; *err gets what it wrote to standard error.
	int
	observed(const std::string & input, const std::function<int(void)> & read,
	    std::string * err)
	{
		int saved = dup(0);
		int fd;
		int rc = -1;

		put("stdin", input);
		if ((fd = open(path("stdin").c_str(), O_RDONLY)) == -1 ||
		    saved == -1 || dup2(fd, 0) == -1) {
			ADD_FAILURE() << "cannot redirect standard input";
			return (-1);
		}
		close(fd);
		clearerr(stdin);
		EXPECT_EQ(capture_stderr_begin(), 0);
		obs.run([&]() { rc = read(); });
		*err = capture_stderr_end();
		__fpurge(stdin);
		dup2(saved, 0);
		close(saved);
		clearerr(stdin);
		return (rc);
	}

	// Each line must have been seen and wiped wherever it was.
	void
	expect_wiped(const std::vector<std::string> & lines)
	{
		size_t seen = 0;

		for (const std::string & l : lines) {
			std::vector<uint8_t> s(l.begin(), l.end());
			EXPECT_EQ(obs.leftovers(s), "") << l;
			seen += obs.sightings(s);
		}
		EXPECT_GT(seen, 0u);
	}

	wipe_observer obs;
};

// The result as "rc:passphrase", the copy wiped and freed.
std::string
taken(int rc, char * p)
{
	std::string r = std::to_string(rc) + ":";

	if (rc == 0) {
		r += p;
		insecure_memzero(p, strlen(p));
		free(p);
	}
	return (r);
}

TEST_F(WipesReadpass, LinesFromStandardInputAndFromAFile)
{
	const std::string A = "first line of a passphrase";
	const std::string B = "second line, not the same";
	const std::string CONFIRM = "Please confirm passphrase";
	struct {
		const char * name;
		bool from_file;
		std::string input;
		std::string result;
		std::string err;
	} cases[] = {
		{"confirmed", false, A + "\n" + A + "\n", "0:" + A, ""},
		{"mismatch, then end of input", false, A + "\n" + B + "\n",
		    "-1:", "Passwords mismatch, please try again\n"
		    "rp: EOF reading password\n"},
		{"file", true, A + "\n", "0:" + A, ""},
		{"file of two lines", true, A + "\n" + B + "\n", "-1:",
		    "rp: line too long, or more than 1 line in " +
		    path("pwfile") + "\n"},
	};

	warnp_setprogname("rp");
	// The first call of a library function goes through the dynamic
	// linker, which saves the caller's registers on the stack; on some
	// targets they still hold this test's own copies of a line.  Bind the
	// readers' calls before the cases are watched.
	for (bool from_file : {false, true}) {
		std::string err;
		char * p = nullptr;
		int rc;

		put("pwfile", "warm up\n");
		rc = observed("warm up\nwarm up\n", [&]() {
			return (from_file ? readpass_file(&p,
			    path("pwfile").c_str()) : libhollin_readpass(&p,
			    "Passphrase", CONFIRM.c_str(), 0));
		}, &err);
		ASSERT_EQ(taken(rc, p), "0:warm up") << err;
	}
	for (const auto & c : cases) {
		SCOPED_TRACE(c.name);
		std::string err;
		char * p = nullptr;
		int rc;

		if (c.from_file) {
			put("pwfile", c.input);
			rc = observed("", [&]() {
				return (readpass_file(&p,
				    path("pwfile").c_str()));
			}, &err);
		} else {
			rc = observed(c.input, [&]() {
				return (libhollin_readpass(&p, "Passphrase",
				    CONFIRM.c_str(), 0));
			}, &err);
		}
		EXPECT_EQ(taken(rc, p), c.result);
		EXPECT_EQ(err, c.err);
		expect_wiped({A, B});
	}
}

}
