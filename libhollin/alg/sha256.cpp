/*
 * Hashes byte strings with SHA-256 and builds HMAC and PBKDF2 on the same buffering code, over a
 * table of interchangeable block compressions. The public functions that compress get a table
 * index from chosen() and hand it to their _with counterparts, which own the scratch memory and
 * wipe it; the underscore-prefixed helpers work on memory passed in and leave the wiping to those
 * callers. Input passes through the context's buffer only where a block is incomplete, and
 * otherwise goes straight to the compression. The choice of index is the one piece of mutable
 * state shared by all calls.
 */
#include <cassert>

#include "libhollin/alg/sha256.h"

#include <array>
#include <bit>
#include <cstring>

#include "libhollin/alg/sha256_armv8.h"
#include "libhollin/alg/sha256_shani.h"
#include "libhollin/cpusupport/cpusupport.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/sysendian.h"

namespace {

// Initial hash value H(0) (FIPS 180-4, 5.3.3).
constexpr std::array<uint32_t, 8> initial_state = {
	0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
	0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19
};

// Message padding: 0x80 then zeros.
constexpr std::array<uint8_t, 64> PAD = {0x80};

// The compression in use: -1 undecided, else a SHA256_IMPL_* index.
cpusupport_choice sha256_choice;

// Scratch layout: W[64] then S[8].
constexpr size_t TMP32_WORDS = 72;
static_assert(sizeof(libhollin_SHA256_CTX) == 8 * 4 + 8 + 64);

// The fixed block both compressions run in the self-test.
constexpr std::array<uint8_t, 64> testblock = [] {
	std::array<uint8_t, 64> b{};

	// The cast keeps the low byte: 0x3b, 0xd8, then 0x175 becomes 0x75. The factor is odd, so the
	// 64 bytes all differ.
	for (size_t i = 0; i < b.size(); i++)
		b[i] = static_cast<uint8_t>(0x9d * i + 0x3b);
	return (b);
}();

inline uint32_t
Ch(uint32_t x, uint32_t y, uint32_t z)
{

	// Bitwise select without a branch: where x has a 1, z cancels out and y remains; where x has a
	// 0, z remains.
	return ((x & (y ^ z)) ^ z);
}

inline uint32_t
Maj(uint32_t x, uint32_t y, uint32_t z)
{

	return ((x & (y | z)) | (y & z));
}

inline uint32_t
Sigma0(uint32_t x)
{

	return (std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22));
}

inline uint32_t
Sigma1(uint32_t x)
{

	return (std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25));
}

inline uint32_t
sigma0(uint32_t x)
{

	return (std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3));
}

inline uint32_t
sigma1(uint32_t x)
{

	return (std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10));
}

// One round on S, with the roles of the eight words rotated by the caller
// instead of moving the words.
#define RND(a, b, c, d, e, f, g, h, k, w) do {				\
	h += Sigma1(e) + Ch(e, f, g) + (k) + (w);			\
	d += h;								\
	h += Sigma0(a) + Maj(a, b, c);					\
} while (0)

