#ifndef LIBHOLLIN_CRYPTO_CRYPTO_AESCTR_H
#define LIBHOLLIN_CRYPTO_CRYPTO_AESCTR_H

#include <cstddef>
#include <cstdint>

#include "libhollin/alg/sha256.h"
#include "libhollin/crypto/crypto_aes.h"

// AES in counter mode.  The keystream byte at stream offset o is byte
// o mod 16 of AES(key, be64(nonce) || be64(o / 16)); a stream may be fed in
// pieces of any length, each continuing where the last one stopped.

// A stream: its key (borrowed), nonce, position and current keystream block.
struct crypto_aesctr;

// crypto_aesctr_init(key, nonce): returns a newly allocated stream at offset
// 0 with the given key and nonce, or NULL (no message) if the allocation
// fails.  key is borrowed: it must stay valid until the stream is freed.
struct crypto_aesctr * crypto_aesctr_init(const struct crypto_aes_key * key,
    uint64_t nonce);

// crypto_aesctr_stream(stream, inbuf, outbuf, buflen): writes the buflen
// bytes of inbuf XORed with the next buflen keystream bytes to outbuf, and
// advances the stream by buflen.  inbuf and outbuf may be the same buffer
// but must not otherwise overlap.
void crypto_aesctr_stream(struct crypto_aesctr * stream,
    const uint8_t * inbuf, uint8_t * outbuf, size_t buflen);

// crypto_aesctr_free(stream): wipes the whole stream, including its
// keystream block, and frees it; the key is not freed.  NULL is accepted
// and does nothing.
void crypto_aesctr_free(struct crypto_aesctr * stream);

// crypto_aesctr_buf(key, nonce, inbuf, outbuf, buflen): the one-shot form
// of crypto_aesctr_init, crypto_aesctr_stream and crypto_aesctr_free, on a
// stream kept on the stack (and wiped): allocates nothing, cannot fail.
void crypto_aesctr_buf(const struct crypto_aes_key * key, uint64_t nonce,
    const uint8_t * inbuf, uint8_t * outbuf, size_t buflen);

// crypto_aesctr_stream_then_hmac(stream, hctx, buf, buflen): XORs the next
// buflen keystream bytes into the buflen bytes at buf, in place, then
// absorbs the result into hctx: the same as crypto_aesctr_stream(stream,
// buf, buf, buflen) followed by libhollin_HMAC_SHA256_Update(hctx, buf,
// buflen), in one pass over the data where the processor allows.
void crypto_aesctr_stream_then_hmac(struct crypto_aesctr * stream,
    libhollin_HMAC_SHA256_CTX * hctx, uint8_t * buf, size_t buflen);

// crypto_aesctr_hmac_then_stream(stream, hctx, buf, buflen): absorbs the
// buflen bytes at buf into hctx, then XORs the next buflen keystream bytes
// into them in place: the same as libhollin_HMAC_SHA256_Update(hctx, buf,
// buflen) followed by crypto_aesctr_stream(stream, buf, buf, buflen), in one
// pass over the data where the processor allows.
void crypto_aesctr_hmac_then_stream(struct crypto_aesctr * stream,
    libhollin_HMAC_SHA256_CTX * hctx, uint8_t * buf, size_t buflen);

// Internal entry points, for the tests and the benchmarks.

// The paths of the two combined calls above: the two steps apart, or the
// whole hash blocks in one pass (the hardware implementation's loop: AES-NI
// with the SHA extensions, or the ARMv8 AES and SHA-256 instructions).
enum {
	CRYPTO_AESCTR_HMAC_APART = 0,
	CRYPTO_AESCTR_HMAC_ONEPASS = 1,
};

// crypto_aesctr_hmac_path(stream, hctx, buflen): the path a combined call of
// buflen bytes on stream and hctx takes in their present positions.  Makes
// the AES and SHA-256 choices if no call has made them yet.
int crypto_aesctr_hmac_path(const struct crypto_aesctr * stream,
    const libhollin_HMAC_SHA256_CTX * hctx, size_t buflen);

// crypto_aesctr_stream_hmac_by(path, stream, hctx, buf, buflen, enc): the
// combined call (crypto_aesctr_stream_then_hmac if enc is nonzero, else
// crypto_aesctr_hmac_then_stream) by path, whatever the process would
// choose.  Returns 0, or -1 with nothing changed if path is the one-pass
// one and crypto_aesctr_hmac_path does not offer it here.
int crypto_aesctr_stream_hmac_by(int path, struct crypto_aesctr * stream,
    libhollin_HMAC_SHA256_CTX * hctx, uint8_t * buf, size_t buflen,
    int enc);

#endif
