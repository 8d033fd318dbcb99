#ifndef TESTS_HELPERS_CAPTURE_STDERR_H
#define TESTS_HELPERS_CAPTURE_STDERR_H

#include <string>

// Catching what this process writes to standard error, for tests of code
// that reports there.  Captures do not nest.

// capture_stderr_begin(): flushes stderr and points descriptor 2 at a fresh
// temporary file.  Returns 0, or -1 if that fails (stderr is then as it was).
int capture_stderr_begin(void);

// capture_stderr_end(): flushes stderr, puts the original descriptor 2
// back and returns every byte written since capture_stderr_begin.
std::string capture_stderr_end(void);

#endif
