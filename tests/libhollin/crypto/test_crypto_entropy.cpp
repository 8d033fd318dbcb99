#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "libhollin/alg/sha256.h"
#include "libhollin/cpusupport/cpusupport.h"
#include "libhollin/crypto/crypto_entropy.h"
#include "libhollin/crypto/crypto_entropy_rdrand.h"
#include "libhollin/util/entropy.h"
#include "tests/helpers/capture_stderr.h"
#include "tests/helpers/cpuid_model.h"
#include "tests/helpers/hooks.h"
#include "tests/helpers/scratch.h"
#include "tests/helpers/vectors.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes
hmac(const bytes & k, const bytes & m)
{
	bytes d(32);

	libhollin_HMAC_SHA256_Buf(k.data(), k.size(), m.data(), m.size(),
	    d.data());
	return (d);
}

bytes
cat(const bytes & a, uint8_t b, const bytes & c)
{
	bytes r = a;

	r.push_back(b);
	r.insert(r.end(), c.begin(), c.end());
	return (r);
}

// HMAC_DRBG written out step by step, as the reference.
struct ref_drbg {
	bytes K = bytes(32, 0x00);
	bytes V = bytes(32, 0x01);

	void update(const bytes & data) {
		K = hmac(K, cat(V, 0x00, data));
		V = hmac(K, V);
		if (!data.empty()) {
			K = hmac(K, cat(V, 0x01, data));
			V = hmac(K, V);
		}
	}
	bytes generate(size_t n) {
		bytes out;

		while (out.size() < n) {
			V = hmac(K, V);
			out.insert(out.end(), V.begin(), V.end());
		}
		out.resize(n);
		update({});
		return (out);
	}
};

// Fake RDRAND sources.
int rdrand_calls;
unsigned int rdrand_fail_at;	// word index that fails; 8 or more: none

int
fake_rdrand(unsigned int * buf, size_t len)
{

	rdrand_calls++;
	for (size_t i = 0; i < len; i++) {
		if (i == rdrand_fail_at)
			return (1);
		buf[i] = 0x01020304u * static_cast<unsigned int>(i + 1);
	}
	return (0);
}

bytes
fake_rdrand_bytes(void)
{
	unsigned int w[8];
	bytes b(32);

	for (size_t i = 0; i < 8; i++)
		w[i] = 0x01020304u * static_cast<unsigned int>(i + 1);
	memcpy(b.data(), w, 32);
	return (b);
}

// The generator seeded from a file of known bytes, with RDRAND failing
// unless a test says otherwise.
class CryptoEntropy : public ScratchDirTest {
protected:
	void SetUp() override {
		ScratchDirTest::SetUp();
		seedfile = path("seed");
		missing = path("missing");
		for (size_t i = 0; i < 48; i++)
			seed.push_back(static_cast<uint8_t>(i * 29 + 17));
		write_seed(seed);
		hooks->entropy_path = seedfile.c_str();
		hooks->rdrand = fake_rdrand;
		rdrand_calls = 0;
		rdrand_fail_at = 0;
		crypto_entropy_reset();
	}
	void TearDown() override {
		crypto_entropy_reset();
		ScratchDirTest::TearDown();
	}

	void write_seed(const bytes & b) {
		std::ofstream(seedfile, std::ios::binary | std::ios::trunc)
		    .write(reinterpret_cast<const char *>(b.data()),
		    static_cast<std::streamsize>(b.size()));
	}

	bytes read(size_t n) {
		bytes out(n);

		EXPECT_EQ(crypto_entropy_read(out.data(), n), 0);
		return (out);
	}

	// A read expected to fail; its diagnostic is swallowed.
	int read_failing(size_t n) {
		bytes out(n);
		int rc;

		EXPECT_EQ(capture_stderr_begin(), 0);
		rc = crypto_entropy_read(out.data(), n);
		capture_stderr_end();
		return (rc);
	}

	ref_drbg seeded(void) {
		ref_drbg r;

		r.update(seed);
		return (r);
	}

	hooks_scope hooks;
	std::string seedfile, missing;
	bytes seed;
};

