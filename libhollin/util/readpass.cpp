#include "libhollin/util/readpass.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <termios.h>
#include <unistd.h>

#include "libhollin/crypto/crypto_verify_bytes.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/warnp.h"

namespace {

// Signals that would stop or end the process while echo is off.  They are
// held back until the terminal is restored, then raised in this order.
constexpr std::array<int, 9> badsigs = {
	SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT,
	SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU
};

constexpr int
maxbadsig(void)
{
	int m = 0;

	for (int s : badsigs)
		if (s > m)
			m = s;
	return (m);
}

static_assert(maxbadsig() > 0 && maxbadsig() < 128);

// One flag per signal number, set by the handler and read after it.
volatile sig_atomic_t gotsig[maxbadsig() + 1];

// A line of up to 2047 bytes and its NUL.
constexpr size_t LINEBUF = 2048;

using savedsa_t = std::array<struct sigaction, badsigs.size()>;

// Only records the arrival: anything more would not be safe in a handler.
void
handle(int sig)
{

	gotsig[sig] = 1;
}

// Clear the flags and install the recording handler for every held signal,
// keeping the previous actions in savedsa.
void
catchsigs(savedsa_t & savedsa)
{
	struct sigaction sa;

	for (volatile sig_atomic_t & g : gotsig)
		g = 0;

	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = handle;
	// No SA_RESTART: an arriving signal must interrupt the read.
	sa.sa_flags = 0;
	sigemptyset(&sa.sa_mask);
	for (size_t i = 0; i < badsigs.size(); i++)
		sigaction(badsigs[i], &sa, &savedsa[i]);
}

// Put back the caller's actions first, so that each held signal then takes
// effect the way the caller arranged.
void
resetsigs(const savedsa_t & savedsa)
{

	for (size_t i = 0; i < badsigs.size(); i++)
		sigaction(badsigs[i], &savedsa[i], nullptr);
	for (int s : badsigs)
		if (gotsig[s])
			raise(s);
}

// Whether the signals that arrived were all job-control stops: the user
// suspended the prompt and, once continued, expects it back.
int
only_stops(void)
{
	int any = 0;

	for (int s : badsigs) {
		if (!gotsig[s])
			continue;
		if (s != SIGTSTP && s != SIGTTIN && s != SIGTTOU)
			return (0);
		any = 1;
	}
	return (any);
}

// Pick the stream for devtty into *readfrom.  A terminal we open gets ttybuf
// (BUFSIZ bytes) as its stdio buffer so that the caller can wipe what was
// read through it.  Returns -1 after reporting on failure.
int
open_source(int devtty, FILE ** readfrom, char * ttybuf)
{
	int saved_errno = errno;

	switch (devtty) {
	case 0:
		*readfrom = stdin;
		return (0);
	case 1:
	case 2:
		break;
	default:
		warnp_plain("readpass does not support devtty=%d", devtty);
		return (-1);
	}

	if ((*readfrom = fopen("/dev/tty", "r")) != nullptr) {
		setvbuf(*readfrom, ttybuf, _IOFBF, BUFSIZ);
		return (0);
	}
	if (devtty == 2) {
		warnp_errno("fopen(/dev/tty)");
		return (-1);
	}

	// Fall back silently, leaving errno as the caller had it.
	*readfrom = stdin;
	errno = saved_errno;
	return (0);
}

// Read the terminal's settings into *term_old and turn echo off, showing only
// the newline that ends the line.  Returns -1 after reporting on failure.
int
echo_off(int fd, struct termios * term_old)
{
	struct termios term;

	if (tcgetattr(fd, term_old)) {
		warnp_errno("Cannot read terminal settings");
		return (-1);
	}
	term = *term_old;
	term.c_lflag = (term.c_lflag & ~static_cast<tcflag_t>(ECHO)) | ECHONL;
	if (tcsetattr(fd, TCSANOW, &term)) {
		warnp_errno("Cannot set terminal settings");
		return (-1);
	}
	return (0);
}

// Read the line (and, with confirmprompt, its confirmation until both agree)
// into passbuf; confpassbuf holds the confirmation.  Both are LINEBUF bytes.
// Returns -1 if a read found nothing, without reporting.
int
read_lines(FILE * readfrom, int usingtty, const char * prompt,
    const char * confirmprompt, char * passbuf, char * confpassbuf)
{

	for (;;) {
		if (usingtty)
			fprintf(stderr, "%s: ", prompt);
		if (fgets(passbuf, LINEBUF, readfrom) == nullptr)
			return (-1);
		if (confirmprompt == nullptr)
			return (0);

		if (usingtty)
			fprintf(stderr, "%s: ", confirmprompt);
		if (fgets(confpassbuf, LINEBUF, readfrom) == nullptr)
			return (-1);

		// Compared with their line ends, before either is cut.
		if (libhollin_readpass_differ(passbuf, strlen(passbuf),
		    confpassbuf, strlen(confpassbuf)) == 0)
			return (0);
		fprintf(stderr, "Passwords mismatch, please try again\n");
	}
}

}

