#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "lib-platform/crypto/crypto_morvex.h"
#include "lib-platform/crypto/crypto_morvex_choice.h"
#include "lib-platform/crypto/crypto_morvex_internal.h"
#include "lib/crypto/crypto_morvex_smix.h"
#include "lib/crypto/crypto_morvex_smix_sse2.h"
#include "libhollin/alg/sha256.h"
#include "libhollin/cpusupport/cpusupport.h"
#include "libhollin/util/insecure_memzero.h"
#include "tests/helpers/hooks.h"
#include "tests/helpers/capture_stderr.h"
#include "tests/helpers/cpuid_model.h"

namespace {

const uint8_t PW[] = "hunter2 but longer";
const uint8_t SALT[] = "a salt of some length";

// crypto_morvex with the fixed passphrase and salt.
int
derive(uint64_t N, uint32_t r, uint32_t p, uint8_t * buf, size_t buflen)
{

	return (crypto_morvex(PW, sizeof(PW) - 1, SALT, sizeof(SALT) - 1, N, r,
	    p, buf, buflen));
}

// Every core this processor can run.
std::vector<crypto_morvex_smix_t>
cores(void)
{
	std::vector<crypto_morvex_smix_t> v;

	for (int i = 0; i < CRYPTO_MORVEX_NSMIX; i++)
		if (crypto_morvex_impl_runs(i))
			v.push_back(crypto_morvex_impl_entry(i).smix);
	return (v);
}

// The parameter tests and their precedence: the first failing test names
// the errno, nothing is written, and every call fails before any work.
TEST(CryptoMorvex, ParameterTests)
{
	const uint64_t BUFMAX = 137438953440;	// 32 * (2^32 - 1)
	struct {
		uint64_t N;
		uint32_t r, p;
		uint64_t buflen;	// above SIZE_MAX: left out there
		int err;	// 0: accepted
	} cases[] = {
		{ 16, 0, 1, 32, EINVAL },
		{ 16, 1, 0, 32, EINVAL },
		// r or p of 0 wins over every later test.
		{ 3, 0, 1 << 30, BUFMAX + 1, EINVAL },
		{ 3, 1 << 30, 0, BUFMAX + 1, EINVAL },
		// The output length bound, and its place before r * p and N.
		{ 16, 1, 1, BUFMAX + 1, EFBIG },
		{ 3, 1 << 15, 1 << 15, BUFMAX + 1, EFBIG },
		{ 3, 1, 1, BUFMAX, EINVAL },
		// r * p: 2^30 fails, 2^30 - 1 passes on to the N test.
		{ 3, 1 << 15, 1 << 15, 32, EFBIG },
		{ 3, 1, 1 << 30, 32, EFBIG },
		{ 3, 0xffffffff, 0xffffffff, 32, EFBIG },
		{ 3, (1 << 30) - 1, 1, 32, EINVAL },
		{ 3, 3, 357913941, 32, EINVAL },
		// N: a power of two, at least 2.
		{ 0, 1, 1, 32, EINVAL },
		{ 1, 1, 1, 32, EINVAL },
		{ 3, 1, 1, 32, EINVAL },
		{ 6, 1, 1, 32, EINVAL },
		{ (static_cast<uint64_t>(1) << 63) + 1, 1, 1, 32, EINVAL },
		{ 2, 1, 1, 32, 0 },
		// Table or blocks beyond the size type.
		{ static_cast<uint64_t>(1) << 57, 1, 1, 32, ENOMEM },
		{ static_cast<uint64_t>(1) << 63, 1, 1, 32, ENOMEM },
		{ static_cast<uint64_t>(1) << 29, 1 << 29, 1, 32, ENOMEM },
		{ static_cast<uint64_t>(1) << 28, (1 << 30) - 1, 1, 32, ENOMEM },
	};

	for (const auto & c : cases) {
		uint8_t buf[32];

		if (c.buflen > SIZE_MAX)
			continue;
		SCOPED_TRACE(testing::Message() << "N " << c.N << " r " << c.r <<
		    " p " << c.p << " buflen " << c.buflen);
		memset(buf, 0xa5, sizeof(buf));
		errno = 0;
		int rc = derive(c.N, c.r, c.p, buf,
		    static_cast<size_t>(c.buflen));
		if (c.err == 0) {
			EXPECT_EQ(rc, 0);
			continue;
		}
		EXPECT_EQ(rc, -1);
		EXPECT_EQ(errno, c.err);
		for (uint8_t b : buf)
			ASSERT_EQ(b, 0xa5);
	}
}

// A table that fits the size type but not the machine: the allocator's
// errno, nothing written.
TEST(CryptoMorvex, AllocationFailure)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "the sanitizer's allocator aborts on such a request";
#else
	uint8_t buf[32];

