// What HMAC-SHA256 and PBKDF2 leave on the stack: no keyed state, key pad,
// key hash, inner hash or output block may outlive the call unwiped.  Each
// value is worked out here from the key and message and then looked for in
// the copies of the stack that the wipe observer took during the call.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "libhollin/alg/sha256.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/sysendian.h"
#include "tests/helpers/wipe_observer.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes
filled(size_t n, uint8_t seed)
{
	bytes b(n);

	for (size_t i = 0; i < n; i++)
		b[i] = static_cast<uint8_t>(seed + 0x3d * i + (i >> 3));
	return (b);
}

bytes
slice(const bytes & b, size_t off, size_t len)
{

	return (bytes(b.begin() + static_cast<ptrdiff_t>(off),
	    b.begin() + static_cast<ptrdiff_t>(off + len)));
}

// 32 digest bytes as a hash state or message schedule holds them: eight
// words in the host's order.
bytes
as_words(const bytes & d)
{
	bytes w(32);

	for (size_t i = 0; i < 8; i++) {
		uint32_t x = libhollin_be32dec(&d[4 * i]);
		memcpy(&w[4 * i], &x, 4);
	}
	return (w);
}

bytes
sha256(const bytes & m)
{
	bytes d(32);

	libhollin_SHA256_Buf(m.data(), m.size(), d.data());
	return (d);
}

// The HMAC key as it is padded: a key over 64 bytes is its hash.
bytes
block_key(const bytes & K)
{
	bytes k = (K.size() > 64) ? sha256(K) : K;

	k.resize(64, 0);
	return (k);
}

bytes
xor_pad(const bytes & K, uint8_t v)
{
	bytes p = block_key(K);

	for (uint8_t & x : p)
		x ^= v;
	return (p);
}

// The inner hash of HMAC(K, m).
bytes
inner_hash(const bytes & K, const bytes & m)
{
	bytes x = xor_pad(K, 0x36);

	x.insert(x.end(), m.begin(), m.end());
	return (sha256(x));
}

bytes
hmac(const bytes & K, const bytes & m)
{
	bytes d(32);

	libhollin_HMAC_SHA256_Buf(K.data(), K.size(), m.data(), m.size(),
	    d.data());
	return (d);
}

// The states of a context keyed with K, inner and outer.
std::vector<bytes>
keyed_states(const bytes & K)
{
	libhollin_HMAC_SHA256_CTX ctx;
	bytes i(32), o(32);

	libhollin_HMAC_SHA256_Init(&ctx, K.data(), K.size());
	memcpy(i.data(), ctx.ictx.state, 32);
	memcpy(o.data(), ctx.octx.state, 32);
	return {i, o};
}

// Everything derived from the key that a keyed HMAC computation of m may
// hold on its stack, by name.  The inner state is one of them only while
// nothing has been absorbed: absorbing moves it on without a wipe.
std::vector<std::pair<std::string, bytes>>
hmac_secrets(const bytes & K, const bytes & m, bool keyed_only)
{
	std::vector<bytes> ks = keyed_states(K);
	bytes opad = xor_pad(K, 0x5c);
	bytes ih = inner_hash(K, m);
	std::vector<std::pair<std::string, bytes>> s = {
		{"outer keyed state", ks[1]},
		{"outer pad", slice(opad, 0, 32)},
		{"outer pad words", as_words(slice(opad, 0, 32))},
		{"inner hash", ih},
		{"inner hash words", as_words(ih)},
	};

	// The part of the pad that stays after the inner hash overwrote its
	// head; for a short key it is only the constant.
	if (block_key(K)[32] != 0 || block_key(K)[63] != 0)
		s.push_back({"outer pad tail", slice(opad, 32, 32)});
	if (K.size() > 64)
		s.push_back({"key hash", sha256(K)});
	if (keyed_only)
		s.push_back({"inner keyed state", ks[0]});
	return (s);
}

enum class kind { HMAC_BUF, HMAC_INIT, HMAC_STEPS, PBKDF2 };

struct wipe_case {
	const char * name;
	kind k;
	size_t keylen;
	uint64_t c;		// PBKDF2 only
	size_t outlen;		// PBKDF2 only
};

