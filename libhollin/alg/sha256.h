#ifndef LIBHOLLIN_ALG_SHA256_H
#define LIBHOLLIN_ALG_SHA256_H

#include <cassert>
#include <cstddef>
#include <cstdint>

// SHA-256, HMAC-SHA256 and PBKDF2-HMAC-SHA256.  None of these functions can
// fail.  A pointer whose length is 0 is never dereferenced and may be null.
// Each function wipes the temporaries it used before it returns.

// The hashing context.  buf holds the first (count / 8) mod 64 bytes of the
// block in progress.
struct libhollin_SHA256_CTX {
	uint32_t state[8];	// chaining value
	uint64_t count;		// message bits absorbed, modulo 2^64
	uint8_t buf[64];	// partial block
};

// The HMAC context: the inner hash has absorbed the key XOR 0x36 block, the
// outer one the key XOR 0x5c block.  May be copied by value at any point.
struct libhollin_HMAC_SHA256_CTX {
	libhollin_SHA256_CTX ictx;
	libhollin_SHA256_CTX octx;
};

// libhollin_SHA256_Init(ctx): starts a new hash in ctx.
void libhollin_SHA256_Init(libhollin_SHA256_CTX * ctx);

// libhollin_SHA256_Update(ctx, in, len): absorbs the len bytes at in into
// ctx.  A len of 0 changes nothing.
void libhollin_SHA256_Update(libhollin_SHA256_CTX * ctx,
    const uint8_t * in, size_t len);

// libhollin_SHA256_Final(digest, ctx): writes the 32-byte digest of all that
// ctx absorbed to digest, then wipes ctx (which must be initialised again
// before further use).  digest may overlap ctx.
void libhollin_SHA256_Final(uint8_t digest[32], libhollin_SHA256_CTX * ctx);

// libhollin_SHA256_Buf(in, len, digest): writes the 32-byte SHA-256 of the
// len bytes at in to digest.  digest may be the same memory as in.
void libhollin_SHA256_Buf(const uint8_t * in, size_t len, uint8_t digest[32]);

// libhollin_HMAC_SHA256_Init(ctx, K, Klen): keys ctx with the Klen bytes at
// K (a key longer than 64 bytes is replaced by its SHA-256).
void libhollin_HMAC_SHA256_Init(libhollin_HMAC_SHA256_CTX * ctx,
    const uint8_t * K, size_t Klen);

// libhollin_HMAC_SHA256_Update(ctx, in, len): absorbs the len bytes at in
// into ctx.  A len of 0 changes nothing.
void libhollin_HMAC_SHA256_Update(libhollin_HMAC_SHA256_CTX * ctx,
    const uint8_t * in, size_t len);

// libhollin_HMAC_SHA256_Final(digest, ctx): writes the 32-byte HMAC of all
// that ctx absorbed to digest, then wipes ctx (which must be keyed again
// before further use).
void libhollin_HMAC_SHA256_Final(uint8_t digest[32],
    libhollin_HMAC_SHA256_CTX * ctx);

// libhollin_HMAC_SHA256_Buf(K, Klen, in, len, digest): writes the 32-byte
// HMAC-SHA256 under the Klen-byte key K of the len bytes at in to digest.
// digest is written last, so it may be the same memory as in or as K.
void libhollin_HMAC_SHA256_Buf(const uint8_t * K, size_t Klen,
    const uint8_t * in, size_t len, uint8_t digest[32]);

// PBKDF2_SHA256(passwd, passwdlen, salt, saltlen, c, buf, dkLen): writes
// dkLen bytes of PBKDF2 with HMAC-SHA256, password passwd, salt salt and c
// iterations (0 counts as 1) to buf.  dkLen must be at most 32 * (2^32 - 1);
// a larger dkLen stops the process by assertion.  buf may not overlap
// passwd or salt.
void PBKDF2_SHA256(const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t c, uint8_t * buf,
    size_t dkLen);

// SHA256_lead(ctx): the number of bytes, 0 to 63, that ctx must absorb to
// stand on a 64-byte block boundary.
inline size_t
SHA256_lead(const libhollin_SHA256_CTX * ctx)
{

	return ((64 - (ctx->count / 8) % 64) % 64);
}

// SHA256_absorb_blocks(ctx, nblocks, compress): for code that compresses
// whole blocks itself (a loop that hashes while it encrypts).  ctx must
// stand on a block boundary (assertion).  compress(state) must compress
// nblocks consecutive 64-byte blocks into the chaining value state; ctx
// then accounts for them as libhollin_SHA256_Update would have.
template <class F>
inline void
SHA256_absorb_blocks(libhollin_SHA256_CTX * ctx, size_t nblocks,
    F && compress)
{

	assert(SHA256_lead(ctx) == 0);
	compress(ctx->state);
	ctx->count += 512 * static_cast<uint64_t>(nblocks);
}

// Internal entry points, not part of the library's interface.

// SHA256_Transform_portable(state, block): one compression of the 64 bytes
// at block into state with the portable code, whatever this process chose.
void SHA256_Transform_portable(uint32_t state[8], const uint8_t block[64]);

