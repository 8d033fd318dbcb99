#ifndef LIBHOLLIN_UTIL_READPASS_H
#define LIBHOLLIN_UTIL_READPASS_H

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

#endif
