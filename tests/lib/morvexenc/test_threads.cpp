// The library used from several threads at once and across fork(): no
// output of the random generator, and so no salt, is ever repeated, and
// every container decrypts; cookies live and die on many threads at once,
// belong to the process that prepared them, and no child forked beside busy
// threads hangs on a lock of the library.  The body pipeline's queues keep
// order and stop at once, its reader gives up as soon as its operation
// fails, whatever its input does, and the operations fit a small thread
// stack.  Each test runs in a fresh process (one ctest case each), so the
// threads below also make the first, racing, choices of the
// processor-specific code.  This binary also runs under ThreadSanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/morvexenc/morvexenc.h"
#include "lib/morvexenc/morvexenc_pipeline.h"
#include "lib-platform/crypto/crypto_morvex.h"
#include "libhollin/crypto/crypto_entropy.h"
#include "tests/helpers/hooks.h"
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

// Encrypts pt through an encryption cookie and decrypts the container
// through a decryption cookie, both on memory streams; true if pt comes
// back.  Each cookie is prepared, copied once and freed on this thread.
bool
cookie_roundtrip(const std::string & pt)
{
	morvexenc_params P = cheap_params();
	morvexenc_params D = {0, 0.5, 300.0, 0, 0, 0};
	struct morvexenc_file_cookie * E = nullptr;
	struct morvexdec_file_cookie * C = nullptr;
	char * ct = nullptr, * back = nullptr;
	size_t ctlen = 0, backlen = 0;
	bool ok;

	FILE * in = fmemopen(const_cast<char *>(pt.data()), pt.size(), "r");
	FILE * out = open_memstream(&ct, &ctlen);
	ok = (in != nullptr) && (out != nullptr) &&
	    (morvexenc_file_prep(PW, sizeof(PW), &P, 0, 1, &E) == RESULT_OK) &&
	    (morvexenc_file_copy(E, in, out) == RESULT_OK);
	morvexenc_file_cookie_free(E);
	for (FILE * f : {in, out})
		if (f != nullptr)
			fclose(f);
	if (!ok || (ctlen != pt.size() + 128)) {
		free(ct);
		return (false);
	}

	in = fmemopen(ct, ctlen, "r");
	out = open_memstream(&back, &backlen);
	ok = (in != nullptr) && (out != nullptr) &&
	    (morvexdec_file_prep(in, PW, sizeof(PW), &D, 0, 1, &C) ==
	    RESULT_OK) && (morvexdec_file_copy(C, out) == RESULT_OK);
	morvexdec_file_cookie_free(C);
	for (FILE * f : {in, out})
		if (f != nullptr)
			fclose(f);
	ok = ok && (std::string(back, backlen) == pt);
	free(ct);
	free(back);
	return (ok);
}

// Cookies of both kinds prepared, copied and freed on several threads at
// once: the list of live cookies changes only under its lock (the thread
// sanitizer sees any change made without it), and every cookie serves its
// copy.
TEST(Threads, CookiesOfBothKindsFromManyThreads)
{
	std::atomic<int> failures{0};
	std::latch start(THREADS);
	std::vector<std::thread> threads;

	for (int t = 0; t < THREADS; t++) {
		threads.emplace_back([&, t] {
			start.arrive_and_wait();
			for (int i = 0; i < 20; i++) {
				if (!cookie_roundtrip(pattern(
				    static_cast<size_t>(1000 * i + 7 * t),
				    static_cast<uint32_t>(t * 100 + i))))
					failures++;
			}
		});
	}
	for (auto & th : threads)
		th.join();
	EXPECT_EQ(failures.load(), 0);
}