	memset(buf, 0xa5, sizeof(buf));
	errno = 0;
	EXPECT_EQ(derive(static_cast<uint64_t>(1) << 56, 1, 1, buf,
	    sizeof(buf)), -1);
	EXPECT_EQ(errno, ENOMEM);
	for (uint8_t b : buf)
		ASSERT_EQ(b, 0xa5);
#endif
}

// The speed measurement's call: no passphrase, salt or output; succeeds
// and leaves errno at 0, also where the table (2 MiB at N = 2^14) is large
// enough to be offered for huge pages.
TEST(CryptoMorvex, NullEverything)
{

	for (uint64_t N : { 16, 128, 16384 }) {
		errno = EDOM;
		EXPECT_EQ(crypto_morvex(nullptr, 0, nullptr, 0, N, 1, 1, nullptr,
		    0), 0);
		EXPECT_EQ(errno, 0);
	}
}

// A shorter output is a prefix of a longer one.
TEST(CryptoMorvex, PrefixProperty)
{
	uint8_t k64[64], k32[32], k1[1];

	ASSERT_EQ(derive(32, 2, 2, k64, sizeof(k64)), 0);
	ASSERT_EQ(derive(32, 2, 2, k32, sizeof(k32)), 0);
	ASSERT_EQ(derive(32, 2, 2, k1, sizeof(k1)), 0);
	EXPECT_EQ(memcmp(k64, k32, 32), 0);
	EXPECT_EQ(k64[0], k1[0]);
}

// Every core gives the same keys as the public entry, and each parameter
// changes the key.
TEST(CryptoMorvex, CoresGiveSameKeys)
{
	struct {
		uint64_t N;
		uint32_t r, p;
	} params[] = {
		{ 2, 1, 1 }, { 16, 1, 1 }, { 16, 2, 1 }, { 16, 1, 2 },
		{ 64, 3, 3 }, { 1024, 8, 1 },
	};
	std::vector<std::vector<uint8_t>> seen;

	for (const auto & c : params) {
		std::vector<uint8_t> want(64);

		SCOPED_TRACE(testing::Message() << "N " << c.N << " r " << c.r <<
		    " p " << c.p);
		ASSERT_EQ(derive(c.N, c.r, c.p, want.data(), want.size()), 0);
		for (crypto_morvex_smix_t smix : cores()) {
			std::vector<uint8_t> got(64);

			ASSERT_EQ(_crypto_morvex(PW, sizeof(PW) - 1, SALT,
			    sizeof(SALT) - 1, c.N, c.r, c.p, got.data(),
			    got.size(), smix), 0);
			EXPECT_EQ(got, want);
		}
		for (const auto & s : seen)
			EXPECT_NE(s, want);
		seen.push_back(want);
	}
}

// The derivation is PBKDF2 into p blocks, each mixed on its own, then
// PBKDF2 salted with the mixed blocks.
TEST(CryptoMorvex, Structure)
{
	const uint64_t N = 8;
	const uint32_t r = 2, p = 3;
	std::vector<uint8_t> B(128 * r * p), V(128 * r * N), XY(256 * r + 64);
	uint8_t want[80], got[80];

	PBKDF2_SHA256(PW, sizeof(PW) - 1, SALT, sizeof(SALT) - 1, 1, B.data(),
	    B.size());
	for (uint32_t i = 0; i < p; i++)
		crypto_morvex_smix(&B[128 * r * i], r, N, V.data(), XY.data());
	PBKDF2_SHA256(PW, sizeof(PW) - 1, B.data(), B.size(), 1, want,
	    sizeof(want));
	ASSERT_EQ(derive(N, r, p, got, sizeof(got)), 0);
	EXPECT_EQ(memcmp(got, want, sizeof(want)), 0);
}

