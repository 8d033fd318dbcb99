#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "libhollin/cpusupport/cpusupport.h"
#include "libhollin/crypto/crypto_aes.h"
#include "libhollin/crypto/crypto_aes_aesni.h"
#include "libhollin/crypto/crypto_aesctr.h"
#include "libhollin/util/sysendian.h"
#include "tests/helpers/cpuid_model.h"
#include "tests/helpers/hooks.h"
#include "tests/helpers/random_bytes.h"
#include "tests/helpers/vectors.h"

namespace {

using bytes = std::vector<uint8_t>;

// The keystream by its definition: block i is AES(key, nonce || i), both
// halves most significant byte first, block numbers modulo 2^64.  AES here
// is OpenSSL's EVP interface, independent of the code under test.
bytes
keystream(const bytes & key, uint64_t nonce, uint64_t blockno, size_t nblocks)
{
	bytes ctr(16 * nblocks);
	bytes ks(16 * nblocks + 16);
	EVP_CIPHER_CTX * ctx = EVP_CIPHER_CTX_new();
	int n = 0;

	for (size_t i = 0; i < nblocks; i++) {
		uint64_t b = blockno + i;

		for (int j = 0; j < 8; j++) {
			ctr[16 * i + static_cast<size_t>(j)] =
			    static_cast<uint8_t>(nonce >> (56 - 8 * j));
			ctr[16 * i + 8 + static_cast<size_t>(j)] =
			    static_cast<uint8_t>(b >> (56 - 8 * j));
		}
	}
	EXPECT_NE(ctx, nullptr);
	EXPECT_EQ(EVP_EncryptInit_ex(ctx, (key.size() == 16) ?
	    EVP_aes_128_ecb() : EVP_aes_256_ecb(), nullptr, key.data(),
	    nullptr), 1);
	EVP_CIPHER_CTX_set_padding(ctx, 0);
	if (nblocks > 0) {
		EXPECT_EQ(EVP_EncryptUpdate(ctx, ks.data(), &n, ctr.data(),
		    static_cast<int>(ctr.size())), 1);
	}
	EVP_CIPHER_CTX_free(ctx);
	ks.resize(static_cast<size_t>(n));
	return (ks);
}

// msg XOR the stream's first msg.size() keystream bytes.
bytes
reference(const bytes & key, uint64_t nonce, const bytes & msg)
{
	bytes ks = keystream(key, nonce, 0, (msg.size() + 15) / 16);
	bytes out(msg.size());

	for (size_t i = 0; i < msg.size(); i++)
		out[i] = msg[i] ^ ks[i];
	return (out);
}

// A key object from the public interface, freed at scope exit.
struct key_holder {
	struct crypto_aes_key * k;
	explicit key_holder(const bytes & key)
	    : k(crypto_aes_key_expand(key.data(), key.size())) {}
	~key_holder() { crypto_aes_key_free(k); }
	key_holder(const key_holder &) = delete;
	key_holder & operator=(const key_holder &) = delete;
};

// Streams msg through one stream in pieces of the given lengths, cycled;
// pieces are clipped to what is left.
bytes
stream_pieces(const struct crypto_aes_key * k, uint64_t nonce,
    const bytes & msg, const std::vector<size_t> & pieces, bool inplace)
{
	struct crypto_aesctr * s = crypto_aesctr_init(k, nonce);
	bytes out(inplace ? msg : bytes(msg.size()));
	size_t pos = 0;

	EXPECT_NE(s, nullptr);
	for (size_t i = 0; pos < msg.size(); i++) {
		size_t n = std::min(pieces[i % pieces.size()], msg.size() - pos);

		crypto_aesctr_stream(s, inplace ? &out[pos] : &msg[pos],
		    &out[pos], n);
		pos += n;
	}
	crypto_aesctr_free(s);
	return (out);
}

// The whole-block implementations, reached explicitly.
struct ctr_impl {
	std::string name;
	const struct crypto_aes_impl * ops;
	struct crypto_aes_key * key;
	bool own_loop;		// its own loop, or its blocks one at a time
};

// Counter mode by its definition over an implementation's single-block
// cipher, one block at a time.
void
block_loop(const struct crypto_aes_impl & ops, const struct crypto_aes_key * k,
    uint64_t nonce, uint64_t blockno, const uint8_t * in, uint8_t * out,
    size_t nblocks)
{
	uint8_t ctr[16], ks[16];

	for (size_t i = 0; i < nblocks; i++) {
		libhollin_be64enc(ctr, nonce);
		libhollin_be64enc(&ctr[8], blockno + i);
		ops.encrypt_block(ctr, ks, k);
		for (size_t j = 0; j < 16; j++)
			out[16 * i + j] = in[16 * i + j] ^ ks[j];
	}
}

void
run(const ctr_impl & im, uint64_t nonce, uint64_t blockno,
    const uint8_t * in, uint8_t * out, size_t nblocks)
{

	if (im.own_loop)
		im.ops->ctr_xor(im.key, nonce, blockno, in, out, nblocks);
	else
		block_loop(*im.ops, im.key, nonce, blockno, in, out, nblocks);
}

// Every implementation this processor can run, each by its own loop and by
// its blocks one at a time.
struct ctr_impls {
	std::vector<ctr_impl> v;

