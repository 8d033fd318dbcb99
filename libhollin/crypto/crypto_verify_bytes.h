#ifndef LIBHOLLIN_CRYPTO_CRYPTO_VERIFY_BYTES_H
#define LIBHOLLIN_CRYPTO_CRYPTO_VERIFY_BYTES_H

#include <cstddef>
#include <cstdint>

// crypto_verify_bytes(buf0, buf1, len): returns 0 if the first len bytes of
// buf0 and buf1 are equal and nonzero otherwise.  The running time depends
// on len alone, not on the contents.  Which nonzero value is unspecified.
uint8_t crypto_verify_bytes(const uint8_t * buf0, const uint8_t * buf1,
    size_t len);

#endif