TEST(Wipes, HmacAndPbkdf2LeaveNoKeyMaterial)
{
	const wipe_case cases[] = {
		{"HMAC one-shot, 64-byte key", kind::HMAC_BUF, 64, 0, 0},
		{"HMAC one-shot, hashed key", kind::HMAC_BUF, 100, 0, 0},
		// Keying alone, so that no later step of the same depth hides
		// what keying left.
		{"HMAC keying, 64-byte key", kind::HMAC_INIT, 64, 0, 0},
		{"HMAC keying, hashed key", kind::HMAC_INIT, 100, 0, 0},
		{"HMAC in steps, 64-byte key", kind::HMAC_STEPS, 64, 0, 0},
		{"HMAC in steps, hashed key", kind::HMAC_STEPS, 100, 0, 0},
		{"PBKDF2, 1 iteration", kind::PBKDF2, 64, 1, 64},
		{"PBKDF2, 3 iterations, partial block", kind::PBKDF2, 100, 3,
		    40},
	};
	const bytes msg = filled(150, 0x71);

	// The portable compression keeps the schedule in the scratch words;
	// the SHA extensions need none.
	for (int impl = 0; impl < SHA256_NIMPL; impl++)
	for (const wipe_case & c : cases) {
		if (!SHA256_impl_runs(impl))
			continue;
		SCOPED_TRACE(std::string(c.name) + ", " +
		    SHA256_impl_name(impl));
		const bytes K = filled(c.keylen, 0x15);
		bytes out(c.k == kind::PBKDF2 ? c.outlen : 32);
		std::vector<std::pair<std::string, bytes>> secrets;
		wipe_observer obs;
		size_t seen = 0;

		obs.run([&]() {
			libhollin_HMAC_SHA256_CTX ctx;

			switch (c.k) {
			case kind::HMAC_BUF:
				HMAC_SHA256_Buf_with(impl, K.data(), K.size(),
				    msg.data(), msg.size(), out.data());
				break;
			case kind::HMAC_INIT:
				HMAC_SHA256_Init_with(impl, &ctx, K.data(),
				    K.size());
				insecure_memzero(&ctx, sizeof(ctx));
				break;
			case kind::HMAC_STEPS:
				HMAC_SHA256_Init_with(impl, &ctx, K.data(),
				    K.size());
				HMAC_SHA256_Update_with(impl, &ctx, msg.data(),
				    msg.size());
				HMAC_SHA256_Final_with(impl, out.data(), &ctx);
				break;
			case kind::PBKDF2:
				PBKDF2_SHA256_with(impl, K.data(), K.size(),
				    msg.data(), msg.size(), c.c, out.data(),
				    out.size());
				break;
			}
		});

		if (c.k != kind::PBKDF2) {
			secrets = hmac_secrets(K, msg,
			    c.k == kind::HMAC_INIT);
		} else {
			// The last block's last HMAC: its message, its inner
			// hash and its result U, and the block T.
			uint32_t blocks = static_cast<uint32_t>(
			    (c.outlen + 31) / 32);
			bytes m = msg, U, T(32, 0);

			m.resize(msg.size() + 4);
			libhollin_be32enc(&m[msg.size()], blocks);
			for (uint64_t j = 1; j <= c.c; j++) {
				if (j > 1)
					m = U;
				U = hmac(K, m);
				for (size_t i = 0; i < 32; i++)
					T[i] ^= U[i];
			}
			ASSERT_EQ(bytes(out.end() - static_cast<ptrdiff_t>(
			    c.outlen - 32 * (blocks - 1)), out.end()),
			    slice(T, 0, c.outlen - 32 * (blocks - 1)));
			secrets = hmac_secrets(K, m, false);
			secrets.push_back({"block U", U});
			secrets.push_back({"block U words", as_words(U)});
			secrets.push_back({"block T", T});
		}

		for (const auto & [name, s] : secrets) {
			EXPECT_EQ(obs.leftovers(s), "") << name;
			seen += obs.sightings(s);
		}
		EXPECT_GT(seen, 0u);
	}
}

}