	explicit ctr_impls(const bytes & key) {
		for (int i = 0; i < CRYPTO_AES_NIMPL; i++) {
			const struct crypto_aes_impl * ops =
			    &crypto_aes_impl_entry(i);

			if (!crypto_aes_impl_runs(i))
				continue;
			v.push_back({ops->name, ops,
			    ops->expand(key.data(), key.size()), true});
			v.push_back({std::string("blocks/") + ops->name, ops,
			    ops->expand(key.data(), key.size()), false});
		}
		for (const auto & im : v)
			EXPECT_NE(im.key, nullptr) << im.name;
	}
	~ctr_impls() {
		for (auto & im : v)
			im.ops->key_free(im.key);
	}
	ctr_impls(const ctr_impls &) = delete;
	ctr_impls & operator=(const ctr_impls &) = delete;
};

TEST(CryptoAesctr, KnownAnswersWholeBlockPaths)
{
	vector_file vf;
	std::string err;

	ASSERT_TRUE(vector_file_load("aesctr_sp800_38a.txt", &vf, &err)) << err;
	ASSERT_FALSE(vf.records.empty());
	for (auto & rec : vf.records) {
		bytes key = rec.bytes("key");
		bytes ctr = rec.bytes("counter");
		bytes pt = rec.bytes("plaintext");
		bytes ct = rec.bytes("ciphertext");
		ctr_impls impls(key);

		// The initial counter block is nonce || block number.
		ASSERT_EQ(ctr.size(), 16u);
		ASSERT_EQ(pt.size() % 16, 0u);
		uint64_t nonce = libhollin_be64dec(&ctr[0]);
		uint64_t blockno = libhollin_be64dec(&ctr[8]);
		for (const auto & im : impls.v) {
			bytes out(pt.size());

			run(im, nonce, blockno, pt.data(), out.data(),
			    pt.size() / 16);
			EXPECT_EQ(out, ct) << "line " << rec.line << ": " << im.name;
			run(im, nonce, blockno, out.data(), out.data(),
			    pt.size() / 16);
			EXPECT_EQ(out, pt) << "line " << rec.line << ": " << im.name;
		}
	}
	EXPECT_EQ(vector_file_unused(vf), "");
}

// Block numbers around carries out of the low 32 bits and around the wrap
// at 2^64, and block counts around the four- and eight-block units.
TEST(CryptoAesctr, WholeBlockPathsMatchDefinition)
{
	const uint64_t starts[] = {0, 1, 0xfffffffdULL, 0xffffffffULL,
	    0x00000001fffffffaULL, 1ULL << 60, ~0ULL - 4, ~0ULL};
	const size_t counts[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 63, 1000};
	std::mt19937_64 rng(0x637472);

	for (size_t len : {16, 32}) {
		bytes key = random_bytes(rng, len);
		ctr_impls impls(key);

		for (uint64_t start : starts) {
			for (size_t n : counts) {
				uint64_t nonce = rng();
				bytes in = random_bytes(rng, 16 * n);
				bytes ks = keystream(key, nonce, start, n);
				bytes want(in.size());

				for (size_t i = 0; i < in.size(); i++)
					want[i] = in[i] ^ ks[i];
				for (const auto & im : impls.v) {
					bytes out(in.size());
					bytes inplace = in;

					run(im, nonce, start, in.data(),
					    out.data(), n);
					EXPECT_EQ(out, want) << im.name <<
					    " start " << start << " n " << n;
					run(im, nonce, start, inplace.data(),
					    inplace.data(), n);
					EXPECT_EQ(inplace, want) << im.name <<
					    " in place, start " << start;
				}
			}
		}
	}
}

TEST(CryptoAesctr, StreamMatchesDefinition)
{
	std::mt19937_64 rng(0x6b6579);

	for (size_t len : {16, 32}) {
		bytes key = random_bytes(rng, len);
		key_holder k(key);

		ASSERT_NE(k.k, nullptr);
		for (uint64_t nonce : {0ULL, 0x0001020304050607ULL, ~0ULL}) {
			for (size_t n : {0, 1, 16, 17, 5000}) {
				bytes msg = random_bytes(rng, n);
				bytes out(n);

				crypto_aesctr_buf(k.k, nonce, msg.data(),
				    out.data(), n);
				EXPECT_EQ(out, reference(key, nonce, msg)) <<
				    "nonce " << nonce << " length " << n;
			}
		}
	}
}

// With nonce 0 the first keystream blocks are AES of 0^16 and of 0^15 01;
// a nonce fills the first eight counter bytes, most significant first.
TEST(CryptoAesctr, CounterBlockLayout)
{
	const bytes key(32, 0x5a);
	key_holder k(key);
	bytes zero(48, 0);
	bytes ks(48);
	bytes blk(16, 0), want(16);

	ASSERT_NE(k.k, nullptr);
	crypto_aesctr_buf(k.k, 0, zero.data(), ks.data(), 32);
	crypto_aes_encrypt_block(blk.data(), want.data(), k.k);
	EXPECT_EQ(bytes(ks.begin(), ks.begin() + 16), want);
	blk[15] = 0x01;
	crypto_aes_encrypt_block(blk.data(), want.data(), k.k);
	EXPECT_EQ(bytes(ks.begin() + 16, ks.begin() + 32), want);

	crypto_aesctr_buf(k.k, 0x0102030405060708ULL, zero.data(), ks.data(), 48);
	blk = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 2};
	crypto_aes_encrypt_block(blk.data(), want.data(), k.k);
	EXPECT_EQ(bytes(ks.begin() + 32, ks.end()), want);
}

