// What the container operations leave behind, on success and on failure:
// no half of the derived key, no keyed HMAC state, no authentication code
// computed over damaged data and no decrypted chunk may outlive the call on
// its stack; the expanded AES key, the counter-mode state and the cookie are
// wiped before they are freed; the key derivation's blocks and scratch are
// wiped, and so are the stream buffers.  The secrets are worked out after
// each call from its container and passphrase.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib-platform/crypto/crypto_morvex.h"
#include "lib/morvexenc/morvexenc.h"
#include "lib/morvexenc/morvexenc_pipeline.h"
#include "libhollin/alg/sha256.h"
#include "libhollin/crypto/crypto_aes.h"
#include "libhollin/crypto/crypto_aesctr.h"
#include "libhollin/util/sysendian.h"
#include "tests/helpers/cookie_streams.h"
#include "tests/helpers/hooks.h"
#include "tests/helpers/result_name.h"
#include "tests/helpers/wipe_observer.h"

using namespace morvexenc_internal;

namespace {

using bytes = std::vector<uint8_t>;

const std::string PASSPHRASE = "what the wipes leave";
const std::string WRONG = "not what the wipes leave";

// r and p give B and XY lengths that nothing else wipes.
constexpr int LOGN = 4;
constexpr uint32_t R = 3, P = 5;
constexpr size_t B_LEN = 128 * R * P;
constexpr size_t XY_LEN = 256 * R + 64;
// Pieces of the test streams: one read's worth for enc, and for dec with
// the trailer held back.  The body's chunks are the pipeline's, on the
// heap, wiped all at once on the caller's thread when they are released.
constexpr size_t ENC_CHUNK = 65536;
constexpr size_t DEC_CHUNK = 65536 + 32;

const uint8_t *
u8(const std::string & s)
{

	return (reinterpret_cast<const uint8_t *>(s.data()));
}

bytes
plaintext(size_t n)
{
	bytes b(n);
	uint32_t x = 0x2545f491;

	for (size_t i = 0; i < n; i++) {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		b[i] = static_cast<uint8_t>(x);
	}
	return (b);
}

// Every object allocated through the cipher and cookie seams during a run,
// with the number of wipes made before it.
struct allocation {
	const void * p;
	size_t len;
	size_t mark;
};
std::vector<allocation> allocations;
const wipe_observer * watching;

void *
recorded(size_t n)
{
	void * p = malloc(n);

	if (p != nullptr)
		allocations.push_back({p, n, watching->mark()});
	return (p);
}

// The alloc hooks of both layers, recording into one list.
void *
recorded(size_t n, hooks_site)
{

	return (recorded(n));
}

void *
recorded(size_t n, morvexenc_site)
{

	return (recorded(n));
}

// The derived key of container c under passphrase pw.
bytes
derived_key(const bytes & c, const std::string & pw)
{
	bytes dk(64);

	EXPECT_EQ(crypto_morvex(u8(pw), pw.size(), &c[16], 32,
	    static_cast<uint64_t>(1) << c[7], libhollin_be32dec(&c[8]),
	    libhollin_be32dec(&c[12]), dk.data(), dk.size()), 0);
	return (dk);
}

// The outer state of an HMAC keyed with the len bytes at K: it stays put
// from keying to the end of the MAC, so it must go by a wipe.
bytes
outer_keyed_state(const uint8_t * K, size_t len)
{
	libhollin_HMAC_SHA256_CTX ctx;
	bytes s(32);

	libhollin_HMAC_SHA256_Init(&ctx, K, len);
	memcpy(s.data(), ctx.octx.state, 32);
	return (s);
}

// The MAC under the second half of dk of the first len bytes of c.
bytes
mac_of(const bytes & dk, const bytes & c, size_t len)
{
	bytes d(32);

	libhollin_HMAC_SHA256_Buf(&dk[32], 32, c.data(), len, d.data());
	return (d);
}

// The authentication codes a decryption of c with dk computes and that
// nobody else knows: the header's under the key of a wrong passphrase (it
// would let a typing error be tested without the derivation), the
// trailer's over a damaged container (a forgery).
std::vector<std::pair<std::string, bytes>>
computed_macs(const bytes & dk, const bytes & c, int rc)
{

	if (rc == RESULT_ERR_PASSPHRASE)
		return {{"header MAC under the wrong key", mac_of(dk, c, 64)}};
	if (rc == RESULT_ERR_INVALID)
		return {{"MAC of the damaged container",
		    mac_of(dk, c, c.size() - 32)}};
	return {};
}

class WipesOps : public testing::Test {
protected:
	void
	SetUp() override
	{
		hooks->alloc = recorded;
		container_hooks->alloc = recorded;
		watching = &obs;
	}