// The portable FIPS 180-4 compression.
void
transform_portable(uint32_t state[8], const uint8_t block[64],
    uint32_t W[64], uint32_t S[8])
{

	for (int i = 0; i < 16; i++)
		W[i] = libhollin_be32dec(&block[4 * i]);
	for (int i = 16; i < 64; i++)
		W[i] = sigma1(W[i - 2]) + W[i - 7] + sigma0(W[i - 15]) +
		    W[i - 16];

	// Work on a copy, since the old chaining value is added back after the last round.
	memcpy(S, state, 32);
	// Each round leaves the new a in the word that held h and the new e in the one that held d, so
	// the next call shifts its arguments by one: after round 0 the new a is in S[7]. Eight rounds
	// bring the roles back to their own words, hence the step of 8.
	for (int i = 0; i < 64; i += 8) {
		RND(S[0], S[1], S[2], S[3], S[4], S[5], S[6], S[7],
		    SHA256_K[i + 0], W[i + 0]);
		RND(S[7], S[0], S[1], S[2], S[3], S[4], S[5], S[6],
		    SHA256_K[i + 1], W[i + 1]);
		RND(S[6], S[7], S[0], S[1], S[2], S[3], S[4], S[5],
		    SHA256_K[i + 2], W[i + 2]);
		RND(S[5], S[6], S[7], S[0], S[1], S[2], S[3], S[4],
		    SHA256_K[i + 3], W[i + 3]);
		RND(S[4], S[5], S[6], S[7], S[0], S[1], S[2], S[3],
		    SHA256_K[i + 4], W[i + 4]);
		RND(S[3], S[4], S[5], S[6], S[7], S[0], S[1], S[2],
		    SHA256_K[i + 5], W[i + 5]);
		RND(S[2], S[3], S[4], S[5], S[6], S[7], S[0], S[1],
		    SHA256_K[i + 6], W[i + 6]);
		RND(S[1], S[2], S[3], S[4], S[5], S[6], S[7], S[0],
		    SHA256_K[i + 7], W[i + 7]);
	}
	for (int i = 0; i < 8; i++)
		state[i] += S[i];
}

#undef RND

void
blocks_portable(uint32_t state[8], const uint8_t * in, size_t nblocks,
    uint32_t tmp32[TMP32_WORDS])
{

	// Every block overwrites the same scratch, so one wipe by the caller after the last block
	// covers them all. With nblocks 0 state is unchanged.
	for (; nblocks > 0; nblocks--, in += 64)
		transform_portable(state, in, &tmp32[0], &tmp32[64]);
}

// A hardware compression in the table's shape: it needs no scratch.
template <void (* blocks)(uint32_t *, const uint8_t *, size_t)>
void
blocks_fast(uint32_t state[8], const uint8_t * in, size_t nblocks,
    uint32_t *)
{

	blocks(state, in, nblocks);
}

#if defined(__x86_64__)
// The SHA-extensions code also needs SSSE3 (the byte shuffle) and SSE4.1
// (the word blends).
int
shani_runs(void)
{

	return (cpusupport_x86_shani() && cpusupport_x86_ssse3() &&
	    cpusupport_x86_sse41());
}

constexpr SHA256_impl shani_entry = {"shani", shani_runs,
    "Disabling SHANI due to failed self-test",
    blocks_fast<SHA256_Transform_shani_blocks>};
#else
constexpr auto shani_entry = cpusupport_absent<SHA256_impl>("shani");
#endif

#if defined(__aarch64__)
constexpr SHA256_impl armv8_entry = {"armv8", cpusupport_arm_sha2,
    "Disabling ARMv8 SHA-256 due to failed self-test",
    blocks_fast<SHA256_Transform_armv8_blocks>};
#else
constexpr auto armv8_entry = cpusupport_absent<SHA256_impl>("armv8");
#endif

// Indexed by SHA256_IMPL_*.
constexpr SHA256_impl impls[] = {
	{"portable", cpusupport_always, nullptr, blocks_portable},
	shani_entry,
	armv8_entry,
};
static_assert(std::size(impls) == SHA256_NIMPL);

// Returns 0 if candidate and the portable code, called directly (the choice
// is not made yet), agree on one compression of the test block.
int
selftest(const SHA256_impl & candidate)
{
	uint32_t tmp32[TMP32_WORDS];
	uint32_t state_sw[8];
	uint32_t state_fast[8];

	memcpy(state_sw, initial_state.data(), sizeof(state_sw));
	memcpy(state_fast, initial_state.data(), sizeof(state_fast));
	blocks_portable(state_sw, testblock.data(), 1, tmp32);
	candidate.blocks(state_fast, testblock.data(), 1, tmp32);
	insecure_memzero(tmp32, sizeof(tmp32));
	return (memcmp(state_sw, state_fast, sizeof(state_sw)) != 0);
}

int
decide(void)
{

	return (cpusupport_decide(impls, selftest));
}

