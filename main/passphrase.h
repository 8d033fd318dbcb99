#ifndef MAIN_PASSPHRASE_H
#define MAIN_PASSPHRASE_H

#include <cstddef>
#include <cstdint>

#include "main/cmdline.h"

// The passphrase of one run: read by the method of the command line, handed
// to the key derivation and wiped as soon as the key exists.

// A user of the passphrase: derives what it needs from the passwdlen bytes
// at passwd (valid only during the call) and returns a result code, or -1
// after a report of its own.
typedef int passphrase_user(const uint8_t * passwd, size_t passwdlen,
    void * ctx);

// passphrase_use(entry, arg, confirm, stdin_is_data, use, ctx): reads the
// passphrase by the method entry (arg names the variable or the file),
// asking for a confirmation on the terminal if confirm, calls use(passwd,
// passwdlen, ctx) and wipes and frees the passphrase before returning.
// When the method may read standard input, that stream gets a private
// buffer, wiped at once unless stdin_is_data says the data follows the
// passphrase there (then passphrase_stdin_wipe wipes it at the end).
// With stdin_is_data, PASSPHRASE_TTY_STDIN reads the terminal only: where
// no terminal can be opened, passphrase_use reports "Cannot read both
// passphrase and input file from standard input" and returns -1.
// Returns what use returned, with errno as use left it, or -1 (use not
// called) after reporting why the passphrase could not be read.  Call it
// once per process.
int passphrase_use(enum passphrase_entry entry, const char * arg,
    int confirm, int stdin_is_data, passphrase_user * use, void * ctx);

// passphrase_stdin_wipe(): wipes the private buffer of standard input.
// Call it when standard input will not be read again.
void passphrase_stdin_wipe(void);

#endif
