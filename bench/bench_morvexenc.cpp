/*
 * Measures body encryption and decryption apart from key derivation. Each benchmark builds its own
 * fixture ahead of the timed loop: a header and derived keys, 64 MiB of plaintext in a temporary
 * file and the container encrypted from it. The two file benchmarks reposition their input and
 * stream it to /dev/null on each pass; the buffer benchmark works in memory and takes just the
 * header and keys from the fixture.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/morvexenc/morvexenc.h"
#include "lib/morvexenc/morvexenc_pipeline.h"

using namespace morvexenc_internal;

namespace {

// Body throughput of the stream operations on an input that is in the page
// cache, output to /dev/null: what "enc" and "dec" add on top of the key
// derivation.  Compare with "openssl dgst -sha256" on a file of this size.
constexpr size_t BODY_LEN = 64 << 20;

struct fixture {
	uint8_t header[96];
	uint8_t dk[64];
	FILE * plain = nullptr;
	FILE * container = nullptr;
	FILE * devnull = nullptr;

	bool
	setup()
	{
		// A cheap explicit cost: logN 10 with r = p = 1 needs a table of 128 * 1 * 1024 bytes, 128
		// KiB.
		morvexenc_params P = {0, 0.5, 300.0, 10, 1, 1};
		uint8_t salt[32] = {0};
		std::vector<uint8_t> buf(1 << 20);

		if (morvexenc_setup_salt(header, dk, salt,
		    reinterpret_cast<const uint8_t *>("bench"), 5, &P) != 0)
			return (false);
		if ((plain = tmpfile()) == nullptr ||
		    (container = tmpfile()) == nullptr ||
		    (devnull = fopen("/dev/null", "w")) == nullptr)
			return (false);
		// The i >> 9 term shifts the pattern by one every 512 bytes, so it repeats after 128 KiB
		// instead of 256 bytes.
		for (size_t i = 0; i < buf.size(); i++)
			buf[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
		for (size_t n = 0; n < BODY_LEN; n += buf.size()) {
			if (fwrite(buf.data(), 1, buf.size(), plain) !=
			    buf.size())
				return (false);
		}
		rewind(plain);
		if (encfile_body(header, dk, plain, container) != 0)
			return (false);
		// Flushing here makes a late write error fail the setup, not a timed pass.
		return (fflush(container) == 0);
	}

	// setup() can stop at any step, so each stream may still be null.
	~fixture()
	{
		if (plain != nullptr)
			fclose(plain);
		if (container != nullptr)
			fclose(container);
		if (devnull != nullptr)
			fclose(devnull);
	}
};

void
BM_encfile_body(benchmark::State & state)
{
	fixture F;

	if (!F.setup()) {
		state.SkipWithError("setup failed");
		return;
	}
	for (auto _ : state) {
		rewind(F.plain);
		if (encfile_body(F.header, F.dk, F.plain, F.devnull) != 0) {
			state.SkipWithError("encryption failed");
			return;
		}
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
	    static_cast<int64_t>(BODY_LEN));
}
BENCHMARK(BM_encfile_body)->Unit(benchmark::kMillisecond);

void
BM_decfile_copy(benchmark::State & state)
{
	fixture F;

	if (!F.setup()) {
		state.SkipWithError("setup failed");
		return;
	}
	const struct morvexenc_sink sink = {-1, F.devnull, nullptr, nullptr,
	    nullptr, nullptr};
	for (auto _ : state) {
		// The header is passed from memory, so reading starts at the body, just past the
		// container's 96 header bytes.
		if (fseek(F.container, 96, SEEK_SET) != 0 ||
		    pipeline_decrypt(F.header, F.dk, F.container, &sink) != 0) {
			state.SkipWithError("decryption failed");
			return;
		}
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
	    static_cast<int64_t>(BODY_LEN));
}
BENCHMARK(BM_decfile_copy)->Unit(benchmark::kMillisecond);

void
BM_encbuf_body(benchmark::State & state)
{
	fixture F;
	// The output needs 128 bytes more than the plaintext, the container's fixed overhead.
	std::vector<uint8_t> pt(1 << 20, 0x5a), c(pt.size() + 128);

	if (!F.setup()) {
		state.SkipWithError("setup failed");
		return;
	}
	for (auto _ : state) {
		encbuf_body(F.header, F.dk, pt.data(), pt.size(), c.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
	    static_cast<int64_t>(pt.size()));
}
BENCHMARK(BM_encbuf_body)->Unit(benchmark::kMicrosecond);

}