// Cookies prepared before fork() belong to the parent: in the child a copy
// with either kind returns RESULT_ERR_MISUSE and writes nothing (an
// encryption there would repeat the parent's salt, key and keystream), and
// freeing them is harmless; the parent's copies still work.
TEST(Fork, CookiesOfTheParentAreRefusedInTheChild)
{
	const bytes pt = plaintext(1000, 9);
	const bytes c = roundtrip(pt);
	morvexenc_params P = cheap_params();
	morvexenc_params D = {0, 0.5, 300.0, 0, 0, 0};
	struct morvexenc_file_cookie * E = nullptr;
	struct morvexdec_file_cookie * C = nullptr;
	int status;
	pid_t pid;

	ASSERT_FALSE(c.empty());
	FILE * cin = fmemopen(const_cast<uint8_t *>(c.data()), c.size(), "r");
	FILE * pin = fmemopen(const_cast<uint8_t *>(pt.data()), pt.size(), "r");
	ASSERT_NE(cin, nullptr);
	ASSERT_NE(pin, nullptr);
	ASSERT_EQ(morvexenc_file_prep(PW, sizeof(PW), &P, 0, 1, &E), RESULT_OK);
	ASSERT_EQ(morvexdec_file_prep(cin, PW, sizeof(PW), &D, 0, 1, &C),
	    RESULT_OK);

	ASSERT_NE(pid = fork(), -1);
	if (pid == 0) {
		FILE * out = tmpfile();
		int bad = 0;

		alarm(10);
		if (out == nullptr)
			_exit(100);
		if (morvexenc_file_copy(E, pin, out) != RESULT_ERR_MISUSE)
			bad |= 1;
		if (morvexdec_file_copy(C, out) != RESULT_ERR_MISUSE)
			bad |= 2;
		if ((fflush(out) != 0) || (ftell(out) != 0) ||
		    (ftell(pin) != 0) || (ftell(cin) != 96))
			bad |= 4;
		morvexenc_file_cookie_free(E);
		morvexdec_file_cookie_free(C);
		_exit(bad);
	}
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0)) <<
	    "status " << status << " (1: encryption, 2: decryption copied; "
	    "4: bytes moved)";

	FILE * out = tmpfile();
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(morvexenc_file_copy(E, pin, out), RESULT_OK);
	EXPECT_EQ(ftell(out), static_cast<long>(pt.size() + 128));
	EXPECT_EQ(morvexdec_file_copy(C, out), RESULT_OK);
	morvexenc_file_cookie_free(E);
	morvexdec_file_cookie_free(C);
	for (FILE * f : {cin, pin, out})
		fclose(f);
}

// Waits for a child that set an alarm of alarm_s seconds: true, with its
// status, once it has ended.  False if it is still there well after its
// alarm: the kernel ends a process at its alarm whatever lock it waits on,
// but qemu-user delivers a guest's signals from the guest's own code, and a
// child forked while other guest threads ran can stop in a lock of the
// emulator itself, held by a thread that did not come along, where no
// signal reaches it.  Such a child is killed and reaped.  A failed wait
// gives the status -1, which no exit has.
bool
child_ends_by_its_alarm(pid_t pid, int alarm_s, int * status)
{
	const auto late = std::chrono::steady_clock::now() +
	    std::chrono::seconds(alarm_s + 3);
	auto nap = std::chrono::microseconds(50);
	pid_t r;

	while ((r = waitpid(pid, status, WNOHANG)) != pid) {
		if ((r == -1) && (errno != EINTR)) {
			*status = -1;
			return (true);
		}
		if (std::chrono::steady_clock::now() > late) {
			kill(pid, SIGKILL);
			(void)waitpid(pid, status, 0);
			return (false);
		}
		std::this_thread::sleep_for(nap);
		nap = std::min(nap * 2, decltype(nap)(10000));
	}
	return (true);
}

