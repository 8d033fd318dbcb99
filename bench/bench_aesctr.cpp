#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "libhollin/cpusupport/cpusupport.h"
#include "libhollin/crypto/crypto_aes.h"
#include "libhollin/crypto/crypto_aes_aesni.h"
#include "libhollin/crypto/crypto_aes_portable.h"
#include "libhollin/crypto/crypto_aesctr.h"

namespace {

// The container body is encrypted in chunks of this size.
constexpr size_t CHUNK = 65536;

const uint8_t benchkey[32] = {
	0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe,
	0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81,
	0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61, 0x08, 0xd7,
	0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};

// 64 KiB per call, in place, through a stream on key k (freed here, with
// its implementation's name as the label).
void
stream_chunks(benchmark::State & state, struct crypto_aes_key * k)
{
	std::vector<uint8_t> buf(CHUNK, 0xa5);
	struct crypto_aesctr * s = nullptr;

	if (k == nullptr || (s = crypto_aesctr_init(k, 0)) == nullptr) {
		crypto_aes_key_free(k);
		state.SkipWithError("allocation failed");
		return;
	}
	state.SetLabel(crypto_aes_key_impl(k).name);
	for (auto _ : state) {
		crypto_aesctr_stream(s, buf.data(), buf.data(), buf.size());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
	    static_cast<int64_t>(CHUNK));
	crypto_aesctr_free(s);
	crypto_aes_key_free(k);
}

// The stream as the container operations use it: the implementation the
// process chose, AES-256.
void
BM_aesctr_stream(benchmark::State & state)
{

	stream_chunks(state, crypto_aes_key_expand(benchkey, 32));
}
BENCHMARK(BM_aesctr_stream);

// The same with each implementation in turn, forced through the choice's
// seam (crypto_aes_key_expand_with), whatever the process chose; the
// argument is the CRYPTO_AES_IMPL_* index.
void
BM_aesctr_stream_with(benchmark::State & state)
{
	const int impl = static_cast<int>(state.range(0));

	if (!crypto_aes_impl_runs(impl)) {
		state.SkipWithError("not on this processor");
		return;
	}
	stream_chunks(state, crypto_aes_key_expand_with(impl, benchkey, 32));
}
BENCHMARK(BM_aesctr_stream_with)->DenseRange(0, CRYPTO_AES_NIMPL - 1);

// One block at a time (what the partial blocks of a body cost), by each
// implementation.
void
BM_aes_block_with(benchmark::State & state)
{
	const int impl = static_cast<int>(state.range(0));
	uint8_t blk[16] = {0};
	struct crypto_aes_key * k;

	if (!crypto_aes_impl_runs(impl)) {
		state.SkipWithError("not on this processor");
		return;
	}
	if ((k = crypto_aes_key_expand_with(impl, benchkey, 32)) == nullptr) {
		state.SkipWithError("allocation failed");
		return;
	}
	state.SetLabel(crypto_aes_key_impl(k).name);
	for (auto _ : state) {
		crypto_aes_encrypt_block(blk, blk, k);
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16);
	crypto_aes_key_free(k);
}
BENCHMARK(BM_aes_block_with)->DenseRange(0, CRYPTO_AES_NIMPL - 1);

// The eight-block AES-NI path alone.
void
BM_aesctr_blocks_aesni(benchmark::State & state)
{
	std::vector<uint8_t> buf(CHUNK, 0xa5);
	struct crypto_aes_key * k;
	uint64_t blockno = 0;

	// This test has to come before the key expansion: AES-NI instructions fault on a processor
	// that lacks them.
	if (!cpusupport_x86_aesni()) {
		state.SkipWithError("no AES-NI");
		return;
	}
	if ((k = crypto_aes_key_expand_aesni(benchkey, 32)) == nullptr) {
		state.SkipWithError("allocation failed");
		return;
	}
	for (auto _ : state) {
		// The length is counted in 16-byte blocks, not bytes: 65536 / 16 = 4096.
		crypto_aes_ctr_xor_aesni(k, 0, blockno, buf.data(), buf.data(),
		    CHUNK / 16);
		// Successive calls start at blocks 0, 4096, 8192 and so on, as consecutive chunks of one
		// stream would.
		blockno += CHUNK / 16;
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
	    static_cast<int64_t>(CHUNK));
	crypto_aes_key_free_aesni(k);
}
BENCHMARK(BM_aesctr_blocks_aesni);

// The portable (bitsliced) whole-block loop: what a processor without
// AES instructions runs.
void
BM_aesctr_blocks_portable(benchmark::State & state)
{
	std::vector<uint8_t> buf(CHUNK, 0xa5);
	struct crypto_aes_key * k;
	uint64_t blockno = 0;

	if ((k = crypto_aes_key_expand_portable(benchkey, 32)) == nullptr) {
		state.SkipWithError("allocation failed");
		return;
	}
	for (auto _ : state) {
		crypto_aes_ctr_xor_portable(k, 0, blockno, buf.data(),
		    buf.data(), CHUNK / 16);
		blockno += CHUNK / 16;
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
	    static_cast<int64_t>(CHUNK));
	crypto_aes_key_free_portable(k);
}
BENCHMARK(BM_aesctr_blocks_portable);

// The byte path alone: a stream fed one byte per call.
void
BM_aesctr_stream_bytewise(benchmark::State & state)
{
	// Every byte costs a call, so one iteration makes 4096 calls; 16 of them together use up one
	// AES block of keystream.
	std::vector<uint8_t> buf(4096, 0xa5);
	struct crypto_aes_key * k = crypto_aes_key_expand(benchkey, 32);
	struct crypto_aesctr * s = crypto_aesctr_init(k, 0);

	if (k == nullptr || s == nullptr) {
		state.SkipWithError("allocation failed");
		return;
	}
	for (auto _ : state) {
		for (auto & c : buf)
			crypto_aesctr_stream(s, &c, &c, 1);
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
	    static_cast<int64_t>(buf.size()));
	crypto_aesctr_free(s);
	crypto_aes_key_free(k);
}
BENCHMARK(BM_aesctr_stream_bytewise);

}
