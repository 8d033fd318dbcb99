// The library used from several threads at once and across fork(): no
// output of the random generator, and so no salt, is ever repeated, and
// every container decrypts.  Each test runs in a fresh process (one ctest
// case each), so the threads below also make the first, racing, choices of
// the processor-specific code.  This binary also runs under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "include/morvex/morvexenc.h"
#include "lib-platform/crypto/crypto_morvex.h"
#include "libhollin/crypto/crypto_entropy.h"
#include "tests/helpers/scratch.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr int THREADS = 8;
const uint8_t PW[] = {'h', 'u', 'n', 't', 'e', 'r', '2'};

// Cheap explicit parameters; force skips the machine measurements.
morvexenc_params
cheap_params(void)
{

	return {0, 0.5, 300.0, 4, 1, 1};
}

// Salts and generator outputs are kept as strings, for sets of them.
std::string
salt_of(const bytes & c)
{

	return (std::string(c.begin() + 16, c.begin() + 48));
}

// Encrypts pt and checks that the container decrypts to it again; returns
// the container (empty on any failure).
bytes
roundtrip(const bytes & pt)
{
	morvexenc_params P = cheap_params();
	morvexenc_params D = {0, 0.5, 300.0, 0, 0, 0};
	bytes c(pt.size() + 128), out(pt.size());
	size_t outlen = 0;

	if (morvexenc_buf(pt.data(), pt.size(), c.data(), PW, sizeof(PW), &P,
	    0, 1) != RESULT_OK)
		return {};
	if (morvexdec_buf(c.data(), c.size(), out.data(), &outlen, PW,
	    sizeof(PW), &D, 0, 1) != RESULT_OK || outlen != pt.size() ||
	    out != pt)
		return {};
	return (c);
}

bytes
plaintext(size_t n, uint32_t salt)
{
	std::string s = pattern(n, salt);

	return (bytes(s.begin(), s.end()));
}

// Runs draw(t, i) for i = 0 .. n-1 in each of THREADS threads started
// together; every draw must succeed (give a non-empty string) and all must
// differ.
template <typename F>
void
expect_distinct_draws(int n, F draw)
{
	std::vector<std::vector<std::string>> got(THREADS);
	std::latch start(THREADS);
	std::vector<std::thread> threads;
	std::set<std::string> seen;
	size_t failures = 0;

	for (int t = 0; t < THREADS; t++)
		threads.emplace_back([&, t] {
			start.arrive_and_wait();
			for (int i = 0; i < n; i++)
				got[t].push_back(draw(t, i));
		});
	for (auto & th : threads)
		th.join();
	for (const auto & v : got) {
		for (const auto & d : v) {
			failures += d.empty();
			seen.insert(d);
		}
	}
	EXPECT_EQ(failures, 0u);
	EXPECT_EQ(seen.size(), static_cast<size_t>(THREADS * n));
}

TEST(Threads, GeneratorNeverRepeatsAcrossThreads)
{
	expect_distinct_draws(2000, [](int, int) {
		std::string b(32, '\0');

		if (crypto_entropy_read(reinterpret_cast<uint8_t *>(b.data()),
		    b.size()) != 0)
			return (std::string());
		return (b);
	});
}

// Plaintexts of several sizes, so that bodies take the whole-block and the
// one-pass paths as well as the partial blocks.
TEST(Threads, ContainersFromManyThreadsDecryptWithDistinctSalts)
{
	expect_distinct_draws(100, [](int t, int i) {
		bytes c = roundtrip(plaintext(static_cast<size_t>(37 * i +
		    300 * t), static_cast<uint32_t>(t * 100 + i)));

		return (c.empty() ? std::string() : salt_of(c));
	});
}

// Derivations whose lanes run on helper threads, from several threads at
// once, the first of them racing to choose the core: each gives the key of
// its lanes mixed one after another.
TEST(Threads, DerivationLanesOnThreadsFromManyThreads)
{
	const uint8_t pw[] = "lanes";
	std::atomic<int> failures{0};
	std::vector<std::thread> threads;

	for (int t = 0; t < 4; t++) {
		threads.emplace_back([&, t]() {
			const uint8_t salt[1] = {static_cast<uint8_t>(t)};
			uint8_t want[32], got[32];

			if (crypto_morvex_within(pw, sizeof(pw), salt,
			    sizeof(salt), 64, 2, 7, got, sizeof(got),
			    SIZE_MAX) != 0 ||
			    crypto_morvex(pw, sizeof(pw), salt, sizeof(salt),
			    64, 2, 7, want, sizeof(want)) != 0 ||
			    memcmp(want, got, sizeof(got)) != 0)
				failures++;
		});
	}
	for (auto & th : threads)
		th.join();
	EXPECT_EQ(failures.load(), 0);
}

// The parent has drawn before the fork, so its generator is seeded; after
// the fork parent and child each encrypt and must get different salts.
TEST(Fork, ChildNeverRepeatsParentSalts)
{
	constexpr int AFTER = 3;
	const bytes pt = plaintext(1000, 7);
	std::set<std::string> seen;
	int fds[2];
	int status;
	pid_t pid;

	ASSERT_FALSE(roundtrip(pt).empty());
	ASSERT_EQ(pipe(fds), 0);
	ASSERT_NE(pid = fork(), -1);
	if (pid == 0) {
		// The child sends its salts, or nothing if a container fails.
		close(fds[0]);
		for (int i = 0; i < AFTER; i++) {
			bytes c = roundtrip(pt);

			if (c.empty() || write(fds[1], &c[16], 32) != 32)
				_exit(1);
		}
		_exit(0);
	}
	close(fds[1]);
	for (int i = 0; i < AFTER; i++) {
		bytes c = roundtrip(pt);

		ASSERT_FALSE(c.empty());
		seen.insert(salt_of(c));
	}
	for (int i = 0; i < AFTER; i++) {
		std::string s(32, '\0');

		ASSERT_EQ(read(fds[0], s.data(), s.size()), 32);
		seen.insert(s);
	}
	close(fds[0]);
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	EXPECT_EQ(seen.size(), static_cast<size_t>(2 * AFTER));
}

// Forks while another thread is inside the generator: the child must not
// inherit a held lock, and draws at once (a hang is ended by the alarm).
TEST(Fork, ChildOfABusyThreadDraws)
{
	std::atomic<bool> stop{false};
	std::thread busy([&] {
		uint8_t b[32];

		while (!stop.load())
			(void)crypto_entropy_read(b, sizeof(b));
	});

	for (int i = 0; i < 20; i++) {
		int status;
		pid_t pid;

		ASSERT_NE(pid = fork(), -1);
		if (pid == 0) {
			uint8_t b[32];

			alarm(3);
			_exit(crypto_entropy_read(b, sizeof(b)) == 0 ? 0 : 1);
		}
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
			ADD_FAILURE() << "fork " << i << " status " << status;
			break;
		}
	}
	stop.store(true);
	busy.join();
}

}
