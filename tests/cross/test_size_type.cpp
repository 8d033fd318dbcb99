// The limits of the size type, which a 32-bit build meets at real sizes:
// a table or block array of 4 GiB (2^25 blocks of 128 bytes) no longer fits
// in size_t there, and 128 * r * N computed in it would wrap to a small
// allocation that the mixing core then overruns.  The same cases, worked
// out from SIZE_MAX, run on every build; those that only a 32-bit size type
// can reach (r * p below 2^30 and yet 128 * r * p beyond SIZE_MAX) only
// there.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/morvexenc/morvexenc.h"
#include "lib-platform/crypto/crypto_morvex.h"
#include "libhollin/alg/sha256.h"
#include "tests/helpers/container_setup.h"
#include "tests/helpers/result_name.h"

namespace {

// The most 128-byte blocks that the size type can count.
constexpr uint64_t M = SIZE_MAX / 128;

// The first power of two above x.
constexpr uint64_t
pow2_above(uint64_t x)
{
	uint64_t n = 1;

	while (n <= x)
		n *= 2;
	return (n);
}

constexpr int
log2_of(uint64_t n)
{
	int k = 0;

	while (n > 1) {
		n /= 2;
		k++;
	}
	return (k);
}

struct size_case {
	const char * name;
	uint64_t N;
	uint32_t r, p;
};

// Tables and block arrays one step past the size type: 128 * r * N or
// 128 * r * p is SIZE_MAX + 1 or more (2^32 on a 32-bit build, where a
// wrapped product would be 0).
std::vector<size_case>
beyond_the_size_type(void)
{
	std::vector<size_case> v = {
		{"table of r 1", pow2_above(M), 1, 1},
		{"table of r 8", pow2_above(M / 8), 8, 1},
		{"table of r 32", pow2_above(M / 32), 32, 1},
	};

	// r * p must stay below 2^30: only a size type of fewer than 37
	// bits lets such a B outgrow it.
	if (M + 1 < (UINT64_C(1) << 30)) {
		v.push_back({"blocks of p 2^25 / r", 2, 1,
		    static_cast<uint32_t>(M + 1)});
		v.push_back({"blocks of r 2^15, p 2^14", 2, 32768, 16384});
	}
	return (v);
}

TEST(SizeType, DerivationRefusesWhatTheSizeTypeCannotHold)
{
	const uint8_t pw[] = "passphrase";
	const uint8_t salt[] = "salt";

	for (const size_case & c : beyond_the_size_type()) {
		uint8_t buf[32];

		memset(buf, 0xa5, sizeof(buf));
		errno = 0;
		EXPECT_EQ(crypto_morvex(pw, sizeof(pw) - 1, salt,
		    sizeof(salt) - 1, c.N, c.r, c.p, buf, sizeof(buf)), -1)
		    << c.name;
		EXPECT_EQ(errno, ENOMEM) << c.name;
		for (uint8_t b : buf)
			ASSERT_EQ(b, 0xa5) << c.name;
	}
}

#if SIZE_MAX == UINT32_MAX && !defined(__SANITIZE_ADDRESS__)
// Block arrays just inside a 32-bit size type, whose allocation the
// address space cannot satisfy: the allocator's ENOMEM, nothing overrun.
// (A 64-bit size type reaches this only with r * p at or above 2^30, and
// the sanitizer's allocator aborts on such a request.)
TEST(SizeType, BlocksThatFitTheTypeButNotTheAddressSpace)
{
	const uint8_t pw[] = "passphrase";
	uint8_t buf[32];

	memset(buf, 0xa5, sizeof(buf));
	errno = 0;
	// 128 * M bytes: all but 127 bytes of the address space.
	EXPECT_EQ(crypto_morvex(pw, sizeof(pw) - 1, nullptr, 0, 2, 1,
	    static_cast<uint32_t>(M), buf, sizeof(buf)), -1);
	EXPECT_EQ(errno, ENOMEM);
	for (uint8_t b : buf)
		ASSERT_EQ(b, 0xa5);
}
#endif

// A container whose table lies beyond the address space is refused by the
// memory limit, and with -f fails in the derivation with ENOMEM; neither
// wraps into a small table.
TEST(SizeType, ContainerBeyondTheAddressSpace)
{
	const std::string passphrase = "size type";
	const uint8_t plain[] = "p";
	uint8_t cont[sizeof(plain) + 128];
	uint8_t out[sizeof(cont)];
	uint8_t digest[32];

	morvexenc_params E = enc_params(10);
	ASSERT_EQ(rcode(morvexenc_buf(plain, sizeof(plain), cont,
	    pw(passphrase), passphrase.size(), &E, 0, 0)), RESULT_OK);

	// r 1 and the first logN whose table the size type cannot hold (25
	// on a 32-bit build), with the checksum made to match.
	cont[7] = static_cast<uint8_t>(log2_of(pow2_above(M)));
	libhollin_SHA256_Buf(cont, 48, digest);
	memcpy(&cont[48], digest, 16);

	for (int force : {0, 1}) {
		morvexenc_params P = dec_params();
		size_t outlen = 12345;

		errno = 0;
		EXPECT_EQ(rcode(morvexdec_buf(cont, sizeof(cont), out, &outlen,
		    pw(passphrase), passphrase.size(), &P, 0, force)),
		    force ? RESULT_ERR_KDF : RESULT_ERR_TOOBIG) << force;
		if (force) {
			EXPECT_EQ(errno, ENOMEM);
		}
		EXPECT_EQ(outlen, 12345u);
	}
}

}
