#include "libhollin/crypto/crypto_aesctr.h"

#include <cstdlib>
#include <cstring>

#include "libhollin/util/hooks.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/memlock.h"
#include "libhollin/util/sysendian.h"

struct crypto_aesctr {
	const struct crypto_aes_key * key;
	uint64_t nonce;
	uint64_t bytectr;
	uint8_t buf[16];
};

namespace {

// Put the keystream block that starts at the current offset into buf.
void
refill(struct crypto_aesctr * stream)
{
	uint8_t pblk[16];

	libhollin_be64enc(pblk, stream->nonce);
	libhollin_be64enc(pblk + 8, stream->bytectr / 16);
	crypto_aes_encrypt_block(pblk, stream->buf, stream->key);
}

// Whole blocks from block number blockno on, by the loop of the
// implementation that made the key.
inline void
xor_blocks(const struct crypto_aesctr * stream, uint64_t blockno,
    const uint8_t * in, uint8_t * out, size_t nblocks)
{

	crypto_aes_key_impl(stream->key).ctr_xor(stream->key, stream->nonce,
	    blockno, in, out, nblocks);
}

// The two steps of a combined call, one after the other.
void
stream_hmac_apart(struct crypto_aesctr * stream,
    libhollin_HMAC_SHA256_CTX * hctx, uint8_t * buf, size_t buflen, int enc)
{

	if (enc) {
		crypto_aesctr_stream(stream, buf, buf, buflen);
		libhollin_HMAC_SHA256_Update(hctx, buf, buflen);
	} else {
		libhollin_HMAC_SHA256_Update(hctx, buf, buflen);
		crypto_aesctr_stream(stream, buf, buf, buflen);
	}
}

// The whole hash blocks of a combined call in one pass, after the lead, by
// the loop of the implementation that made the key (crypto_aesctr_hmac_path
// offers this path only where it has one).
void
stream_hmac_onepass(struct crypto_aesctr * stream,
    libhollin_HMAC_SHA256_CTX * hctx, uint8_t * buf, size_t nblocks,
    int enc)
{
	const struct crypto_aes_impl & im = crypto_aes_key_impl(stream->key);
	const uint8_t * rkeys;
	size_t nr;
	uint64_t blockno = stream->bytectr / 16;

	rkeys = im.rkeys(stream->key, &nr);
	SHA256_absorb_blocks(&hctx->ictx, nblocks, [&](uint32_t * state) {
		(enc ? im.onepass_enc : im.onepass_dec)(rkeys, nr,
		    stream->nonce, blockno, state, buf, nblocks);
	});
	stream->bytectr += 64 * nblocks;
}

// A combined call by the given path: with the one-pass one, the bytes up
// to the hash's next block boundary apart, then whole hash blocks in one
// pass, then the rest apart.
void
stream_hmac_by(int path, struct crypto_aesctr * stream,
    libhollin_HMAC_SHA256_CTX * hctx, uint8_t * buf, size_t buflen, int enc)
{
	size_t lead, nblocks;

	if (path != CRYPTO_AESCTR_HMAC_ONEPASS) {
		stream_hmac_apart(stream, hctx, buf, buflen, enc);
		return;
	}
	lead = SHA256_lead(&hctx->ictx);
	stream_hmac_apart(stream, hctx, buf, lead, enc);
	nblocks = (buflen - lead) / 64;
	stream_hmac_onepass(stream, hctx, &buf[lead], nblocks, enc);
	lead += 64 * nblocks;
	stream_hmac_apart(stream, hctx, &buf[lead], buflen - lead, enc);
}

void
stream_hmac(struct crypto_aesctr * stream, libhollin_HMAC_SHA256_CTX * hctx,
    uint8_t * buf, size_t buflen, int enc)
{

	stream_hmac_by(crypto_aesctr_hmac_path(stream, hctx, buflen), stream,
	    hctx, buf, buflen, enc);
}

}