TEST_F(CryptoEntropy, KnownAnswers)
{
	vector_file vf;
	std::string err;

	ASSERT_TRUE(vector_file_load("hmac_drbg_sha256.txt", &vf, &err)) << err;
	ASSERT_EQ(vf.records.size(), 2u);

	auto & r1 = vf.records[0];
	ASSERT_EQ(r1.bytes("seed"), seed);
	EXPECT_EQ(read(80), r1.bytes("out1"));
	EXPECT_EQ(read(33), r1.bytes("out2"));

	// The 257th step is preceded by a reseed from the device's first 32
	// bytes.
	auto & r2 = vf.records[1];
	ASSERT_EQ(r2.bytes("seed"), seed);
	crypto_entropy_reset();
	uint64_t steps = r2.number("steps");
	for (uint64_t i = 0; i < steps; i++)
		read(1);
	EXPECT_EQ(crypto_entropy_reseed_counter(), 257u);
	EXPECT_EQ(read(64), r2.bytes("reseeded"));
	EXPECT_EQ(crypto_entropy_reseed_counter(), 2u);

	EXPECT_EQ(vector_file_unused(vf), "");
}

// Large requests are served in steps of at most 65536 bytes, each a
// generate of its own that moves the counter.
TEST_F(CryptoEntropy, RequestsSplitIntoSteps)
{
	struct {
		size_t n;
		uint32_t steps;
	} cases[] = {
		{1, 1}, {31, 1}, {32, 1}, {33, 1}, {65536, 1}, {65537, 2},
		{3 * 65536 + 5, 4},
	};

	for (const auto & c : cases) {
		ref_drbg ref = seeded();
		bytes want;

		crypto_entropy_reset();
		for (size_t done = 0; done < c.n; done += 65536) {
			bytes part = ref.generate(std::min<size_t>(65536,
			    c.n - done));
			want.insert(want.end(), part.begin(), part.end());
		}
		ASSERT_EQ(read(c.n), want) << c.n;
		EXPECT_EQ(crypto_entropy_reseed_counter(), 1 + c.steps) << c.n;
		// The state moved on as the reference did.
		EXPECT_EQ(read(40), ref.generate(40)) << c.n;
	}
}

TEST_F(CryptoEntropy, EmptyFirstRequestStillSeeds)
{

	EXPECT_EQ(crypto_entropy_reseed_counter(), 0u);
	EXPECT_EQ(crypto_entropy_read(nullptr, 0), 0);
	EXPECT_EQ(crypto_entropy_reseed_counter(), 1u);

	// Seeded from the file, before the file goes away.
	hooks->entropy_path = missing.c_str();
	EXPECT_EQ(read(50), seeded().generate(50));
}

// Seeding takes 48 bytes, reseeding 32: one byte less fails.
TEST_F(CryptoEntropy, SeedLengths)
{

	write_seed(bytes(seed.begin(), seed.begin() + 47));
	EXPECT_EQ(read_failing(1), -1);
	EXPECT_EQ(crypto_entropy_reseed_counter(), 0u);
	write_seed(seed);
	read(0);

	for (int i = 0; i < 256; i++)
		read(1);
	write_seed(bytes(seed.begin(), seed.begin() + 31));
	EXPECT_EQ(read_failing(1), -1);
	write_seed(bytes(seed.begin(), seed.begin() + 32));
	read(1);
	EXPECT_EQ(crypto_entropy_reseed_counter(), 2u);
}

// Without a device the generator stays unseeded, and the next call starts
// from the beginning.
TEST_F(CryptoEntropy, UnreadableDeviceLeavesItUnseeded)
{
	std::string err;
	bytes out(32);

	hooks->entropy_path = missing.c_str();
	ASSERT_EQ(capture_stderr_begin(), 0);
	EXPECT_EQ(crypto_entropy_read(out.data(), out.size()), -1);
	err = capture_stderr_end();
	EXPECT_NE(err.find(": open(/dev/urandom): No such file or directory\n"),
	    std::string::npos) << err;
	EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
	EXPECT_EQ(crypto_entropy_reseed_counter(), 0u);

	hooks->entropy_path = seedfile.c_str();
	EXPECT_EQ(read(32), seeded().generate(32));
}

// A failed reseed leaves the state as it was; the next request retries.
TEST_F(CryptoEntropy, FailedReseedIsRetried)
{
	ref_drbg ref = seeded();

	for (int i = 0; i < 256; i++)
		EXPECT_EQ(read(1), ref.generate(1));
	hooks->entropy_path = missing.c_str();
	EXPECT_EQ(read_failing(1), -1);
	EXPECT_EQ(read_failing(1), -1);
	EXPECT_EQ(crypto_entropy_reseed_counter(), 257u);

	hooks->entropy_path = seedfile.c_str();
	ref.update(bytes(seed.begin(), seed.begin() + 32));
	EXPECT_EQ(read(64), ref.generate(64));
	EXPECT_EQ(crypto_entropy_reseed_counter(), 2u);
}

