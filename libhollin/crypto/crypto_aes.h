#ifndef LIBHOLLIN_CRYPTO_CRYPTO_AES_H
#define LIBHOLLIN_CRYPTO_CRYPTO_AES_H

#include <cstddef>
#include <cstdint>

// AES block encryption (no decryption) with 128- or 256-bit keys.  The
// implementation, OpenSSL's, AES-NI or the ARMv8 instructions, is chosen
// once per process at the first call of any of the three functions below:
// the fast one only if the processor has it and a self-test of its
// single-block, counter-mode and one-pass counter-mode-and-hash code gives
// OpenSSL's results.  All of them may be called from several threads at
// once.

// An expanded key; callers only hold pointers to it.
struct crypto_aes_key;

// crypto_aes_key_expand(key, len): expands the len-byte key into a newly
// allocated key object, to be released with crypto_aes_key_free.  len must
// be 16 or 32 (anything else is a programming error and stops the program
// by assertion).  Returns NULL, with no message, if the allocation fails.
struct crypto_aes_key * crypto_aes_key_expand(const uint8_t * key,
    size_t len);

// crypto_aes_encrypt_block(in, out, key): encrypts the 16 bytes at in into
// the 16 bytes at out under key.  in and out may be the same buffer.
void crypto_aes_encrypt_block(const uint8_t * in, uint8_t * out,
    const struct crypto_aes_key * key);

// crypto_aes_key_free(key): wipes the whole key object and frees it.  NULL
// is accepted and does nothing.
void crypto_aes_key_free(struct crypto_aes_key * key);

// Internal entry points, for the counter-mode fast path, the tests and the
// benchmarks.

// crypto_aes_key_aesni(key): returns the AES-NI key object behind key (for
// the crypto_aes_*_aesni functions) if this process encrypts with AES-NI,
// or NULL if it uses the portable code.  Makes the choice if no call has
// made it yet.
const void * crypto_aes_key_aesni(const struct crypto_aes_key * key);

// crypto_aes_key_armv8(key): as crypto_aes_key_aesni, for the ARMv8 key
// object behind key (for the crypto_aes_*_armv8 functions).
const void * crypto_aes_key_armv8(const struct crypto_aes_key * key);

// crypto_aes_aesni_onepass(): 1 if this process encrypts with its fast
// implementation and that one's one-pass loop of counter mode and SHA-256
// passed the self-test: crypto_aesctr_aesni_shani with AES-NI, which needs
// the SHA extensions, SSSE3 and SSE4.1, or crypto_aesctr_armv8 with the
// ARMv8 AES instructions, which needs the SHA-256 ones; 0 otherwise.  Makes the choice if no call has made it yet.
int crypto_aes_aesni_onepass(void);

// crypto_aes_aesni_code: the fast loops that bodies run through, which the
// choice self-tests against the portable code: the eight-block counter loop
// and the one-pass encryption and decryption loops (AES-NI on x86; on
// aarch64 the ARMv8 ones, which take crypto_aes_key_rkeys_armv8's keys).
struct crypto_aes_aesni_code {
	void (* ctr_xor)(const void *, uint64_t, uint64_t, const uint8_t *,
	    uint8_t *, size_t);
	void (* onepass_enc)(const uint8_t *, size_t, uint64_t, uint64_t,
	    uint32_t *, uint8_t *, size_t);
	void (* onepass_dec)(const uint8_t *, size_t, uint64_t, uint64_t,
	    uint32_t *, uint8_t *, size_t);
};

#if defined(__x86_64__) || defined(__aarch64__)
// crypto_aes_rechoose(code): makes the choice again, as at the first block
// operation, but self-tests code in place of the real AES-NI loops (a
// failure warns and leaves errno 0, as there); returns the new choice, a
// CRYPTO_AES_IMPL_* index.  Bodies still run the real loops.  Not to be
// called while another thread uses AES, nor while a key object lives.
int crypto_aes_rechoose(const struct crypto_aes_aesni_code & code);

// crypto_aes_aesni_code_real: the real AES-NI loops, for a test to start
// its stand-in from.
extern const struct crypto_aes_aesni_code crypto_aes_aesni_code_real;
#endif

// The implementations, indexed from 0 to CRYPTO_AES_NIMPL - 1, the
// portable (OpenSSL) one first; AES-NI is built on x86 only, the ARMv8 one
// on aarch64 only.
constexpr int CRYPTO_AES_IMPL_PORTABLE = 0;
constexpr int CRYPTO_AES_IMPL_AESNI = 1;
constexpr int CRYPTO_AES_IMPL_ARMV8 = 2;
constexpr int CRYPTO_AES_NIMPL = 3;

// The operations of one implementation on its own key objects: expand,
// encrypt_block and key_free have the contracts of crypto_aes_key_expand,
// crypto_aes_encrypt_block and crypto_aes_key_free; ctr_xor(key, nonce,
// blockno, inbuf, outbuf, nblocks) that of crypto_aesctr_xor_blocks_portable
// with this implementation's block cipher.
struct crypto_aes_impl {
	const char * name;
	void * (* expand)(const uint8_t *, size_t);
	void (* encrypt_block)(const uint8_t *, uint8_t *, const void *);
	void (* key_free)(void *);
	void (* ctr_xor)(const void *, uint64_t, uint64_t, const uint8_t *,
	    uint8_t *, size_t);
};

// crypto_aes_impl_get(impl): the operations of implementation impl if it
// is built here and this processor can run it, whatever the process chose;
// NULL if not.  No self-test.
const struct crypto_aes_impl * crypto_aes_impl_get(int impl);

// crypto_aes_impl_chosen(): the implementation this process encrypts with.
// Makes the choice if no call has made it yet.
int crypto_aes_impl_chosen(void);

// crypto_aes_key_expand_portable(key, len), crypto_aes_encrypt_block_portable
// (in, out, key), crypto_aes_key_free_portable(key): the portable (OpenSSL)
// implementation with its own key objects, usable whatever the process
// chose.  Same contracts as the three functions above.
void * crypto_aes_key_expand_portable(const uint8_t * key, size_t len);
void crypto_aes_encrypt_block_portable(const uint8_t * in, uint8_t * out,
    const void * key);
void crypto_aes_key_free_portable(void * key);

#endif