// The compression to use; after the first call one load and compare.
inline int
chosen(void)
{

	return (cpusupport_choose(sha256_choice, decide));
}

// Compress nblocks consecutive blocks with implementation impl.
inline void
transform_blocks(int impl, uint32_t state[8], const uint8_t * in,
    size_t nblocks, uint32_t tmp32[TMP32_WORDS])
{

	// The caller vouches for impl: it must name an entry this processor can run.
	impls[impl].blocks(state, in, nblocks, tmp32);
}

void
_SHA256_Init(libhollin_SHA256_CTX * ctx)
{

	ctx->count = 0;
	memcpy(ctx->state, initial_state.data(), sizeof(ctx->state));
}

void
_SHA256_Update(int impl, libhollin_SHA256_CTX * ctx, const uint8_t * in,
    size_t len, uint32_t tmp32[TMP32_WORDS])
{
	size_t r;

	// Besides saving work, this keeps a null in away from memcpy.
	if (len == 0)
		return;

	// count is in bits, so this is the number of bytes waiting in buf: after 100 bytes count is
	// 800 and r is 36. It must be read before count moves on.
	r = (ctx->count >> 3) & 0x3f;
	ctx->count += static_cast<uint64_t>(len) << 3;

	// With r = 36, 27 bytes fit without completing the block, while 28 fill it and are compressed
	// at once. Hence buf never holds a full block between calls.
	if (len < 64 - r) {
		memcpy(&ctx->buf[r], in, len);
		return;
	}

	// Complete the buffered block (if any), then hash whole blocks
	// straight from the input.
	if (r != 0) {
		memcpy(&ctx->buf[r], in, 64 - r);
		transform_blocks(impl, ctx->state, ctx->buf, 1, tmp32);
		in += 64 - r;
		len -= 64 - r;
	}
	// Traced with r = 36 and len = 200: 28 bytes completed the buffer, 172 remain, two whole
	// blocks are hashed from in and 44 bytes are kept.
	transform_blocks(impl, ctx->state, in, len / 64, tmp32);
	in += len & ~static_cast<size_t>(63);
	len &= 63;

	if (len > 0)
		memcpy(ctx->buf, in, len);
}

void
SHA256_Pad(int impl, libhollin_SHA256_CTX * ctx,
    uint32_t tmp32[TMP32_WORDS])
{
	size_t r;

	r = (ctx->count >> 3) & 0x3f;
	// The 0x80 byte and the 8-byte length must both fit. With r = 55 there is room for just the
	// 0x80 before the length; from r = 56 on a second block is needed. r is at most 63, so the
	// 0x80 fits in the first either way.
	if (r < 56) {
		memcpy(&ctx->buf[r], PAD.data(), 56 - r);
	} else {
		memcpy(&ctx->buf[r], PAD.data(), 64 - r);
		transform_blocks(impl, ctx->state, ctx->buf, 1, tmp32);
		// The 0x80 went out with the previous block, so this one has only zeros ahead of the
		// length.
		memset(ctx->buf, 0, 56);
	}
	// The padding was written into buf directly rather than through _SHA256_Update, so count is
	// still the length of the message alone.
	libhollin_be64enc(&ctx->buf[56], ctx->count);
	transform_blocks(impl, ctx->state, ctx->buf, 1, tmp32);
}

void
_SHA256_Final(int impl, uint8_t digest[32], libhollin_SHA256_CTX * ctx,
    uint32_t tmp32[TMP32_WORDS])
{

	// Leaves ctx padded and unfit for more input; the callers wipe or overwrite it.
	SHA256_Pad(impl, ctx, tmp32);
	for (int i = 0; i < 8; i++)
		libhollin_be32enc(&digest[4 * i], ctx->state[i]);
}

