#ifndef LIBHOLLIN_CRYPTO_CRYPTO_AES_H
#define LIBHOLLIN_CRYPTO_CRYPTO_AES_H

#include <cstddef>
#include <cstdint>

#include "libhollin/crypto/crypto_aes_key.h"

// AES block encryption (no decryption) with 128- or 256-bit keys.  The
// implementation that expands new keys, the portable one (constant time,
// crypto_aes_portable.h) or the hardware one of this processor (AES-NI on
// x86-64, the ARMv8 AES instructions on aarch64 and 32-bit ARM, the POWER8
// vector ones on ppc64le), is chosen once per process at the first key expansion: the
// hardware one only if the processor has it and a self-test of its
// single-block, counter-mode and one-pass counter-mode-and-hash code gives
// the portable code's results with both key lengths.  A key records the
// implementation that made it, which encrypts with it and frees it.  All of
// these functions may be called from several threads at once.

// An expanded key (libhollin/crypto/crypto_aes_key.h); callers only hold
// pointers to it.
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

// Internal entry points, for the counter-mode code, the tests and the
// benchmarks.

// One entry of the table of implementations, in the shape of every
// dispatch table (libhollin/cpusupport/cpusupport.h): name, runs, the
// warning of a failed self-test, then the operations on this
// implementation's own key objects.  expand, encrypt_block and key_free
// have the contracts of crypto_aes_key_expand, crypto_aes_encrypt_block and
// crypto_aes_key_free; ctr_xor(key, nonce, blockno, inbuf, outbuf, nblocks)
// that of crypto_aes_ctr_xor_portable (crypto_aes_portable.h) with this
// implementation's block cipher.  The AES-NI and ARMv8 entries also have a
// one-pass loop of counter mode and SHA-256, usable where the compression
// onepass_sha of libhollin/alg/sha256.h runs: rkeys(key, nr) gives the
// round keys of key and their number less one, and onepass_enc,
// onepass_dec have the contracts of crypto_aesctr_aesni_shani_enc and _dec
// on them.  The other entries, and an entry not built here, have null
// one-pass functions.
struct crypto_aes_impl {
	const char * name;
	int (* runs)(void);
	const char * warning;
	struct crypto_aes_key * (* expand)(const uint8_t *, size_t);
	void (* encrypt_block)(const uint8_t *, uint8_t *,
	    const struct crypto_aes_key *);
	void (* key_free)(struct crypto_aes_key *);
	void (* ctr_xor)(const struct crypto_aes_key *, uint64_t, uint64_t,
	    const uint8_t *, uint8_t *, size_t);
	int onepass_sha;
	const uint8_t * (* rkeys)(const struct crypto_aes_key *, size_t *);
	void (* onepass_enc)(const uint8_t *, size_t, uint64_t, uint64_t,
	    uint32_t *, uint8_t *, size_t);
	void (* onepass_dec)(const uint8_t *, size_t, uint64_t, uint64_t,
	    uint32_t *, uint8_t *, size_t);
};

// crypto_aes_impl_chosen(): the implementation this process expands new
// keys with.  Makes the choice if no call has made it yet.
int crypto_aes_impl_chosen(void);

// crypto_aes_impl_runs(impl): 1 if this processor can run implementation
// impl (it is built here and the processor has its instructions), 0 if not;
// no self-test.
int crypto_aes_impl_runs(int impl);

// crypto_aes_impl_entry(impl): the table's entry impl; its functions may
// be called only if crypto_aes_impl_runs(impl).  Also for a test to start
// a stand-in from.
const struct crypto_aes_impl & crypto_aes_impl_entry(int impl);

// crypto_aes_key_expand_with(impl, key, len): crypto_aes_key_expand with
// implementation impl, whatever the process chose; impl must be one that
// crypto_aes_impl_runs allows.  crypto_aes_encrypt_block and
// crypto_aes_key_free serve the key as any other.
struct crypto_aes_key * crypto_aes_key_expand_with(int impl,
    const uint8_t * key, size_t len);

// crypto_aes_key_impl(key): the entry of the implementation that made key.
const struct crypto_aes_impl & crypto_aes_key_impl(
    const struct crypto_aes_key * key);

// crypto_aes_hardware_onepass(): 1 if this process expands its keys with a
// hardware implementation whose one-pass loop of counter mode and SHA-256
// can run and passed the self-test (AES-NI with the SHA extensions, SSSE3
// and SSE4.1; the ARMv8 AES instructions with the SHA-256 ones), 0
// otherwise.  Makes the choice if no call has made it yet.
int crypto_aes_hardware_onepass(void);

// crypto_aes_rechoose(impl, stand_in): makes the choice again, as at the
// first key expansion, but self-tests stand_in in place of entry impl (a
// failure warns and leaves errno 0, as there); returns the new choice.  Keys
// are still made by the table's own entries.  Not to be called while
// another thread expands a key.
int crypto_aes_rechoose(int impl, const struct crypto_aes_impl & stand_in);

#endif
