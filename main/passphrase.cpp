#include "main/passphrase.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/memlock.h"
#include "libhollin/util/readpass.h"
#include "libhollin/util/readpass_file.h"
#include "libhollin/util/shown_name.h"
#include "libhollin/util/warnp.h"

namespace {

// Standard input's stdio buffer, ours so that the passphrase lines it held
// can be wiped.
char stdinbuf[BUFSIZ];

// Whether the terminal device can be opened, as the passphrase reader would
// open it.
int
terminal_opens(void)
{
	int saved_errno = errno;
	int fd;

	if ((fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC)) == -1) {
		errno = saved_errno;
		return (0);
	}
	close(fd);
	return (1);
}

// Reads the passphrase by the method entry into a new heap string *passwd;
// with stdin_is_data, never from standard input.  Returns 0, or -1 after a
// report.
int
read_passphrase(enum passphrase_entry entry, const char * arg, int confirm,
    int stdin_is_data, char ** passwd)
{
	const char * prompt = "Please enter passphrase";
	struct shown_name_buf shown;
	const char * passwd_env;

	switch (entry) {
	case PASSPHRASE_TTY_STDIN:
		// Without a terminal the passphrase would be the first lines
		// of the data.  Once the terminal has opened, it is the only
		// source (2), even if it goes away before it is read.
		if (stdin_is_data && !terminal_opens()) {
			warnp_plain("Cannot read both passphrase and input "
			    "file from standard input");
			return (-1);
		}
		return (libhollin_readpass(passwd, prompt,
		    confirm ? "Please confirm passphrase" : nullptr,
		    stdin_is_data ? 2 : 1));
	case PASSPHRASE_STDIN_ONCE:
		return (libhollin_readpass(passwd, prompt, nullptr, 0));
	case PASSPHRASE_TTY_ONCE:
		return (libhollin_readpass(passwd, prompt, nullptr, 2));
	case PASSPHRASE_ENV:
		if ((passwd_env = getenv(arg)) == nullptr) {
			warnp_plain("Failed to read from ${%s}",
			    name_shown(arg, &shown));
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
	int from_stdin = (entry == PASSPHRASE_STDIN_ONCE ||
	    (entry == PASSPHRASE_TTY_STDIN && !stdin_is_data));
	char * passwd;
	size_t passwdlen;
	int saved_errno;
	int rc;

	if (from_stdin)
		setvbuf(stdin, stdinbuf, _IOFBF, sizeof(stdinbuf));
	rc = read_passphrase(entry, arg, confirm, stdin_is_data, &passwd);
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