// The compressions, indexed from 0 to SHA256_NIMPL - 1, the portable one
// first.  Each exists in the table on every target but runs only on its
// processor: the SHA-extensions one on x86-64 with the SHA extensions, SSSE3
// and SSE4.1, the ARMv8 one on aarch64 with the SHA-256 instructions.
constexpr int SHA256_IMPL_PORTABLE = 0;
constexpr int SHA256_IMPL_SHANI = 1;
constexpr int SHA256_IMPL_ARMV8 = 2;
constexpr int SHA256_NIMPL = 3;

// SHA256_IMPL_HARDWARE: this target's hardware compression (the SHA
// extensions on x86-64, the ARMv8 one on aarch64; the portable one elsewhere,
// which has none).
#if defined(__x86_64__)
constexpr int SHA256_IMPL_HARDWARE = SHA256_IMPL_SHANI;
#elif defined(__aarch64__)
constexpr int SHA256_IMPL_HARDWARE = SHA256_IMPL_ARMV8;
#else
constexpr int SHA256_IMPL_HARDWARE = SHA256_IMPL_PORTABLE;
#endif

// One entry of the table of compressions, in the shape of every dispatch
// table (libhollin/cpusupport/cpusupport.h): name, runs, the warning of a
// failed self-test, then blocks(state, in, nblocks, tmp32), which compresses
// the nblocks consecutive 64-byte blocks at in into state, in order, with
// tmp32 as 72 words of scratch that the caller wipes.  The fast entries
// need no alignment of either pointer; an entry not built here has null
// functions.
struct SHA256_impl {
	const char * name;
	int (* runs)(void);
	const char * warning;
	void (* blocks)(uint32_t state[8], const uint8_t * in, size_t nblocks,
	    uint32_t * tmp32);
};

// SHA256_impl_chosen(): the compression this process hashes with.  Makes
// the choice (feature queries, then self-test of the fast entry against
// the portable one) if no hash has run yet.
int SHA256_impl_chosen(void);

// SHA256_impl_name(impl): a short name of compression impl, for messages.
const char * SHA256_impl_name(int impl);

// SHA256_impl_runs(impl): 1 if this processor can run compression impl, 0
// if not; no self-test.
int SHA256_impl_runs(int impl);

// SHA256_impl_entry(impl): the table's entry impl, for a test to start a
// stand-in from.
const struct SHA256_impl & SHA256_impl_entry(int impl);

// SHA256_rechoose(impl, stand_in): makes the choice again, as at the first
// compression, but self-tests stand_in in place of entry impl (a failure
// warns and leaves errno 0, as there); returns the new choice.  Later
// compressions run the table's own entries, whatever stand_in holds.  Not
// to be called while another thread hashes.
int SHA256_rechoose(int impl, const struct SHA256_impl & stand_in);

// SHA256_Update_with, SHA256_Final_with, SHA256_Buf_with,
// HMAC_SHA256_Init_with, HMAC_SHA256_Update_with, HMAC_SHA256_Final_with,
// HMAC_SHA256_Buf_with, PBKDF2_SHA256_with: the functions above without the
// prefix libhollin_ (and PBKDF2_SHA256), compressing with impl whatever the
// process chose.  impl must be one that SHA256_impl_runs allows.  The
// public functions are these with the chosen compression.
void SHA256_Update_with(int impl, libhollin_SHA256_CTX * ctx,
    const uint8_t * in, size_t len);
void SHA256_Final_with(int impl, uint8_t digest[32],
    libhollin_SHA256_CTX * ctx);
void SHA256_Buf_with(int impl, const uint8_t * in, size_t len,
    uint8_t digest[32]);
void HMAC_SHA256_Init_with(int impl, libhollin_HMAC_SHA256_CTX * ctx,
    const uint8_t * K, size_t Klen);
void HMAC_SHA256_Update_with(int impl, libhollin_HMAC_SHA256_CTX * ctx,
    const uint8_t * in, size_t len);
void HMAC_SHA256_Final_with(int impl, uint8_t digest[32],
    libhollin_HMAC_SHA256_CTX * ctx);
void HMAC_SHA256_Buf_with(int impl, const uint8_t * K, size_t Klen,
    const uint8_t * in, size_t len, uint8_t digest[32]);
void PBKDF2_SHA256_with(int impl, const uint8_t * passwd, size_t passwdlen,
    const uint8_t * salt, size_t saltlen, uint64_t c, uint8_t * buf,
    size_t dkLen);

// SHA256_K: the round constants K (FIPS 180-4, 4.2.2), shared by the
// portable, the SHA-extensions and the ARMv8 compressions; aligned so that
// vector code loads four at a time.
alignas(16) static constexpr uint32_t SHA256_K[64] = {
	0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5,
	0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
	0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
	0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
	0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc,
	0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
	0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
	0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
	0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
	0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
	0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3,
	0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
	0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5,
	0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
	0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
	0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2
};

#endif