// Threads encrypting without pause while the main thread forks, one of
// them through cookies: no child may find a lock of the library held by a
// thread that did not come with it.  Each child encrypts, prepares and
// frees a cookie and exits (starting no thread, which the thread sanitizer
// would refuse in the child of a threaded process); one that hangs is ended
// by its alarm, and the first failure ends the test.  A child that outlives
// its alarm is not waiting on anything of ours (the alarm is unblocked and
// fatal, and the child starts no thread to block it): the runtime itself
// cannot fork a threaded process reliably, as qemu-user on a loaded host
// (seen for 32- and 64-bit ARM).  The remaining forks still run, a few such
// children end the forking, and the test is reported skipped for the
// children it lost.
TEST(Fork, ChildrenOfBusyThreadsNeverHang)
{
	constexpr int BUSY = 4, FORKS = 300, ALARM = 5, LOSSES = 3;
	std::atomic<bool> stop{false};
	std::atomic<int> failures{0};
	std::vector<std::thread> busy;
	int lost = 0;

#if defined(__SANITIZE_ADDRESS__)
	// GCC 12's AddressSanitizer allocator takes no lock around fork(): a
	// child forked while a busy thread allocates hangs in malloc, in the
	// sanitizer, whatever the library does.  The release build runs this.
	GTEST_SKIP() << "the AddressSanitizer allocator is not fork-safe";
#endif
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
	// Nor is clang 14's ThreadSanitizer allocator: a child now and then
	// waits for ever in its size-class allocator (seen in gdb, from a stdio
	// buffer's allocation), with or without the library's locks held.
	GTEST_SKIP() << "the ThreadSanitizer allocator is not fork-safe";
#endif
#endif
	for (int t = 0; t < BUSY; t++)
		busy.emplace_back([&, t] {
			while (!stop.load())
				if ((t == 0) ? !cookie_roundtrip(pattern(100, 3)) :
				    roundtrip(plaintext(100 + 50 *
				    static_cast<size_t>(t), 3)).empty())
					failures++;
		});
	for (int i = 0; (i < FORKS) && (lost < LOSSES); i++) {
		int status;
		pid_t pid;

		ASSERT_NE(pid = fork(), -1);
		if (pid == 0) {
			morvexenc_params P = cheap_params();
			struct morvexenc_file_cookie * E = nullptr;
			sigset_t alrm;

			sigemptyset(&alrm);
			sigaddset(&alrm, SIGALRM);
			signal(SIGALRM, SIG_DFL);
			sigprocmask(SIG_UNBLOCK, &alrm, nullptr);
			alarm(ALARM);
			if (roundtrip(plaintext(100, 4)).empty() ||
			    (morvexenc_file_prep(PW, sizeof(PW), &P, 0, 1, &E) !=
			    RESULT_OK))
				_exit(1);
			morvexenc_file_cookie_free(E);
			_exit(0);
		}
		if (!child_ends_by_its_alarm(pid, ALARM, &status)) {
			lost++;
			continue;
		}
		if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0)) {
			ADD_FAILURE() << "fork " << i << ": " <<
			    ((WIFSIGNALED(status) &&
			    (WTERMSIG(status) == SIGALRM)) ? "hung" :
			    "failed") << ", status " << status;
			break;
		}
	}
	stop.store(true);
	for (auto & th : busy)
		th.join();
	EXPECT_EQ(failures.load(), 0);
	if (lost > 0)
		GTEST_SKIP() << lost << " children outlived their alarm: the " <<
		    "runtime cannot fork a threaded process reliably";
}

// Runs fn on a thread of its own and gives it 10 s: true if it ended by
// then; if not, unblock() is called so that it can end, and false.
bool
ends_in_time(const std::function<void(void)> & fn,
    const std::function<void(void)> & unblock)
{
	std::promise<void> done;
	std::future<void> ended = done.get_future();
	std::thread t([&] {
		fn();
		done.set_value();
	});
	bool in_time = (ended.wait_for(std::chrono::seconds(10)) ==
	    std::future_status::ready);

	if (!in_time)
		unblock();
	t.join();
	return (in_time);
}

bool
write_all(int fd, const std::string & s)
{
	size_t done = 0;
	ssize_t n;

	while (done < s.size()) {
		if ((n = write(fd, &s[done], s.size() - done)) <= 0)
			return (false);
		done += static_cast<size_t>(n);
	}
	return (true);
}

// A queue between two threads hands over every item once, in order, while
// the producer often finds it full.
TEST(Threads, QueueKeepsOrder)
{
	constexpr int N = 20000;
	pipeline_queue q;
	std::vector<int> got;
	int item;

	ASSERT_EQ(pipeline_queue_init(&q), 0);
	std::thread producer([&] {
		for (int i = 0; i < N; i++)
			EXPECT_TRUE(pipeline_queue_push(&q, i));
	});
	while ((got.size() < N) && pipeline_queue_pop(&q, &item))
		got.push_back(item);
	producer.join();
	pipeline_queue_destroy(&q);
	ASSERT_EQ(got.size(), static_cast<size_t>(N));
	for (int i = 0; i < N; i++)
		ASSERT_EQ(got[i], i);
}

