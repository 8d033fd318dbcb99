#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "lib/crypto/crypto_morvex_smix.h"
#include "lib/crypto/crypto_morvex_smix_sse2.h"
#include "libhollin/cpusupport/cpusupport.h"
#include "libhollin/util/sysendian.h"
#include "tests/helpers/salsa20_chain.h"
#include "tests/helpers/vectors.h"

namespace {

// Word held at each position of a sub-block inside the SSE2 core.
constexpr std::array<int, 16> posword = {
	0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11
};

typedef std::array<uint32_t, 16> words;

words
words_from_bytes(const uint8_t * p)
{
	words w;

	for (int i = 0; i < 16; i++)
		w[i] = libhollin_le32dec(&p[4 * i]);
	return (w);
}

words
permute(const words & w)
{
	words x;

	for (int i = 0; i < 16; i++)
		x[i] = w[posword[i]];
	return (x);
}

// Only the SSE2 core's results need it, and only x86-64 builds have one.
[[maybe_unused]] words
unpermute(const words & x)
{
	words w;

	for (int i = 0; i < 16; i++)
		w[posword[i]] = x[i];
	return (w);
}

// A 64-byte-aligned area that frees itself.
struct area {
	void * p = nullptr;

	explicit area(size_t len)
	{
		if (posix_memalign(&p, 64, len) != 0)
			p = nullptr;
	}
	~area() { free(p); }
	area(const area &) = delete;
	area & operator=(const area &) = delete;
};

// The Salsa20 core with 20 rounds, run count times in a row, reproduces the
// published examples, in both cores (the SSE2 one in its word order).  The
// 8-round core used by the mixing is the same code with the round count as
// a template parameter.
TEST(CryptoMorvexSmix, Salsa20CoreExamples)
{
	vector_file vf;
	std::string err;

	ASSERT_TRUE(vector_file_load("salsa20_core.txt", &vf, &err)) << err;
	ASSERT_FALSE(vf.records.empty());
	for (vector_record & rec : vf.records) {
		uint64_t count = rec.number("count");
		std::vector<uint8_t> in = rec.bytes("input");
		std::vector<uint8_t> out = rec.bytes("output");

		ASSERT_EQ(in.size(), 64u) << "line " << rec.line;
		ASSERT_EQ(out.size(), 64u) << "line " << rec.line;
		words want = words_from_bytes(out.data());

		words w = words_from_bytes(in.data());
		salsa20_chain<20>(w.data(), count);
		EXPECT_EQ(w, want) << "portable, line " << rec.line;

#if defined(__x86_64__)
		if (cpusupport_x86_sse2()) {
			words x = permute(words_from_bytes(in.data()));
			salsa20_chain_sse2<20>(x.data(), count);
			EXPECT_EQ(unpermute(x), want) << "SSE2, line " <<
			    rec.line;
		}
#endif
	}
	EXPECT_EQ(vector_file_unused(vf), "");
}

// Salsa20/8 of the two cores agrees on random sub-blocks, once and chained,
// and differs from 20 rounds.
#if defined(__x86_64__)
TEST(CryptoMorvexSmix, Salsa20_8CoresAgree)
{
	std::mt19937 rng(8);

	if (!cpusupport_x86_sse2())
		GTEST_SKIP() << "no SSE2";
	for (int t = 0; t < 200; t++) {
		words w, w20;
		for (uint32_t & v : w)
			v = static_cast<uint32_t>(rng());
		w20 = w;
		words x = permute(w);
		uint64_t count = (t % 10 == 0) ? 1000 : 1;

		salsa20_chain<8>(w.data(), count);
		salsa20_chain_sse2<8>(x.data(), count);
		ASSERT_EQ(unpermute(x), w) << "input " << t;
		salsa20_chain<20>(w20.data(), count);
		ASSERT_NE(w20, w) << "input " << t;
	}
}
#endif

// The mixing written out step by step from its definition (one step at a
// time, with explicit copies), on top of the portable Salsa20/8.
std::vector<uint8_t>
smix_model(const uint8_t * B, size_t r, uint64_t N)
{
	typedef std::vector<uint32_t> block;
	auto blockmix = [r](const block & in) {
		block out(32 * r);
		words x;

		std::copy_n(&in[16 * (2 * r - 1)], 16, x.begin());
		for (size_t i = 0; i < 2 * r; i++) {
			for (int w = 0; w < 16; w++)
				x[w] ^= in[16 * i + w];
			salsa20_chain<8>(x.data(), 1);
			size_t k = (i % 2 == 0) ? i / 2 : r + (i - 1) / 2;
			std::copy(x.begin(), x.end(), &out[16 * k]);
		}
		return (out);
	};
	block X(32 * r);
	std::vector<block> V(N);
	std::vector<uint8_t> out(128 * r);

	for (size_t k = 0; k < 32 * r; k++)
		X[k] = libhollin_le32dec(&B[4 * k]);
	for (uint64_t i = 0; i < N; i++) {
		V[i] = X;
		X = blockmix(X);
	}
	for (uint64_t i = 0; i < N; i++) {
		const uint32_t * last = &X[16 * (2 * r - 1)];
		uint64_t j = (last[0] | (static_cast<uint64_t>(last[1]) << 32)) &
		    (N - 1);

		for (size_t k = 0; k < 32 * r; k++)
			X[k] ^= V[j][k];
		X = blockmix(X);
	}
	for (size_t k = 0; k < 32 * r; k++)
		libhollin_le32enc(&out[4 * k], X[k]);
	return (out);
}

// Runs core on a copy of in placed at offset off of a byte buffer (so that
// the block can sit at an odd address) and returns the result.
std::vector<uint8_t>
run_core(void (* core)(uint8_t *, size_t, uint64_t, void *, void *),
    const std::vector<uint8_t> & in, size_t r, uint64_t N, size_t off)
{
	std::vector<uint8_t> buf(in.size() + off + 1, 0xee);
	area V(128 * r * N), XY(256 * r + 64);

	EXPECT_NE(V.p, nullptr);
	EXPECT_NE(XY.p, nullptr);
	if (V.p == nullptr || XY.p == nullptr)
		return {};
	std::copy(in.begin(), in.end(), buf.begin() + off);
	core(&buf[off], r, N, V.p, XY.p);
	// Nothing outside the block is touched.
	for (size_t i = 0; i < off; i++)
		EXPECT_EQ(buf[i], 0xee);
	EXPECT_EQ(buf.back(), 0xee);
	return (std::vector<uint8_t>(buf.begin() + off, buf.end() - 1));
}

// Both cores give the same block for every r and N of the table, at even
// and odd addresses, and the portable one matches the step-by-step model
// where that is cheap.
TEST(CryptoMorvexSmix, CoresAgree)
{
	std::mt19937 rng(128);

	for (size_t r : { 1, 2, 3, 8 }) {
		for (uint64_t N : { 2, 4, 16, 1024 }) {
			std::vector<uint8_t> in(128 * r);
			for (uint8_t & c : in)
				c = static_cast<uint8_t>(rng());

			SCOPED_TRACE(testing::Message() << "r " << r << " N " <<
			    N);
			std::vector<uint8_t> want =
			    run_core(crypto_morvex_smix, in, r, N, 0);
			ASSERT_EQ(want.size(), in.size());
			EXPECT_NE(want, in);
			if (r <= 3 && N <= 16) {
				EXPECT_EQ(want, smix_model(in.data(), r, N));
			}
			EXPECT_EQ(run_core(crypto_morvex_smix, in, r, N, 3), want);
#if defined(__x86_64__)
			if (!cpusupport_x86_sse2())
				continue;
			EXPECT_EQ(run_core(crypto_morvex_smix_sse2, in, r, N, 0),
			    want);
			EXPECT_EQ(run_core(crypto_morvex_smix_sse2, in, r, N, 1),
			    want);
#endif
		}
	}
}

// The index value is the full 64 bits of words 0 and 1 of the last
// sub-block: with N above 2^32, word 1 selects the table half.
TEST(CryptoMorvexSmix, IntegerifyUsesAllBits)
{
	const uint64_t N = static_cast<uint64_t>(1) << 33;

	for (size_t r : { 1, 2, 3 }) {
		std::vector<uint32_t> natural(32 * r), permuted(32 * r);

		// Every other word gets a value that would show if it were
		// read instead.
		for (size_t k = 0; k < 32 * r; k++)
			natural[k] = 0xa5a50000u + static_cast<uint32_t>(k);
		uint32_t * last = &natural[16 * (2 * r - 1)];
		last[0] = 0x12345678;
		last[1] = 0x00000001;
		for (size_t k = 0; k < 2 * r; k++) {
			words w, x;
			std::copy_n(&natural[16 * k], 16, w.begin());
			x = permute(w);
			std::copy(x.begin(), x.end(), &permuted[16 * k]);
		}

		EXPECT_EQ(salsa20_integerify(natural.data(), r),
		    0x0000000112345678u) << "r " << r;
#if defined(__x86_64__)
		if (cpusupport_x86_sse2()) {
			EXPECT_EQ(salsa20_integerify_sse2(
			    permuted.data(), r), 0x0000000112345678u) << "r " << r;
		}
#endif
		EXPECT_EQ(salsa20_integerify(natural.data(), r) &
		    (N - 1), 0x112345678u);

		last[1] = 0xfedcba98;
		permuted[16 * (2 * r - 1) + 13] = 0xfedcba98;
		EXPECT_EQ(salsa20_integerify(natural.data(), r),
		    0xfedcba9812345678u) << "r " << r;
#if defined(__x86_64__)
		if (cpusupport_x86_sse2()) {
			EXPECT_EQ(salsa20_integerify_sse2(
			    permuted.data(), r), 0xfedcba9812345678u) << "r " << r;
		}
#endif
	}
}

}