	void
	TearDown() override
	{

		watching = nullptr;
	}

	// Runs fn under the observer with a fresh list of allocations.
	void
	observe(const std::function<void(void)> & fn)
	{

		allocations.clear();
		obs.run(fn);
	}

	// What every run must show: each secret gone by a wipe (and seen at
	// least once, so that the search was not in vain), every object of
	// the seams (at least objects of them) wiped whole after it was
	// allocated, and the derivation's blocks and scratch wiped.
	void
	expect_wiped(const std::vector<std::pair<std::string, bytes>> & secrets,
	    size_t objects)
	{
		size_t seen = 0;

		for (const auto & [name, s] : secrets) {
			EXPECT_EQ(obs.leftovers(s), "") << name;
			seen += obs.sightings(s);
		}
		EXPECT_GT(seen, 0u);
		EXPECT_GE(allocations.size(), objects);
		for (const allocation & a : allocations)
			EXPECT_TRUE(obs.wiped(a.p, a.len, a.mark)) << a.len;
		EXPECT_GE(obs.count(B_LEN, false), 1u);
		EXPECT_GE(obs.count(XY_LEN, false), 1u);
	}

	// The key's halves, the HMAC keyed with its second half, and the
	// HMAC keyed with the passphrase that the derivation's PBKDF2 uses.
	static std::vector<std::pair<std::string, bytes>>
	key_secrets(const bytes & dk, const std::string & pw)
	{

		return {
			{"key_enc", bytes(dk.begin(), dk.begin() + 32)},
			{"key_hmac", bytes(dk.begin() + 32, dk.end())},
			{"key_hmac keyed state", outer_keyed_state(&dk[32], 32)},
			{"passphrase keyed state",
			    outer_keyed_state(u8(pw), pw.size())},
		};
	}

	bytes
	container(const bytes & pt)
	{
		morvexenc_params p = enc_params();
		bytes c(pt.size() + 128);

		EXPECT_EQ(rcode(morvexenc_buf(pt.data(), pt.size(), c.data(),
		    u8(PASSPHRASE), PASSPHRASE.size(), &p, 0, 1)), RESULT_OK);
		return (c);
	}

	static morvexenc_params
	enc_params()
	{

		return (morvexenc_params{0, 0.5, 300.0, LOGN, R, P});
	}

	static morvexenc_params
	dec_params()
	{

		return (morvexenc_params{0, 0.5, 300.0, 0, 0, 0});
	}

