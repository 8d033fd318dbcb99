/*
 * Checks a byte comparison and a memory wipe at the edges of their length arguments, using small
 * arrays with known contents on both sides of the limit.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "libhollin/crypto/crypto_verify_bytes.h"
#include "libhollin/util/insecure_memzero.h"

namespace {

TEST(CryptoVerifyBytes, ZeroOnlyForEqualPrefix)
{
	std::array<uint8_t, 32> a, b;

	for (size_t i = 0; i < a.size(); i++)
		a[i] = b[i] = static_cast<uint8_t>(i * 7 + 1);
	EXPECT_EQ(crypto_verify_bytes(a.data(), b.data(), 0), 0);
	EXPECT_EQ(crypto_verify_bytes(a.data(), b.data(), 32), 0);

	// A difference anywhere, one bit at a time, is seen.
	for (size_t i = 0; i < a.size(); i++) {
		for (int bit = 0; bit < 8; bit++) {
			b[i] ^= static_cast<uint8_t>(1 << bit);
			EXPECT_NE(crypto_verify_bytes(a.data(), b.data(), 32), 0);
			// ... but not outside the compared length.
			EXPECT_EQ(crypto_verify_bytes(a.data(), b.data(), i), 0);
			// The same XOR undoes the flip, so each round compares arrays that differ in exactly
			// one bit.
			b[i] ^= static_cast<uint8_t>(1 << bit);
		}
	}
}

TEST(InsecureMemzero, WipesExactlyTheRange)
{
	std::array<uint8_t, 16> buf;

	buf.fill(0xa5);
	insecure_memzero(buf.data() + 4, 0);
	for (uint8_t c : buf)
		EXPECT_EQ(c, 0xa5);
	// Offset 4 and length 8 clear indexes 4 to 11; bytes 3 and 12 must keep 0xa5.
	insecure_memzero(buf.data() + 4, 8);
	for (size_t i = 0; i < buf.size(); i++)
		EXPECT_EQ(buf[i], (i >= 4 && i < 12) ? 0 : 0xa5) << i;
}

}
