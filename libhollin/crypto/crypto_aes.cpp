#include "libhollin/crypto/crypto_aes.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

// OpenSSL 3 deprecates the low-level AES interface in favour of EVP, but
// its expanded-key object and single-block call are exactly what this
// module wraps (no context allocation, no per-block dispatch), so the
// warning is silenced for this file alone.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/aes.h>

#include "libhollin/cpusupport/cpusupport.h"
#include "libhollin/crypto/crypto_aes_aesni.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/warnp.h"

void * (* crypto_aes_malloc_ptr)(size_t) = malloc;

namespace {

// -1 until the first block operation decides; then 0 (OpenSSL) or 1
// (AES-NI) for the rest of the process, so every key object is used and
// freed by the implementation that made it.
int aesnigood = -1;

#if defined(__x86_64__)
// Expand key both ways and compare one ciphertext of ptext: 0 if equal, -1
// if not or if the AES-NI key cannot be allocated.
int
aesnitest(const uint8_t ptext[16], const uint8_t * key, size_t len)
{
	AES_KEY kexp;
	uint8_t cref[16];
	uint8_t cnew[16];
	void * kaesni;
	int rc;

	assert((len == 16) || (len == 32));

	AES_set_encrypt_key(key, static_cast<int>(len * 8), &kexp);
	if ((kaesni = crypto_aes_key_expand_aesni(key, len)) == nullptr) {
		insecure_memzero(&kexp, sizeof(kexp));
		return (-1);
	}
	AES_encrypt(ptext, cref, &kexp);
	crypto_aes_encrypt_block_aesni(ptext, cnew, kaesni);
	crypto_aes_key_free_aesni(kaesni);
	insecure_memzero(&kexp, sizeof(kexp));

	rc = (memcmp(cref, cnew, 16) == 0) ? 0 : -1;
	return (rc);
}

// Returns the implementation choice, making it on the first call.
int
useaesni(void)
{
	uint8_t ptext[16];
	uint8_t key[32];

	if (aesnigood != -1)
		return (aesnigood);
	aesnigood = 0;
	if (!cpusupport_x86_aesni())
		return (0);

	// Any fixed inputs serve: the reference is OpenSSL's own output.
	for (size_t i = 0; i < sizeof(ptext); i++)
		ptext[i] = static_cast<uint8_t>(0xa7 * i + 0x3c);
	for (size_t i = 0; i < sizeof(key); i++)
		key[i] = static_cast<uint8_t>(0x5b * i + 0x91);

	if (aesnitest(ptext, key, 16) || aesnitest(ptext, key, 32)) {
		warnp_plain("Disabling AESNI due to failed self-test");
		return (0);
	}
	aesnigood = 1;
	return (1);
}
#else
// No AES-NI code on this target: OpenSSL serves every key.
int
useaesni(void)
{

	aesnigood = 0;
	return (aesnigood);
}
#endif

}

void *
crypto_aes_key_expand_portable(const uint8_t * key, size_t len)
{
	AES_KEY * kexp;

	assert((len == 16) || (len == 32));

	if ((kexp = static_cast<AES_KEY *>(
	    crypto_aes_malloc_ptr(sizeof(AES_KEY)))) == nullptr)
		return (nullptr);

	// Cannot fail for a valid key pointer and a 128- or 256-bit length.
	AES_set_encrypt_key(key, static_cast<int>(len * 8), kexp);
	return (kexp);
}

void
crypto_aes_encrypt_block_portable(const uint8_t * in, uint8_t * out,
    const void * key)
{

	AES_encrypt(in, out, static_cast<const AES_KEY *>(key));
}

void
crypto_aes_key_free_portable(void * key)
{

	if (key == nullptr)
		return;
	insecure_memzero(key, sizeof(AES_KEY));
	free(key);
}

struct crypto_aes_key *
crypto_aes_key_expand(const uint8_t * key, size_t len)
{
	void * kexp;

	assert((len == 16) || (len == 32));

#if defined(__x86_64__)
	if (useaesni())
		kexp = crypto_aes_key_expand_aesni(key, len);
	else
#endif
		kexp = crypto_aes_key_expand_portable(key, len);
	return (static_cast<struct crypto_aes_key *>(kexp));
}

void
crypto_aes_encrypt_block(const uint8_t * in, uint8_t * out,
    const struct crypto_aes_key * key)
{

#if defined(__x86_64__)
	if (useaesni())
		crypto_aes_encrypt_block_aesni(in, out, key);
	else
#endif
		crypto_aes_encrypt_block_portable(in, out, key);
}

void
crypto_aes_key_free(struct crypto_aes_key * key)
{

#if defined(__x86_64__)
	if (useaesni())
		crypto_aes_key_free_aesni(key);
	else
#endif
		crypto_aes_key_free_portable(key);
}

const void *
crypto_aes_key_aesni(const struct crypto_aes_key * key)
{

	return (useaesni() ? key : nullptr);
}