// The same at a table size (32 MiB) where threads of the call populate the
// table's pages while the fill loop writes it: populating must not change
// a byte.
TEST(CryptoMorvex, StructureLargeTable)
{
	const uint64_t N = 32768;
	const uint32_t r = 8;
	std::vector<uint8_t> B(128 * r), V(128 * r * N), XY(256 * r + 64);
	uint8_t want[64], got[64];

	PBKDF2_SHA256(PW, sizeof(PW) - 1, SALT, sizeof(SALT) - 1, 1, B.data(),
	    B.size());
	crypto_morvex_smix(B.data(), r, N, V.data(), XY.data());
	PBKDF2_SHA256(PW, sizeof(PW) - 1, B.data(), B.size(), 1, want,
	    sizeof(want));
	for (crypto_morvex_smix_t smix : cores()) {
		ASSERT_EQ(_crypto_morvex(PW, sizeof(PW) - 1, SALT,
		    sizeof(SALT) - 1, N, r, 1, got, sizeof(got), smix), 0);
		EXPECT_EQ(memcmp(got, want, sizeof(want)), 0);
	}
}

// What a core saw of the table it was given: the line of /proc/self/maps
// of the mapping that holds it and that mapping's VmFlags.
struct table_seen {
	uintptr_t V = 0;
	std::string maps_line;
	std::string vmflags;
};
table_seen seen_table;

// Finds the mapping that holds address a in /proc/self/smaps.
void
look_up_mapping(uintptr_t a, table_seen & t)
{
	FILE * f = fopen("/proc/self/smaps", "r");
	char line[512];
	bool inside = false;

	ASSERT_NE(f, nullptr);
	while (fgets(line, sizeof(line), f) != nullptr) {
		unsigned long lo, hi;

		// Field lines ("Rss:", "VmFlags:") never match the range.
		if (sscanf(line, "%lx-%lx ", &lo, &hi) == 2) {
			inside = (a >= lo) && (a < hi);
			if (inside)
				t.maps_line = line;
		} else if (inside && strncmp(line, "VmFlags:", 8) == 0) {
			t.vmflags = line;
		}
	}
	fclose(f);
}

void
smix_observing(uint8_t * B, size_t r, uint64_t N, void * V, void * XY)
{

	seen_table.V = reinterpret_cast<uintptr_t>(V);
	look_up_mapping(seen_table.V, seen_table);
	crypto_morvex_smix(B, r, N, V, XY);
}

// Wipes seen by the observer: whether one covered the whole table.
bool table_wiped;

void
note_table_wipe(const volatile void * buf, size_t len, void * ctx)
{
	const uintptr_t b = reinterpret_cast<uintptr_t>(buf);
	const size_t want = *static_cast<const size_t *>(ctx);

	if ((b <= seen_table.V) && (b + len >= seen_table.V + want))
		table_wiped = true;
}