void
_HMAC_SHA256_Init(int impl, libhollin_HMAC_SHA256_CTX * ctx,
    const uint8_t * K, size_t Klen, uint32_t tmp32[TMP32_WORDS],
    uint8_t pad[64], uint8_t khash[32])
{

	// A long key is replaced by its hash.
	if (Klen > 64) {
		_SHA256_Init(&ctx->ictx);
		_SHA256_Update(impl, &ctx->ictx, K, Klen, tmp32);
		_SHA256_Final(impl, khash, &ctx->ictx, tmp32);
		// K now points into the caller's khash, which both pad loops below read.
		K = khash;
		Klen = 32;
	}

	_SHA256_Init(&ctx->ictx);
	// Bytes past the key stay 0x36, which is the same as extending the key with zeros to 64 bytes.
	// A key of exactly 64 bytes is used as it is.
	memset(pad, 0x36, 64);
	for (size_t i = 0; i < Klen; i++)
		pad[i] ^= K[i];
	_SHA256_Update(impl, &ctx->ictx, pad, 64, tmp32);

	_SHA256_Init(&ctx->octx);
	memset(pad, 0x5c, 64);
	for (size_t i = 0; i < Klen; i++)
		pad[i] ^= K[i];
	_SHA256_Update(impl, &ctx->octx, pad, 64, tmp32);
}

void
_HMAC_SHA256_Update(int impl, libhollin_HMAC_SHA256_CTX * ctx,
    const uint8_t * in, size_t len, uint32_t tmp32[TMP32_WORDS])
{

	_SHA256_Update(impl, &ctx->ictx, in, len, tmp32);
}

void
_HMAC_SHA256_Final(int impl, uint8_t digest[32],
    libhollin_HMAC_SHA256_CTX * ctx, uint32_t tmp32[TMP32_WORDS],
    uint8_t ihash[32])
{

	_SHA256_Final(impl, ihash, &ctx->ictx, tmp32);
	// The outer hash covers 64 + 32 = 96 bytes, so one more compression finishes it.
	_SHA256_Update(impl, &ctx->octx, ihash, 32, tmp32);
	_SHA256_Final(impl, digest, &ctx->octx, tmp32);
}

}

void
libhollin_SHA256_Init(libhollin_SHA256_CTX * ctx)
{

	_SHA256_Init(ctx);
}

void
SHA256_Update_with(int impl, libhollin_SHA256_CTX * ctx, const uint8_t * in,
    size_t len)
{
	uint32_t tmp32[TMP32_WORDS];

	_SHA256_Update(impl, ctx, in, len, tmp32);
	insecure_memzero(tmp32, sizeof(tmp32));
}

void
SHA256_Final_with(int impl, uint8_t digest[32], libhollin_SHA256_CTX * ctx)
{
	uint32_t tmp32[TMP32_WORDS];
	uint8_t out[32];

	// Through a local copy, so that digest may overlap the context.
	_SHA256_Final(impl, out, ctx, tmp32);
	// The wipe has to come before the copy: with digest overlapping ctx, the other order would
	// erase the result.
	insecure_memzero(ctx, sizeof(*ctx));
	memcpy(digest, out, sizeof(out));
	insecure_memzero(out, sizeof(out));
	insecure_memzero(tmp32, sizeof(tmp32));
}

void
SHA256_Buf_with(int impl, const uint8_t * in, size_t len,
    uint8_t digest[32])
{
	libhollin_SHA256_CTX ctx;
	uint32_t tmp32[TMP32_WORDS];

	_SHA256_Init(&ctx);
	_SHA256_Update(impl, &ctx, in, len, tmp32);
	// All of in has been absorbed by now, which is what lets digest be the same memory.
	_SHA256_Final(impl, digest, &ctx, tmp32);
	insecure_memzero(&ctx, sizeof(ctx));
	insecure_memzero(tmp32, sizeof(tmp32));
}

void
HMAC_SHA256_Init_with(int impl, libhollin_HMAC_SHA256_CTX * ctx,
    const uint8_t * K, size_t Klen)
{
	uint32_t tmp32[TMP32_WORDS];
	uint8_t pad[64];
	uint8_t khash[32];

	_HMAC_SHA256_Init(impl, ctx, K, Klen, tmp32, pad, khash);
	insecure_memzero(tmp32, sizeof(tmp32));
	insecure_memzero(pad, sizeof(pad));
	insecure_memzero(khash, sizeof(khash));
}

