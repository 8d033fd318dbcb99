#ifndef LIBHOLLIN_UTIL_READPASS_H
#define LIBHOLLIN_UTIL_READPASS_H

#include <cstddef>
#include <cstdint>

// libhollin_readpass(passwd, prompt, confirmprompt, devtty): reads one line
// of at most 2047 bytes and stores a newly allocated NUL-terminated copy of
// it, cut at its first '\r' or '\n', in *passwd; the caller owns the copy and
// must wipe it over its length with insecure_memzero before freeing it.
// devtty selects the source: 0 standard input; 1 /dev/tty, or standard input
// if /dev/tty cannot be opened; 2 /dev/tty only.  When the source is a
// terminal, "prompt: " is written to standard error and echo is off (only the
// closing newline is shown) while the line is typed.  If confirmprompt is not
// NULL the line is read a second time (after "confirmprompt: " on a terminal)
// and both readings must agree, or the message
// "Passwords mismatch, please try again" is written and both are asked for
// again, without limit.  SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM,
// SIGTSTP, SIGTTIN and SIGTTOU are held back during the call; an arrival
// interrupts the read, and each held signal is raised under the caller's
// own action once the terminal and those actions have been restored.  If
// only SIGTSTP, SIGTTIN or SIGTTOU arrived, the read starts again once the
// process continues: echo off, the prompt again, and a new line.
// Returns 0 on success; -1 after reporting the failure, with *passwd not to
// be used.
int libhollin_readpass(char ** passwd, const char * prompt,
    const char * confirmprompt, int devtty);

// Internal entry point, for the tests.

// libhollin_readpass_differ(a, alen, b, blen): 0 if the alen bytes at a and
// the blen bytes at b are the same (the passphrase and its confirmation,
// as read), nonzero if not.  Unequal lengths differ at once; entries of
// equal length are compared in a time that depends on the length alone.
uint8_t libhollin_readpass_differ(const char * a, size_t alen,
    const char * b, size_t blen);

#endif