// With RDRAND mixing, its words are mixed in after each seeding; a failure
// on any word mixes nothing in, silently.  Without, it is never asked.
TEST_F(CryptoEntropy, RdrandContribution)
{
	for (int impl = 0; impl < CRYPTO_ENTROPY_MIX_NIMPL; impl++) {
		if (!crypto_entropy_mix_impl_runs(impl))
			continue;
		SCOPED_TRACE(crypto_entropy_mix_impl_name(impl));
		const bool mixes = (impl == CRYPTO_ENTROPY_MIX_IMPL_RDRAND);

		for (unsigned int fail_at : {8u, 0u, 3u, 7u}) {
			ref_drbg ref = seeded();
			std::string err;
			bytes out(48);

			if (mixes && fail_at >= 8)
				ref.update(fake_rdrand_bytes());
			crypto_entropy_reset();
			rdrand_fail_at = fail_at;
			rdrand_calls = 0;
			ASSERT_EQ(capture_stderr_begin(), 0);
			EXPECT_EQ(crypto_entropy_read_with(impl, out.data(),
			    out.size()), 0);
			err = capture_stderr_end();
			EXPECT_EQ(err, "");
			EXPECT_EQ(out, ref.generate(48)) << fail_at;
			EXPECT_EQ(rdrand_calls, mixes ? 1 : 0);
		}

		// Reseeding mixes it in as well.
		ref_drbg ref = seeded();
		bytes out(32);
		crypto_entropy_reset();
		rdrand_fail_at = 8;
		rdrand_calls = 0;
		for (int i = 0; i < 256; i++)
			ASSERT_EQ(crypto_entropy_read_with(impl, out.data(), 1),
			    0);
		if (mixes)
			ref.update(fake_rdrand_bytes());
		for (int i = 0; i < 256; i++)
			ref.generate(1);
		ref.update(bytes(seed.begin(), seed.begin() + 32));
		if (mixes)
			ref.update(fake_rdrand_bytes());
		ASSERT_EQ(crypto_entropy_read_with(impl, out.data(), 32), 0);
		EXPECT_EQ(out, ref.generate(32));
		EXPECT_EQ(rdrand_calls, mixes ? 2 : 0);
	}
}

#if defined(__x86_64__)
// The plain read mixes in RDRAND exactly where the processor reports it.
TEST_F(CryptoEntropy, ChosenMixingFollowsProcessor)
{
	using F = cpuid_feature;

	// The hash is chosen from the real processor, not from the models.
	(void)SHA256_impl_chosen();
	feature_cache_scope caches;

	for (bool has : {false, true}) {
		cpuid_model cpu = has ? cpuid_model_with({F::SSE2, F::RDRAND}) :
		    cpuid_model_with({F::SSE2});
		cpuid_model_scope scope(cpu);
		caches.forget();

		EXPECT_EQ(crypto_entropy_mix_impl_chosen(), has ?
		    CRYPTO_ENTROPY_MIX_IMPL_RDRAND :
		    CRYPTO_ENTROPY_MIX_IMPL_NONE);
		ref_drbg ref = seeded();
		if (has)
			ref.update(fake_rdrand_bytes());
		crypto_entropy_reset();
		rdrand_fail_at = 8;
		rdrand_calls = 0;
		EXPECT_EQ(read(40), ref.generate(40)) << has;
		EXPECT_EQ(rdrand_calls, has ? 1 : 0);
	}
}
#endif

#if defined(__x86_64__)
TEST(CryptoEntropyRdrand, ProcessorGivesWords)
{
	unsigned int a[8] = {0}, b[8] = {0};

	if (!cpusupport_x86_rdrand())
		GTEST_SKIP() << "processor lacks RDRAND";
	ASSERT_EQ(generate_seed_rdrand(a, 8), 0);
	ASSERT_EQ(generate_seed_rdrand(b, 8), 0);
	EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
}
#endif

TEST(CryptoEntropySystem, DistinctOutputsFromTheRealDevice)
{
	uint8_t a[32], b[32];

	crypto_entropy_reset();
	ASSERT_EQ(crypto_entropy_read(a, sizeof(a)), 0);
	ASSERT_EQ(crypto_entropy_read(b, sizeof(b)), 0);
	EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
	EXPECT_EQ(crypto_entropy_reseed_counter(), 3u);
}

// A child process must never repeat its parent's output, however it was
// made.  Each guard is shown where it alone can tell the child: the
// wipe-on-fork page after a raw clone(2) into a new PID namespace (the child
// is PID 1 like its parent, and no fork handler runs); the fork handler
// after fork() into a new PID namespace; the process id after a raw clone.
enum class child_by { FORK, RAW_CLONE };