// stop wakes a push that waits on a full queue and a pop that waits on an
// empty one; neither queues or takes anything afterwards.
TEST(Threads, QueueStopEndsEveryWait)
{
	constexpr int CAP = std::size(pipeline_queue{}.items);
	pipeline_queue full, empty;
	int item = -1;

	ASSERT_EQ(pipeline_queue_init(&full), 0);
	ASSERT_EQ(pipeline_queue_init(&empty), 0);
	for (int i = 0; i < CAP; i++)
		ASSERT_TRUE(pipeline_queue_push(&full, i));
	std::future<bool> pushed = std::async(std::launch::async, [&] {
		return (pipeline_queue_push(&full, CAP));
	});
	std::future<bool> popped = std::async(std::launch::async, [&] {
		return (pipeline_queue_pop(&empty, &item));
	});
	EXPECT_EQ(pushed.wait_for(std::chrono::milliseconds(50)),
	    std::future_status::timeout) << "a push into a full queue";
	pipeline_queue_stop(&full);
	pipeline_queue_stop(&empty);
	EXPECT_FALSE(pushed.get());
	EXPECT_FALSE(popped.get());
	EXPECT_EQ(item, -1);
	EXPECT_FALSE(pipeline_queue_pop(&full, &item));
	EXPECT_FALSE(pipeline_queue_push(&empty, 1));
	pipeline_queue_destroy(&full);
	pipeline_queue_destroy(&empty);
}

// The container of n bytes of pattern salt.
bytes
container_of(size_t n, uint32_t salt)
{
	bytes pt = plaintext(n, salt), c(n + 128);
	morvexenc_params P = cheap_params();

	EXPECT_EQ(morvexenc_buf(pt.data(), pt.size(), c.data(), PW, sizeof(PW),
	    &P, 0, 1), RESULT_OK);
	return (c);
}

// A sink into /dev/full, whose every write fails (ENOSPC).
struct full_sink {
	morvexenc_sink sink = {open("/dev/full", O_WRONLY | O_CLOEXEC),
	    nullptr, nullptr, nullptr, nullptr, nullptr};

	~full_sink() { close(sink.fd); }
};

// Decrypts the container on in into sink; the result and errno.
std::pair<int, int>
dec_into(FILE * in, const morvexenc_sink * sink)
{
	morvexenc_params D = {0, 0.5, 300.0, 0, 0, 0};
	morvexdec_file_cookie * C = nullptr;
	int rc;

	if ((rc = morvexdec_file_prep(in, PW, sizeof(PW), &D, 0, 1, &C)) !=
	    RESULT_OK)
		return {rc, 0};
	rc = morvexdec_file_copy_sink(C, sink);
	std::pair<int, int> r = {rc, errno};
	morvexdec_file_cookie_free(C);
	return (r);
}

// A pipe whose writer has sent 100 kB of a container and stays open (the
// first body bytes sit in the stdio buffer since the header was read):
// the bytes that came are decrypted, their write fails, and the reader,
// waiting for the rest, gives up at once.
TEST(Threads, PipelineGivesUpAPipeWhoseWriterStalls)
{
	const bytes c = container_of(300000, 5);
	const std::string sent(c.begin(), c.begin() + 100000);
	full_sink out;
	std::pair<int, int> r;
	int fds[2];
	FILE * in;

	ASSERT_NE(out.sink.fd, -1);
	ASSERT_EQ(pipe(fds), 0);
	ASSERT_NE(in = fdopen(fds[0], "r"), nullptr);
	std::thread writer([&] { EXPECT_TRUE(write_all(fds[1], sent)); });
	EXPECT_TRUE(ends_in_time([&] { r = dec_into(in, &out.sink); },
	    [&] { close(fds[1]); fds[1] = -1; })) << "the copy waited for "
	    "the writer";
	writer.join();
	EXPECT_EQ(r.first, RESULT_ERR_WRITE);
	EXPECT_EQ(r.second, ENOSPC);
	if (fds[1] != -1)
		close(fds[1]);
	fclose(in);
}

