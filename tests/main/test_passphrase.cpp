// Tests of the passphrase's lifetime in the front end, seen through the wipe
// observer: the passphrase is wiped over its whole length as soon as its
// user returns, whatever that returned, and the standard-input buffer that
// held the passphrase lines is wiped too.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "libhollin/util/insecure_memzero.h"
#include "main/passphrase.h"
#include "tests/helpers/hooks.h"
#include "tests/helpers/pty.h"

namespace {

using range = std::pair<uintptr_t, size_t>;

// Every wipe seen, in order.
void
record(const volatile void * buf, size_t len, void * ctx)
{
	static_cast<std::vector<range> *>(ctx)->emplace_back(
	    reinterpret_cast<uintptr_t>(buf), len);
}

// Whether some wipe of w covered [p, p + len).
bool
covered(const std::vector<range> & w, uintptr_t p, size_t len)
{

	for (const auto & [start, n] : w)
		if (start <= p && p + len <= start + n)
			return (true);
	return (false);
}

// What the user saw, and the wipes made while it ran.
struct seen {
	std::string passwd;
	uintptr_t at = 0;
	size_t wipes_before = 0;
	std::vector<range> * wipes = nullptr;
	int rc = 0;	// what the user returns
};

int
user(const uint8_t * passwd, size_t passwdlen, void * ctx)
{
	seen * s = static_cast<seen *>(ctx);

	s->passwd.assign(reinterpret_cast<const char *>(passwd), passwdlen);
	s->at = reinterpret_cast<uintptr_t>(passwd);
	s->wipes_before = s->wipes->size();
	return (s->rc);
}

TEST(Passphrase, WipedAsSoonAsItsUserReturns)
{
	// A success, and a failure of the derivation after the passphrase
	// was read.
	for (int rc : {0, 11}) {
		std::vector<range> wipes;
		seen s;

		SCOPED_TRACE(rc);
		s.wipes = &wipes;
		s.rc = rc;
		ASSERT_EQ(setenv("MORVEX_TEST_PW", "held only briefly", 1), 0);
		int got;
		{
			wipe_hook_scope hook(record, &wipes);
			got = passphrase_use(PASSPHRASE_ENV, "MORVEX_TEST_PW",
			    0, 0, user, &s);
		}
		EXPECT_EQ(got, rc);
		EXPECT_EQ(s.passwd, "held only briefly");
		// Not before the user had it, but before passphrase_use
		// returned.
		EXPECT_FALSE(covered(std::vector<range>(wipes.begin(),
		    wipes.begin() + s.wipes_before), s.at, s.passwd.size()));
		EXPECT_TRUE(covered(wipes, s.at, s.passwd.size()));
	}
	unsetenv("MORVEX_TEST_PW");
}

// The caller reports a failed derivation with the error the derivation
// left, so wiping and freeing the passphrase afterwards must not change it.
int
fail_with_enospc(const uint8_t *, size_t, void *)
{

	errno = ENOSPC;
	return (12);
}

void
clobber_errno(const volatile void *, size_t, void *)
{

	errno = EINTR;
}

TEST(Passphrase, ErrnoIsAsItsUserLeftIt)
{

	ASSERT_EQ(setenv("MORVEX_TEST_PW", "any", 1), 0);
	int got, err;
	{
		wipe_hook_scope hook(clobber_errno, nullptr);
		got = passphrase_use(PASSPHRASE_ENV, "MORVEX_TEST_PW", 0, 0,
		    fail_with_enospc, nullptr);
		err = errno;
	}
	EXPECT_EQ(got, 12);
	EXPECT_EQ(err, ENOSPC);
}

TEST(Passphrase, StandardInputBufferIsWiped)
{
	// Standard input is a file in a child, so this process's own stays
	// untouched.
	for (bool stdin_is_data : {false, true}) {
		pty_session t;
		std::string rep;

		SCOPED_TRACE(stdin_is_data);
		ASSERT_TRUE(t.start("stdin pass\nmore data\n", [&]() {
			std::vector<range> wipes;
			seen s;

			s.wipes = &wipes;
			wipe_hook_scope hook(record, &wipes);
			if (passphrase_use(PASSPHRASE_STDIN_ONCE, nullptr, 0,
			    stdin_is_data, user, &s) != 0)
				return (std::string("no passphrase"));
			if (s.passwd != "stdin pass")
				return ("passphrase " + s.passwd);
			uintptr_t base = reinterpret_cast<uintptr_t>(
			    stdin->_IO_buf_base);
			size_t len = static_cast<size_t>(stdin->_IO_buf_end -
			    stdin->_IO_buf_base);
			if (len == 0 || covered(wipes, base, len) ==
			    stdin_is_data)
				return (std::string(stdin_is_data ?
				    "wiped while data was still to come" :
				    "buffer not wiped"));
			if (stdin_is_data) {
				char line[32];
				// The data after the passphrase is intact.
				if (fgets(line, sizeof(line), stdin) == nullptr ||
				    strcmp(line, "more data\n") != 0)
					return (std::string("data lost"));
				passphrase_stdin_wipe();
				if (!covered(wipes, base, len))
					return (std::string("buffer not "
					    "wiped at the end"));
			}
			return (std::string("ok"));
		}));
		EXPECT_TRUE(WIFEXITED(t.finish(&rep)));
		EXPECT_EQ(rep, "ok");
	}
}

}