// A large table is a private anonymous mapping of its own, never heap
// memory that the program would reuse, left out of core dumps, aligned and
// offered for huge pages, and gone after the call; a small one, from the
// heap, is wiped before it is freed.
// Whether advice given to a fresh mapping shows in its flags here: an
// emulator accepts madvise but passes none of it on to the kernel.
bool
advice_shows(int advice, const char * flag)
{
	const size_t len = 4 * 1024 * 1024;
	table_seen t;
	void * m;

	if ((m = mmap(nullptr, len, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) == MAP_FAILED)
		return (false);
	if (madvise(m, len, advice) == 0) {
		static_cast<volatile uint8_t *>(m)[0] = 1;
		look_up_mapping(reinterpret_cast<uintptr_t>(m), t);
	}
	munmap(m, len);
	return (t.vmflags.find(flag) != std::string::npos);
}

TEST(CryptoMorvex, TableLeavesNothingBehind)
{
	const bool dd_shows = advice_shows(MADV_DONTDUMP, " dd");
	const bool hg_shows = advice_shows(MADV_HUGEPAGE, " hg");

	if (!dd_shows || !hg_shows)
		fprintf(stderr, "note: madvise is not reflected in the mapping "
		    "flags here (an emulator?); its checks are left out\n");
	struct {
		uint64_t N;
		uint32_t r;
		bool mapped;
	} cases[] = { { 16, 1, false }, { 256, 1, false }, { 16384, 1, true } };

	for (const auto & c : cases) {
		size_t len = 128 * c.r * c.N;
		uint8_t got[32];
		table_seen after;

		SCOPED_TRACE(testing::Message() << "N " << c.N);
		seen_table = table_seen();
		table_wiped = false;
		{
			wipe_hook_scope hook(note_table_wipe, &len);
			ASSERT_EQ(_crypto_morvex(PW, sizeof(PW) - 1, SALT,
			    sizeof(SALT) - 1, c.N, c.r, 1, got, sizeof(got),
			    smix_observing), 0);
		}
		ASSERT_FALSE(seen_table.maps_line.empty());
		if (!c.mapped) {
			EXPECT_TRUE(table_wiped);
			continue;
		}
		// No name: not [heap], not [stack], not a file.
		EXPECT_EQ(seen_table.maps_line.find('['), std::string::npos)
		    << seen_table.maps_line;
		EXPECT_EQ(seen_table.maps_line.find('/'), std::string::npos)
		    << seen_table.maps_line;
		if (dd_shows) {
			EXPECT_NE(seen_table.vmflags.find(" dd"),
			    std::string::npos) << seen_table.vmflags;
		}
		EXPECT_EQ(seen_table.V % (2 * 1024 * 1024), 0u);
		if (hg_shows) {
			EXPECT_NE(seen_table.vmflags.find(" hg"),
			    std::string::npos) << seen_table.vmflags;
		}
		// qemu-user keeps a 32-bit guest's free address space reserved
		// and lists it without any access ("---p"): gone all the same.
		look_up_mapping(seen_table.V, after);
		EXPECT_TRUE(after.maps_line.empty() ||
		    after.maps_line.find(" ---p ") != std::string::npos)
		    << after.maps_line;
	}
}

// A core that does nothing, or mixes with half the table.
void
smix_none(uint8_t *, size_t, uint64_t, void *, void *)
{
}

void
smix_half(uint8_t * B, size_t r, uint64_t N, void * V, void * XY)
{

	crypto_morvex_smix(B, r, N / 2, V, XY);
}

// A core that passes the self-test but takes a few milliseconds more
// than any real one: it must lose every race.
void
smix_slow(uint8_t * B, size_t r, uint64_t N, void * V, void * XY)
{

	crypto_morvex_smix(B, r, N, V, XY);
	std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The table of cores: the portable one first, the SSE2 one where built and
// the processor has SSE2.
TEST(CryptoMorvex, TableOfCores)
{

	EXPECT_EQ(crypto_morvex_impl_entry(CRYPTO_MORVEX_SMIX_PORTABLE).smix,
	    crypto_morvex_smix);
	EXPECT_EQ(crypto_morvex_impl_runs(CRYPTO_MORVEX_SMIX_PORTABLE), 1);
#if defined(__x86_64__)
	EXPECT_EQ(crypto_morvex_impl_entry(CRYPTO_MORVEX_SMIX_SSE2).smix,
	    crypto_morvex_smix_sse2);
	EXPECT_EQ(crypto_morvex_impl_runs(CRYPTO_MORVEX_SMIX_SSE2),
	    cpusupport_x86_sse2());
#else
	EXPECT_EQ(crypto_morvex_impl_runs(CRYPTO_MORVEX_SMIX_SSE2), 0);
#endif
	EXPECT_STREQ(crypto_morvex_impl_name(CRYPTO_MORVEX_SMIX_SSE2), "sse2");
}

// The first call chooses, before its own parameters are rejected, one of
// the cores this processor runs, and the choice query names it.  Run in a
// fresh process so that this is the first call.
TEST(CryptoMorvexDeathTest, FirstCallChoosesBeforeTesting)
{
	const std::string style = GTEST_FLAG_GET(death_test_style);

	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT({
		uint8_t buf[32];
		uint8_t want[32];
		int c;

		if (crypto_morvex_impl_chosen() != -1)
			exit(2);
		errno = 0;
		if (derive(16, 0, 1, buf, sizeof(buf)) != -1 ||
		    errno != EINVAL)
			exit(3);
		c = crypto_morvex_impl_chosen();
		if (c < 0 || c >= CRYPTO_MORVEX_NSMIX ||
		    !crypto_morvex_impl_runs(c))
			exit(4);
		if (_crypto_morvex(PW, 1, SALT, 1, 16, 1, 1, want, sizeof(want),
		    crypto_morvex_smix) != 0 || derive(16, 1, 1, buf,
		    sizeof(buf)) != 0)
			exit(5);
		if (_crypto_morvex(PW, 1, SALT, 1, 16, 1, 1, buf, sizeof(buf),
		    crypto_morvex_impl_entry(c).smix) != 0)
			exit(6);
		exit(memcmp(buf, want, sizeof(want)) == 0 ? 0 : 7);
	}, testing::ExitedWithCode(0), "");
	GTEST_FLAG_SET(death_test_style, style);
}

// The choice with a stand-in in place of one core: a core that fails the
// known-answer test (doing nothing or mixing with half the table) is never
// chosen, however fast, and its warning is printed; a core this processor
// does not run is not asked; of cores that pass, the slower loses the race.
// With no core left (the other one modelled absent), the choice is none.
TEST(CryptoMorvex, ChoiceAmongPassingCores)
{
	const int PORTABLE = CRYPTO_MORVEX_SMIX_PORTABLE;
	const int SSE2 = CRYPTO_MORVEX_SMIX_SSE2;
	const int NONE = CRYPTO_MORVEX_SMIX_NONE;
	const int sse2 = crypto_morvex_impl_runs(SSE2) ? SSE2 : NONE;
	const crypto_morvex_impl broken = {"broken", cpusupport_always,
	    "broken core disabled", smix_none};
	const crypto_morvex_impl half = {"half", cpusupport_always,
	    "half core disabled", smix_half};
	const crypto_morvex_impl absent = {"absent", cpusupport_never,
	    "never asked", smix_none};
	const crypto_morvex_impl copy = {"copy", cpusupport_always,
	    "copy broken", crypto_morvex_smix};
	const crypto_morvex_impl slow = {"slow", cpusupport_always,
	    "slow broken", smix_slow};
	struct {
		const char * name;
		int at;
		const crypto_morvex_impl & stand_in;
		bool sse2_absent;
		std::vector<int> allowed;
		std::string warned;
	} cases[] = {
		{"broken second", SSE2, broken, false, {PORTABLE},
		    "broken core disabled"},
		{"broken first", PORTABLE, broken, false, {sse2},
		    "broken core disabled"},
		{"half a table", SSE2, half, false, {PORTABLE},
		    "half core disabled"},
		{"absent", SSE2, absent, false, {PORTABLE}, ""},
		{"two that pass", SSE2, copy, false, {PORTABLE, SSE2}, ""},
		{"slower second", SSE2, slow, false, {PORTABLE}, ""},
		{"slower first", PORTABLE, slow, false,
		    {(sse2 == NONE) ? PORTABLE : SSE2}, ""},
		{"none left", PORTABLE, broken, true, {NONE},
		    "broken core disabled"},
	};

	for (const auto & c : cases) {
		feature_cache_scope features;
		std::string err;
		int got;

		SCOPED_TRACE(c.name);
		if (c.sse2_absent)
			cpusupport_feature_set(CPUSUPPORT_X86_SSE2, 0);
		ASSERT_EQ(capture_stderr_begin(), 0);
		got = crypto_morvex_rechoose(c.at, c.stand_in);
		err = capture_stderr_end();
		EXPECT_EQ(got, crypto_morvex_impl_chosen());
		EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), got),
		    c.allowed.end()) << got;
		if (c.warned.empty()) {
			EXPECT_EQ(err, "");
		} else {
			EXPECT_NE(err.find(c.warned), std::string::npos) << err;
		}
	}
	// The table's own entries pass: the choice is one of them again.
	EXPECT_NE(crypto_morvex_rechoose(PORTABLE,
	    crypto_morvex_impl_entry(PORTABLE)), NONE);
}