uint8_t
libhollin_readpass_differ(const char * a, size_t alen, const char * b,
    size_t blen)
{

	// Only the lengths may show in the time taken, never where two
	// entries of one length part.
	if (alen != blen)
		return (1);
	return (crypto_verify_bytes(reinterpret_cast<const uint8_t *>(a),
	    reinterpret_cast<const uint8_t *>(b), alen));
}

int
libhollin_readpass(char ** passwd, const char * prompt,
    const char * confirmprompt, int devtty)
{
	FILE * readfrom;
	// The lines typed and the terminal's stdio buffer, wiped on every
	// return.
	wiped<std::array<char, LINEBUF>> passbuf;
	wiped<std::array<char, LINEBUF>> confpassbuf;
	wiped<std::array<char, BUFSIZ>> ttybuf;
	savedsa_t savedsa;
	struct termios term_old;
	int usingtty;
	int saved_errno;

	// Nothing has been changed yet if this fails.
	if (open_source(devtty, &readfrom, ttybuf.v.data()))
		goto err0;

again:
	catchsigs(savedsa);

	// A source that is not a terminal is no failure: keep errno as it was.
	saved_errno = errno;
	if ((usingtty = isatty(fileno(readfrom))) == 0)
		errno = saved_errno;

	if (usingtty && echo_off(fileno(readfrom), &term_old))
		goto err1;

	if (read_lines(readfrom, usingtty, prompt, confirmprompt,
	    passbuf.v.data(), confpassbuf.v.data())) {
		if (!ferror(readfrom) || errno != EINTR || !only_stops())
			goto err2;
		// Let the stop take effect with the terminal as it was; once
		// continued, turn echo off again and ask from the start.
		if (usingtty)
			tcsetattr(fileno(readfrom), TCSAFLUSH, &term_old);
		resetsigs(savedsa);
		clearerr(readfrom);
		errno = saved_errno;
		goto again;
	}

	passbuf.v[strcspn(passbuf.v.data(), "\r\n")] = '\0';

	// Terminal first, then the signals, so that a held signal which ends
	// the process leaves the terminal usable.
	if (usingtty)
		tcsetattr(fileno(readfrom), TCSANOW, &term_old);
	resetsigs(savedsa);
	if (readfrom != stdin)
		fclose(readfrom);

	if ((*passwd = strdup(passbuf.v.data())) == nullptr) {
		warnp_errno("Cannot allocate memory");
		return (-1);
	}
	return (0);

err2:
	if (feof(readfrom))
		warnp_plain("EOF reading password");
	else
		warnp_errno("Cannot read password");
	// Drop whatever was typed after the failure along with the settings.
	if (usingtty)
		tcsetattr(fileno(readfrom), TCSAFLUSH, &term_old);
err1:
	if (readfrom != stdin)
		fclose(readfrom);
	resetsigs(savedsa);
err0:
	return (-1);
}
