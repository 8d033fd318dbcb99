#ifndef LIBHOLLIN_UTIL_ASPRINTF_H
#define LIBHOLLIN_UTIL_ASPRINTF_H

// libhollin_asprintf(ret, format, ...): formats as printf into a newly
// allocated buffer stored in *ret, which the caller frees, and returns the
// length of the text (not counting its NUL).  Returns -1 on a formatting or
// allocation failure; *ret must then not be used.  Prints nothing.
int libhollin_asprintf(char ** ret, const char * format, ...)
    __attribute__((format(printf, 2, 3)));

#endif