struct crypto_aesctr *
crypto_aesctr_init(const struct crypto_aes_key * key, uint64_t nonce)
{
	struct crypto_aesctr * stream;

	if ((stream = static_cast<struct crypto_aesctr *>(
	    hooks_alloc(sizeof(*stream), HOOKS_CTR_STREAM))) == nullptr)
		return (nullptr);
	memlock_hold(stream, sizeof(*stream));
	stream->key = key;
	stream->nonce = nonce;
	stream->bytectr = 0;
	return (stream);
}

void
crypto_aesctr_stream(struct crypto_aesctr * stream, const uint8_t * inbuf,
    uint8_t * outbuf, size_t buflen)
{
	size_t pos = 0;
	size_t nblocks;

	// Finish the block a previous call left half used.
	for (; pos < buflen && (stream->bytectr % 16) != 0; pos++) {
		outbuf[pos] = inbuf[pos] ^ stream->buf[stream->bytectr % 16];
		stream->bytectr++;
	}

	// Now on a block boundary: whole blocks skip buf altogether.
	if ((nblocks = (buflen - pos) / 16) > 0) {
		xor_blocks(stream, stream->bytectr / 16, &inbuf[pos],
		    &outbuf[pos], nblocks);
		pos += 16 * nblocks;
		stream->bytectr += 16 * nblocks;
	}

	// A partial block at the end stays in buf for the next call.
	for (; pos < buflen; pos++) {
		if ((stream->bytectr % 16) == 0)
			refill(stream);
		outbuf[pos] = inbuf[pos] ^ stream->buf[stream->bytectr % 16];
		stream->bytectr++;
	}
}

void
crypto_aesctr_free(struct crypto_aesctr * stream)
{

	if (stream == nullptr)
		return;
	memlock_wipe_release(stream, sizeof(*stream));
	hooks_release(stream, HOOKS_CTR_STREAM);
}

void
crypto_aesctr_buf(const struct crypto_aes_key * key, uint64_t nonce,
    const uint8_t * inbuf, uint8_t * outbuf, size_t buflen)
{
	struct crypto_aesctr stream;

	stream.key = key;
	stream.nonce = nonce;
	stream.bytectr = 0;
	crypto_aesctr_stream(&stream, inbuf, outbuf, buflen);
	insecure_memzero(&stream, sizeof(stream));
}

void
crypto_aesctr_stream_then_hmac(struct crypto_aesctr * stream,
    libhollin_HMAC_SHA256_CTX * hctx, uint8_t * buf, size_t buflen)
{

	stream_hmac(stream, hctx, buf, buflen, 1);
}

int
crypto_aesctr_hmac_path(const struct crypto_aesctr * stream,
    const libhollin_HMAC_SHA256_CTX * hctx, size_t buflen)
{
	size_t lead = SHA256_lead(&hctx->ictx);

	// One pass needs a whole hash block after the lead, the keystream on
	// a block boundary there too, and the key made by the implementation
	// the process chose, its one-pass loop self-tested and the matching
	// compression chosen.
	const struct crypto_aes_impl & im = crypto_aes_key_impl(stream->key);

	if ((buflen < lead + 64) || (((stream->bytectr + lead) % 16) != 0) ||
	    (stream->key->impl != crypto_aes_impl_chosen()) ||
	    !crypto_aes_hardware_onepass() ||
	    (SHA256_impl_chosen() != im.onepass_sha))
		return (CRYPTO_AESCTR_HMAC_APART);
	return (CRYPTO_AESCTR_HMAC_ONEPASS);
}

int
crypto_aesctr_stream_hmac_by(int path, struct crypto_aesctr * stream,
    libhollin_HMAC_SHA256_CTX * hctx, uint8_t * buf, size_t buflen, int enc)
{

	if ((path == CRYPTO_AESCTR_HMAC_ONEPASS) &&
	    (crypto_aesctr_hmac_path(stream, hctx, buflen) != path))
		return (-1);
	stream_hmac_by(path, stream, hctx, buf, buflen, enc);
	return (0);
}

void
crypto_aesctr_hmac_then_stream(struct crypto_aesctr * stream,
    libhollin_HMAC_SHA256_CTX * hctx, uint8_t * buf, size_t buflen)
{

	stream_hmac(stream, hctx, buf, buflen, 0);
}