void
HMAC_SHA256_Update_with(int impl, libhollin_HMAC_SHA256_CTX * ctx,
    const uint8_t * in, size_t len)
{
	uint32_t tmp32[TMP32_WORDS];

	_HMAC_SHA256_Update(impl, ctx, in, len, tmp32);
	insecure_memzero(tmp32, sizeof(tmp32));
}

void
HMAC_SHA256_Final_with(int impl, uint8_t digest[32],
    libhollin_HMAC_SHA256_CTX * ctx)
{
	uint32_t tmp32[TMP32_WORDS];
	uint8_t ihash[32];
	uint8_t out[32];

	_HMAC_SHA256_Final(impl, out, ctx, tmp32, ihash);
	insecure_memzero(ctx, sizeof(*ctx));
	memcpy(digest, out, sizeof(out));
	insecure_memzero(out, sizeof(out));
	insecure_memzero(tmp32, sizeof(tmp32));
	insecure_memzero(ihash, sizeof(ihash));
}

void
HMAC_SHA256_Buf_with(int impl, const uint8_t * K, size_t Klen,
    const uint8_t * in, size_t len, uint8_t digest[32])
{
	libhollin_HMAC_SHA256_CTX ctx;
	uint32_t tmp32[TMP32_WORDS];
	uint8_t tmp8[96];

	// Key pad in tmp8[0..63], key hash in tmp8[64..95]; the inner hash
	// reuses tmp8[0..31].  digest is written only by the last step.
	_HMAC_SHA256_Init(impl, &ctx, K, Klen, tmp32, &tmp8[0], &tmp8[64]);
	_HMAC_SHA256_Update(impl, &ctx, in, len, tmp32);
	// The key pad has been absorbed by now, so its first 32 bytes are free for the inner digest.
	_HMAC_SHA256_Final(impl, digest, &ctx, tmp32, &tmp8[0]);
	insecure_memzero(&ctx, sizeof(ctx));
	insecure_memzero(tmp32, sizeof(tmp32));
	insecure_memzero(tmp8, sizeof(tmp8));
}

void
PBKDF2_SHA256_with(int impl, const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t c, uint8_t * buf,
    size_t dkLen)
{
	// Keyed states, pads and blocks are all password material; the guards
	// wipe them however the function is left.
	wiped<libhollin_HMAC_SHA256_CTX> Phctx, PShctx, hctx;
	wiped<uint32_t[TMP32_WORDS]> tmp32;
	wiped<uint8_t[96]> tmp8;
	wiped<uint8_t[32]> U, T;
	uint8_t ivec[4];

	// The block counter is 32 bits.
	assert(dkLen <= 32 * (size_t)(UINT32_MAX));

	// Key once with the password, absorb the salt once; every block and
	// iteration starts from a copy of these.
	_HMAC_SHA256_Init(impl, &Phctx.v, passwd, passwdlen, tmp32.v,
	    &tmp8.v[0], &tmp8.v[64]);
	memcpy(&PShctx.v, &Phctx.v, sizeof(PShctx.v));
	_HMAC_SHA256_Update(impl, &PShctx.v, salt, saltlen, tmp32.v);

	// With dkLen = 40 this runs twice, writing 32 and then 8 bytes; with 0 it writes nothing.
	for (size_t i = 0; i * 32 < dkLen; i++) {
		// Blocks are numbered from 1; the assertion above keeps i + 1 within 32 bits.
		libhollin_be32enc(ivec, static_cast<uint32_t>(i + 1));
		// Finalising pads the context in place, so each block needs a fresh copy.
		memcpy(&hctx.v, &PShctx.v, sizeof(hctx.v));
		_HMAC_SHA256_Update(impl, &hctx.v, ivec, 4, tmp32.v);
		_HMAC_SHA256_Final(impl, U.v, &hctx.v, tmp32.v, &tmp8.v[0]);
		memcpy(T.v, U.v, 32);

		// Starts at 2 because U already holds the first iteration, so c = 0 gives the same as c =
		// 1.
		for (uint64_t j = 2; j <= c; j++) {
			// Only the first iteration takes the salt, so these resume from the key alone. Each
			// then costs two compressions, one for the inner hash and one for the outer.
			memcpy(&hctx.v, &Phctx.v, sizeof(hctx.v));
			_HMAC_SHA256_Update(impl, &hctx.v, U.v, 32, tmp32.v);
			// U is both input and output: it was absorbed before this overwrites it.
			_HMAC_SHA256_Final(impl, U.v, &hctx.v, tmp32.v,
			    &tmp8.v[0]);
			for (int k = 0; k < 32; k++)
				T.v[k] ^= U.v[k];
		}

		size_t clen = dkLen - i * 32;
		if (clen > 32)
			clen = 32;
		memcpy(&buf[i * 32], T.v, clen);
	}
}