constexpr int SKIP = 77;	// exit status: the machine cannot set it up
constexpr int DRAWS = 3;	// by parent and child each after the split

// The exit status of child pid, or -1.
int
status_of(pid_t pid)
{
	int status;

	if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
		return (-1);
	return (WEXITSTATUS(status));
}

// Draws n outputs of 32 bytes and writes each to fd; false on a failure.
bool
draw_to(int fd, int n)
{
	uint8_t b[32];

	for (int i = 0; i < n; i++) {
		if (crypto_entropy_read(b, sizeof(b)) != 0 ||
		    write(fd, b, sizeof(b)) != static_cast<ssize_t>(sizeof(b)))
			return (false);
	}
	return (true);
}

// Moves later children of this process into a new PID namespace, where
// the first one is PID 1; with a user namespace too where it takes one.
bool
new_pid_namespace(void)
{

	return ((unshare(CLONE_NEWPID) == 0) ||
	    (unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0));
}

// A copy of this process made by how (into a new PID namespace if newpid):
// 0 in the child, its id in the parent, -1 on failure.  A raw clone runs
// no fork handler.
pid_t
make_child(child_by how, bool newpid)
{

	if (how == child_by::FORK)
		return ((!newpid || new_pid_namespace()) ? fork() : -1);
#if defined(__s390__)
	return (static_cast<pid_t>(syscall(SYS_clone, nullptr,
	    SIGCHLD | (newpid ? CLONE_NEWPID : 0), nullptr, nullptr, nullptr)));
#else
	return (static_cast<pid_t>(syscall(SYS_clone,
	    SIGCHLD | (newpid ? CLONE_NEWPID : 0), nullptr, nullptr, nullptr,
	    nullptr)));
#endif
}

// In a process of its own: the generator placed as wipe_on_fork says is
// seeded by one draw, then a child made by how draws DRAWS outputs, and so
// does the parent; every output goes to fd.  Exits 0, SKIP or 1.
[[noreturn]] void
split_and_draw(int fd, child_by how, bool newpid, bool wipe_on_fork)
{
	pid_t pid;
	int rc;

	if ((crypto_entropy_reset_placed(wipe_on_fork) != 0) != wipe_on_fork)
		_exit(SKIP);
	if (!draw_to(fd, 1))
		_exit(1);
	if ((pid = make_child(how, newpid)) == -1)
		_exit(SKIP);
	if (pid == 0)
		_exit(draw_to(fd, DRAWS) ? 0 : 1);
	rc = draw_to(fd, DRAWS) ? 0 : 1;
	_exit(((status_of(pid) == 0) && (rc == 0)) ? 0 : 1);
}

TEST(CryptoEntropyFork, EveryGuardTellsAChildAlone)
{
	const struct {
		const char * guard;
		child_by how;
		bool newpid;		// parent and child both PID 1
		bool wipe_on_fork;
	} cases[] = {
		{"wipe-on-fork page", child_by::RAW_CLONE, true, true},
		{"fork handler", child_by::FORK, true, false},
		{"process id", child_by::RAW_CLONE, false, false},
	};

	for (const auto & k : cases) {
		SCOPED_TRACE(k.guard);
		std::set<std::string> seen;
		std::string b(32, '\0');
		size_t records = 0;
		int fds[2];
		pid_t pid;

		ASSERT_EQ(pipe(fds), 0);
		ASSERT_NE(pid = fork(), -1);
		if (pid == 0) {
			close(fds[0]);
			// The parent of the split is PID 1 of a namespace of
			// its own, as under unshare -pf.
			if (!k.newpid)
				split_and_draw(fds[1], k.how, false,
				    k.wipe_on_fork);
			if (!new_pid_namespace())
				_exit(SKIP);
			if ((pid = fork()) == 0)
				split_and_draw(fds[1], k.how, true,
				    k.wipe_on_fork);
			_exit((pid == -1) ? SKIP : status_of(pid));
		}
		close(fds[1]);
		while (read(fds[0], b.data(), b.size()) ==
		    static_cast<ssize_t>(b.size())) {
			seen.insert(b);
			records++;
		}
		close(fds[0]);
		int status = status_of(pid);
		if (status == SKIP) {
			std::cout << k.guard << ": cannot be set up here\n";
			continue;
		}
		EXPECT_EQ(status, 0);
		EXPECT_EQ(records, static_cast<size_t>(1 + 2 * DRAWS));
		EXPECT_EQ(seen.size(), records) << "a child repeated its "
		    "parent's output";
	}
}

}

