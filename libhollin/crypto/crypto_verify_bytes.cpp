#include "libhollin/crypto/crypto_verify_bytes.h"

uint8_t
crypto_verify_bytes(const uint8_t * buf0, const uint8_t * buf1, size_t len)
{
	uint8_t rc = 0;

	// No early exit: the time must not tell where the buffers differ.
	for (size_t i = 0; i < len; i++)
		rc = static_cast<uint8_t>(rc | (buf0[i] ^ buf1[i]));

	return (rc);
}