// A pipe fed in pieces of awkward sizes, some after the reader has had to
// wait: every byte is decrypted, whatever the chunks were.
TEST(Threads, PipelineDecryptsAPipeFedInPieces)
{
	const size_t len = 5 * pipeline_internal::CHUNK_LEN + 777;
	const bytes c = container_of(len, 7);
	const std::string sent(c.begin(), c.end());
	const size_t pieces[] = {1, 95, 4000, 4097, 65535, 7, 70000, 12345};
	FILE * in, * out;
	bytes back(len + 1);
	int fds[2];

	ASSERT_EQ(pipe(fds), 0);
	ASSERT_NE(in = fdopen(fds[0], "r"), nullptr);
	ASSERT_NE(out = tmpfile(), nullptr);
	std::thread writer([&] {
		size_t at = 0;

		for (int i = 0; at < sent.size(); i++) {
			size_t n = std::min(pieces[i % std::size(pieces)],
			    sent.size() - at);
			EXPECT_TRUE(write_all(fds[1], sent.substr(at, n)));
			at += n;
			if (i % 3 == 0)
				std::this_thread::sleep_for(
				    std::chrono::milliseconds(2));
		}
		close(fds[1]);
	});
	const morvexenc_sink sink = {fileno(out), nullptr, nullptr, nullptr,
	    nullptr, nullptr};
	EXPECT_EQ(dec_into(in, &sink).first, RESULT_OK);
	writer.join();
	rewind(out);
	EXPECT_EQ(fread(back.data(), 1, back.size(), out), len);
	back.resize(len);
	EXPECT_TRUE(back == plaintext(len, 7));
	fclose(out);
	fclose(in);
}

// A long regular file whose first write fails: the reader has read no
// further than the chunks in flight allow.
TEST(Threads, PipelineStopsReadingAtAFailedWrite)
{
	using namespace pipeline_internal;
	const bytes c = container_of(16 * CHUNK_LEN, 6);
	full_sink out;
	FILE * in;

	ASSERT_NE(in = tmpfile(), nullptr);
	ASSERT_EQ(fwrite(c.data(), 1, c.size(), in), c.size());
	rewind(in);
	EXPECT_EQ(dec_into(in, &out.sink).first, RESULT_ERR_WRITE);
	EXPECT_LE(lseek(fileno(in), 0, SEEK_CUR),
	    static_cast<off_t>(96 + (SLOTS + 2) * CHUNK_LEN));
	fclose(in);
}

// Encrypts and decrypts 200 kB between regular files; true if the
// plaintext comes back.
bool
stream_roundtrip(void)
{
	const std::string pt = pattern(200000, 8);
	morvexenc_params P = cheap_params();
	morvexenc_params D = {0, 0.5, 300.0, 0, 0, 0};
	FILE * a = tmpfile(), * b = tmpfile(), * c = tmpfile();
	std::string back(pt.size() + 1, '\0');
	bool ok = (a != nullptr) && (b != nullptr) && (c != nullptr) &&
	    (fwrite(pt.data(), 1, pt.size(), a) == pt.size()) &&
	    (fseek(a, 0, SEEK_SET) == 0) &&
	    (morvexenc_file(a, b, PW, sizeof(PW), &P, 0, 1) == RESULT_OK) &&
	    (fseek(b, 0, SEEK_SET) == 0) &&
	    (morvexdec_file(b, c, PW, sizeof(PW), &D, 0, 1) == RESULT_OK) &&
	    (fseek(c, 0, SEEK_SET) == 0) &&
	    (fread(back.data(), 1, back.size(), c) == pt.size()) &&
	    (back.compare(0, pt.size(), pt) == 0);

	for (FILE * f : {a, b, c})
		if (f != nullptr)
			fclose(f);
	return (ok);
}

// The stream operations on a thread whose stack is painted first: the
// depth they reached leaves room to spare in a small thread stack (musl's
// default is 128 KiB).
TEST(Threads, StreamOperationsFitASmallStack)
{
	constexpr size_t STACK = 512 * 1024, MOST = 48 * 1024;
	constexpr uint8_t PAINT = 0xa5;
	void * stack = nullptr;
	pthread_attr_t attr;
	pthread_t tid;
	bool ok = false;
	size_t untouched = 0;

	ASSERT_EQ(posix_memalign(&stack, 65536, STACK), 0);
	memset(stack, PAINT, STACK);
	ASSERT_EQ(pthread_attr_init(&attr), 0);
	ASSERT_EQ(pthread_attr_setstack(&attr, stack, STACK), 0);
	ASSERT_EQ(pthread_create(&tid, &attr, [](void * arg) -> void * {
		*static_cast<bool *>(arg) = stream_roundtrip();
		return (nullptr);
	}, &ok), 0);
	ASSERT_EQ(pthread_join(tid, nullptr), 0);
	pthread_attr_destroy(&attr);
	while ((untouched < STACK) &&
	    (static_cast<uint8_t *>(stack)[untouched] == PAINT))
		untouched++;
	free(stack);
	EXPECT_TRUE(ok);
	EXPECT_LE(STACK - untouched, MOST);
	printf("stack depth reached: %zu bytes\n", STACK - untouched);
}

}