	wipe_observer obs;

private:
	hooks_scope hooks;
	morvexenc_hooks_scope container_hooks;
};

// A decryption to run: the passphrase, and whether the body is damaged.
struct dec_case {
	const char * name;
	const std::string * pw;
	bool damage;
	int rc;
};

const dec_case DEC_CASES[] = {
	{"success", &PASSPHRASE, false, RESULT_OK},
	{"wrong passphrase", &WRONG, false, RESULT_ERR_PASSPHRASE},
	{"damaged body", &PASSPHRASE, true, RESULT_ERR_INVALID},
};

TEST_F(WipesOps, BufferEncryption)
{
	const bytes pt = plaintext(1000);
	bytes c(pt.size() + 128);
	int rc = -1;

	observe([&]() {
		morvexenc_params p = enc_params();

		rc = morvexenc_buf(pt.data(), pt.size(), c.data(),
		    u8(PASSPHRASE), PASSPHRASE.size(), &p, 0, 1);
	});
	ASSERT_EQ(rcode(rc), RESULT_OK);
	// The expanded key and the stream.
	expect_wiped(key_secrets(derived_key(c, PASSPHRASE), PASSPHRASE), 2);
}

TEST_F(WipesOps, BufferDecryption)
{
	const bytes pt = plaintext(1000);
	const bytes good = container(pt);

	for (const dec_case & d : DEC_CASES) {
		SCOPED_TRACE(d.name);
		bytes c = good;
		bytes out(pt.size());
		size_t outlen = 0;
		int rc = -1;

		if (d.damage)
			c[500] ^= 1;
		observe([&]() {
			morvexenc_params p = dec_params();

			rc = morvexdec_buf(c.data(), c.size(), out.data(),
			    &outlen, u8(*d.pw), d.pw->size(), &p, 0, 1);
		});
		ASSERT_EQ(rc, d.rc);

		bytes dk = derived_key(c, *d.pw);
		auto secrets = key_secrets(dk, *d.pw);
		for (const auto & m : computed_macs(dk, c, d.rc))
			secrets.push_back(m);
		expect_wiped(secrets, d.rc == RESULT_ERR_PASSPHRASE ? 0 : 2);
	}
}

TEST_F(WipesOps, StreamEncryption)
{
	const bytes pt = plaintext(70000);

	// Whole, and with the second chunk's write failing.
	for (size_t capacity : {SIZE_MAX, size_t{96 + ENC_CHUNK + 10}}) {
		SCOPED_TRACE(capacity);
		bytes c;
		int rc = -1;

		observe([&]() {
			morvexenc_params p = enc_params();
			FILE * in = cookie_reader_open(pt, ENC_CHUNK, SIZE_MAX);
			FILE * out = cookie_writer_open(&c, capacity);

			rc = morvexenc_file(in, out, u8(PASSPHRASE),
			    PASSPHRASE.size(), &p, 0, 1);
			fclose(in);
			fclose(out);
		});
		ASSERT_EQ(rc, capacity == SIZE_MAX ? RESULT_OK :
		    RESULT_ERR_WRITE);
		ASSERT_GE(c.size(), 96u);
		expect_wiped(key_secrets(derived_key(c, PASSPHRASE), PASSPHRASE), 2);
		EXPECT_EQ(obs.count(pipeline_internal::CHUNKS_LEN, false), 1u);
	}
}

TEST_F(WipesOps, StreamDecryption)
{
	const bytes pt = plaintext(70000);
	const bytes good = container(pt);
	const bytes tail(pt.end() - 32, pt.end());
	struct {
		dec_case d;
		size_t capacity;
	} cases[] = {
		{DEC_CASES[0], SIZE_MAX},
		{DEC_CASES[1], SIZE_MAX},
		{DEC_CASES[2], SIZE_MAX},
		{{"write failure", &PASSPHRASE, false, RESULT_ERR_WRITE},
		    ENC_CHUNK + 10},
	};

	for (const auto & [d, capacity] : cases) {
		SCOPED_TRACE(d.name);
		bytes c = good;
		bytes out;
		int rc = -1;

		if (d.damage)
			c[500] ^= 1;
		observe([&]() {
			morvexenc_params p = dec_params();
			FILE * in = cookie_reader_open(c, DEC_CHUNK, SIZE_MAX);
			FILE * o = cookie_writer_open(&out, capacity);

			rc = morvexdec_file(in, o, u8(*d.pw), d.pw->size(), &p,
			    0, 1);
			fclose(in);
			fclose(o);
		});
		ASSERT_EQ(rc, d.rc);

		bytes dk = derived_key(c, *d.pw);
		auto secrets = key_secrets(dk, *d.pw);
		for (const auto & m : computed_macs(dk, c, d.rc))
			secrets.push_back(m);
		if (d.rc != RESULT_ERR_PASSPHRASE) {
			// The last chunk is decrypted in the buffer.
			secrets.push_back({"plaintext tail", tail});
			EXPECT_EQ(obs.count(pipeline_internal::CHUNKS_LEN, false), 1u);
		}
		// The cookie, and past the passphrase the key and the stream.
		expect_wiped(secrets, d.rc == RESULT_ERR_PASSPHRASE ? 1 : 3);
	}
}

}