void
SHA256_Transform_portable(uint32_t state[8], const uint8_t block[64])
{
	uint32_t tmp32[TMP32_WORDS];

	transform_portable(state, block, &tmp32[0], &tmp32[64]);
	insecure_memzero(tmp32, sizeof(tmp32));
}

int
SHA256_impl_chosen(void)
{

	return (chosen());
}

const char *
SHA256_impl_name(int impl)
{

	return (cpusupport_impl(impls, impl).name);
}

int
SHA256_impl_runs(int impl)
{

	return (cpusupport_impl(impls, impl).runs());
}

const SHA256_impl &
SHA256_impl_entry(int impl)
{

	return (cpusupport_impl(impls, impl));
}

int
SHA256_rechoose(int impl, const SHA256_impl & stand_in)
{

	cpusupport_choice_set(sha256_choice, -1);
	cpusupport_choice_set(sha256_choice,
	    cpusupport_decide(impls, selftest, impl, &stand_in));
	return (chosen());
}

void
libhollin_SHA256_Update(libhollin_SHA256_CTX * ctx, const uint8_t * in,
    size_t len)
{

	// The context does not record which compression it used; they share one state layout, so
	// updates to one hash could use different ones.
	SHA256_Update_with(chosen(), ctx, in, len);
}

void
libhollin_SHA256_Final(uint8_t digest[32], libhollin_SHA256_CTX * ctx)
{

	SHA256_Final_with(chosen(), digest, ctx);
}

void
libhollin_SHA256_Buf(const uint8_t * in, size_t len, uint8_t digest[32])
{

	SHA256_Buf_with(chosen(), in, len, digest);
}

void
libhollin_HMAC_SHA256_Init(libhollin_HMAC_SHA256_CTX * ctx,
    const uint8_t * K, size_t Klen)
{

	// Unlike libhollin_SHA256_Init this needs the choice, since keying compresses at least two
	// blocks.
	HMAC_SHA256_Init_with(chosen(), ctx, K, Klen);
}

void
libhollin_HMAC_SHA256_Update(libhollin_HMAC_SHA256_CTX * ctx,
    const uint8_t * in, size_t len)
{

	HMAC_SHA256_Update_with(chosen(), ctx, in, len);
}

void
libhollin_HMAC_SHA256_Final(uint8_t digest[32],
    libhollin_HMAC_SHA256_CTX * ctx)
{

	HMAC_SHA256_Final_with(chosen(), digest, ctx);
}

void
libhollin_HMAC_SHA256_Buf(const uint8_t * K, size_t Klen, const uint8_t * in,
    size_t len, uint8_t digest[32])
{

	HMAC_SHA256_Buf_with(chosen(), K, Klen, in, len, digest);
}

void
PBKDF2_SHA256(const uint8_t * passwd, size_t passwdlen, const uint8_t * salt,
    size_t saltlen, uint64_t c, uint8_t * buf, size_t dkLen)
{

	PBKDF2_SHA256_with(chosen(), passwd, passwdlen, salt, saltlen, c,
	    buf, dkLen);
}