// Tables of one call mapped at once, and in all, as the lanes report them.
struct table_count {
	std::atomic<int> live{0}, peak{0}, total{0};
};

void
count_table(void * ctx, int delta)
{
	table_count & t = *static_cast<table_count *>(ctx);
	int now = t.live.fetch_add(delta) + delta;
	int was = t.peak.load();

	if (delta > 0)
		t.total.fetch_add(1);
	while (now > was && !t.peak.compare_exchange_weak(was, now))
		;
}

// crypto_morvex_with(..., smix, lanes) into out.
int
derive_lanes(uint64_t N, uint32_t r, uint32_t p, crypto_morvex_smix_t smix,
    const crypto_morvex_lanes & L, std::vector<uint8_t> & out)
{

	out.assign(64, 0);
	return (_crypto_morvex_lanes(PW, sizeof(PW) - 1, SALT, sizeof(SALT) - 1,
	    N, r, p, out.data(), out.size(), smix, &L));
}

// Lanes mixed on threads give the key of lanes one after another, for
// every p from 1 to 33 and odd thread counts, with every core, and through
// the table-indexed entry with as many threads as there are processors.
TEST(CryptoMorvex, LanesOnThreadsGiveTheOneLaneKey)
{
	for (crypto_morvex_smix_t smix : cores()) {
		for (uint32_t p = 1; p <= 33; p++) {
			std::vector<uint8_t> want, got;

			SCOPED_TRACE(testing::Message() << "p " << p);
			ASSERT_EQ(derive_lanes(16, 2, p, smix, {0, 1, nullptr,
			    nullptr, nullptr}, want), 0);
			for (unsigned threads : {3u, 5u, 7u, 33u}) {
				ASSERT_EQ(derive_lanes(16, 2, p, smix,
				    {SIZE_MAX, threads, nullptr, nullptr,
				    nullptr}, got), 0);
				EXPECT_EQ(got, want) << threads << " threads";
			}
		}
	}
	// A mapped table (256 KiB) per lane, and the entry points over the
	// table of cores.
	for (int impl = 0; impl < CRYPTO_MORVEX_NSMIX; impl++) {
		std::vector<uint8_t> want, got(64);

		if (!crypto_morvex_impl_runs(impl))
			continue;
		ASSERT_EQ(derive_lanes(256, 8, 9, crypto_morvex_smix,
		    {0, 1, nullptr, nullptr, nullptr}, want), 0);
		ASSERT_EQ(crypto_morvex_with(impl, PW, sizeof(PW) - 1, SALT,
		    sizeof(SALT) - 1, 256, 8, 9, got.data(), got.size(),
		    SIZE_MAX), 0);
		EXPECT_EQ(got, want) << crypto_morvex_impl_name(impl);
		ASSERT_EQ(crypto_morvex_within(PW, sizeof(PW) - 1, SALT,
		    sizeof(SALT) - 1, 256, 8, 9, got.data(), got.size(),
		    SIZE_MAX), 0);
		EXPECT_EQ(got, want);
	}
	errno = 0;
	EXPECT_EQ(crypto_morvex_with(CRYPTO_MORVEX_NSMIX, PW, 1, SALT, 1, 16,
	    1, 1, nullptr, 0, 0), -1);
	EXPECT_EQ(errno, EINVAL);
}