// Every way of cutting a message into pieces gives the one-shot bytes:
// the piece lengths cycle through the table from each starting point;
// one-byte pieces take the byte path only.
TEST(CryptoAesctr, AnySplitEqualsOneShot)
{
	const std::vector<size_t> lens = {0, 1, 15, 16, 17, 31, 32, 33, 127,
	    128, 129, 4099};
	std::mt19937_64 rng(0x73706c);
	bytes key = random_bytes(rng, 32);
	bytes msg = random_bytes(rng, 3 * 4628 + 7);
	key_holder k(key);
	bytes whole(msg.size());

	ASSERT_NE(k.k, nullptr);
	crypto_aesctr_buf(k.k, 0x1122334455667788ULL, msg.data(), whole.data(),
	    msg.size());
	ASSERT_EQ(whole, reference(key, 0x1122334455667788ULL, msg));

	for (size_t r = 0; r < lens.size(); r++) {
		std::vector<size_t> pieces(lens.begin() + r, lens.end());

		pieces.insert(pieces.end(), lens.begin(), lens.begin() + r);
		if (pieces[0] == 0 && pieces.size() == 1)
			continue;
		EXPECT_EQ(stream_pieces(k.k, 0x1122334455667788ULL, msg, pieces,
		    false), whole) << "rotation " << r;
		EXPECT_EQ(stream_pieces(k.k, 0x1122334455667788ULL, msg, pieces,
		    true), whole) << "in place, rotation " << r;
	}
	EXPECT_EQ(stream_pieces(k.k, 0x1122334455667788ULL, msg, {1}, false),
	    whole);
	for (int trial = 0; trial < 50; trial++) {
		std::vector<size_t> pieces(20);

		for (auto & p : pieces)
			p = rng() % 300;
		pieces.push_back(1);
		EXPECT_EQ(stream_pieces(k.k, 0x1122334455667788ULL, msg, pieces,
		    trial % 2 == 1), whole) << "trial " << trial;
	}
}

TEST(CryptoAesctr, SameStreamTwiceRestoresInput)
{
	std::mt19937_64 rng(0x726f756e64);
	bytes key = random_bytes(rng, 32);
	bytes msg = random_bytes(rng, 1000);
	bytes buf = msg;
	key_holder k(key);

	ASSERT_NE(k.k, nullptr);
	crypto_aesctr_buf(k.k, 7, buf.data(), buf.data(), buf.size());
	EXPECT_NE(buf, msg);
	crypto_aesctr_buf(k.k, 7, buf.data(), buf.data(), buf.size());
	EXPECT_EQ(buf, msg);
}

TEST(CryptoAesctr, AllocationFailureGivesNull)
{
	const bytes key(32, 1);
	key_holder k(key);
	hooks_scope hooks;

	ASSERT_NE(k.k, nullptr);
	hooks->alloc = failing_alloc;
	EXPECT_EQ(crypto_aesctr_init(k.k, 0), nullptr);
	crypto_aesctr_free(nullptr);
}

// Streams a message through the dispatcher in two ways and compares both
// with the definition.
bool
dispatched_stream_matches_definition()
{
	std::mt19937_64 rng(0x706f7274);
	bytes key = random_bytes(rng, 32);
	bytes msg = random_bytes(rng, 10000);
	bytes want = reference(key, 99, msg);
	key_holder k(key);

	return ((k.k != nullptr) && (k.k->impl != CRYPTO_AES_IMPL_AESNI) &&
	    (stream_pieces(k.k, 99, msg, {5000}, false) == want) &&
	    (stream_pieces(k.k, 99, msg, {1, 31, 129}, true) == want));
}

// In a fresh process that sees no AES-NI, streams go through the portable
// whole-block path and the byte path.
TEST(CryptoAesctrChoice, PortableStreamMatchesDefinition)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT({
		cpuid_model cpu = cpuid_model_with({});
		cpuid_model_scope scope(cpu);

		exit(dispatched_stream_matches_definition() ? 0 : 1);
	}, testing::ExitedWithCode(0), "");
}

}
