#include "main/passphrase.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/memlock.h"
#include "libhollin/util/readpass.h"
#include "libhollin/util/readpass_file.h"
#include "libhollin/util/warnp.h"

namespace {

// Standard input's stdio buffer, ours so that the passphrase lines it held
// can be wiped.
char stdinbuf[BUFSIZ];

// Reads the passphrase by the method entry into a new heap string *passwd.
// Returns 0, or -1 after a report.
int
read_passphrase(enum passphrase_entry entry, const char * arg, int confirm,
    char ** passwd)
{
	const char * prompt = "Please enter passphrase";
	const char * passwd_env;

	switch (entry) {
	case PASSPHRASE_TTY_STDIN:
		return (libhollin_readpass(passwd, prompt,
		    confirm ? "Please confirm passphrase" : nullptr, 1));
	case PASSPHRASE_STDIN_ONCE:
		return (libhollin_readpass(passwd, prompt, nullptr, 0));
	case PASSPHRASE_TTY_ONCE:
		return (libhollin_readpass(passwd, prompt, nullptr, 2));
	case PASSPHRASE_ENV:
		if ((passwd_env = getenv(arg)) == nullptr) {
			warnp_plain("Failed to read from ${%s}", arg);
			return (-1);
		}
		if ((*passwd = strdup(passwd_env)) == nullptr) {
			warnp_errno("Out of memory");
			return (-1);
		}
		return (0);
	case PASSPHRASE_FILE:
		return (readpass_file(passwd, arg));
	case PASSPHRASE_UNSET:
		break;
	}
	assert(!"passphrase method left unset");
	return (-1);
}

}

int
passphrase_use(enum passphrase_entry entry, const char * arg, int confirm,
    int stdin_is_data, passphrase_user * use, void * ctx)
{
	int from_stdin = (entry == PASSPHRASE_TTY_STDIN ||
	    entry == PASSPHRASE_STDIN_ONCE);
	char * passwd;
	size_t passwdlen;
	int saved_errno;
	int rc;

	if (from_stdin)
		setvbuf(stdin, stdinbuf, _IOFBF, sizeof(stdinbuf));
	rc = read_passphrase(entry, arg, confirm, &passwd);
	if (from_stdin && !stdin_is_data)
		passphrase_stdin_wipe();
	if (rc != 0)
		return (-1);

	passwdlen = strlen(passwd);
	memlock_hold(passwd, passwdlen + 1);
	rc = use(reinterpret_cast<const uint8_t *>(passwd), passwdlen, ctx);
	saved_errno = errno;
	memlock_wipe_release(passwd, passwdlen + 1);
	free(passwd);
	errno = saved_errno;
	return (rc);
}

void
passphrase_stdin_wipe(void)
{

	insecure_memzero(stdinbuf, sizeof(stdinbuf));
}