// However many lanes and threads, the tables mapped at once, with the
// rest of the working memory, stay within the limit: one when the limit
// holds only the memory of one lane at a time, and as many as fit beside
// it otherwise; every allowed thread gets its table.
TEST(CryptoMorvex, LanesStayWithinTheMemoryLimit)
{
	const uint64_t N = 1024;
	const uint32_t r = 1, p = 31;
	const size_t table = 128 * r * N, lane = table + 256 * r + 64;
	const size_t counted = 128 * r * (N + p + 2) + 64;
	struct {
		size_t memlimit;
		unsigned threads;
		int tables;
	} cases[] = {
		{0, 8, 1},
		{counted, 8, 1},
		{counted + lane - 1, 8, 1},
		{counted + lane, 8, 2},
		{counted + 4 * lane + lane / 2, 8, 5},
		{counted + 4 * lane + lane / 2, 3, 3},
		{SIZE_MAX, 7, 7},
		{SIZE_MAX, 64, 31},
	};
	std::vector<uint8_t> want, got;

	ASSERT_EQ(derive_lanes(N, r, p, crypto_morvex_smix,
	    {0, 1, nullptr, nullptr, nullptr}, want), 0);
	for (const auto & c : cases) {
		table_count t;

		SCOPED_TRACE(testing::Message() << "limit " << c.memlimit <<
		    " threads " << c.threads);
		ASSERT_EQ(derive_lanes(N, r, p, crypto_morvex_smix,
		    {c.memlimit, c.threads, count_table, &t, nullptr}, got), 0);
		EXPECT_EQ(got, want);
		EXPECT_EQ(t.live.load(), 0);
		EXPECT_LE(t.peak.load(), c.tables);
		EXPECT_EQ(t.total.load(), c.tables);
		if (c.memlimit >= counted) {
			EXPECT_LE(counted + (t.peak.load() - 1) * lane,
			    c.memlimit);
		}
	}
}

}
