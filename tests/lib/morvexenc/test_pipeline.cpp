// What the body pipeline does of its own, beyond the container it writes:
// every chunk is wiped before it is released, however the body ended; a
// failed write is the last one; the sink's commit runs once, only after a
// body that is whole and authentic; progress reaches the caller for every
// chunk; and the descriptors of a stream and of a sink are given back as
// they were.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/morvexenc/morvexenc.h"
#include "lib/morvexenc/morvexenc_pipeline.h"
#include "tests/helpers/container_setup.h"
#include "tests/helpers/cookie_streams.h"
#include "tests/helpers/hooks.h"
#include "tests/helpers/random_bytes.h"
#include "tests/helpers/result_name.h"

using namespace pipeline_internal;

namespace {

using bytes = std::vector<uint8_t>;

const std::string PASSPHRASE = "through the pipe";
const uint8_t * const PW = pw(PASSPHRASE);
const size_t PWLEN = PASSPHRASE.size();

// Three whole chunks and a part: several chunks are in flight at once.
const size_t LEN = 3 * CHUNK_LEN + 1000;

bytes
container(const bytes & pt)
{

	return (encrypted(pt, PASSPHRASE, 4));
}

// Decrypts c (read from a stream without a descriptor) into sink.
int
decrypt(const bytes & c, const morvexenc_sink * sink)
{
	morvexenc_params P = dec_params();
	morvexdec_file_cookie * C = nullptr;
	FILE * in = cookie_reader_open(c, 65536, SIZE_MAX);
	int rc;

	EXPECT_NE(in, nullptr);
	if ((rc = morvexdec_file_prep(in, PW, PWLEN, &P, 0, 1, &C)) ==
	    RESULT_OK) {
		rc = morvexdec_file_copy_sink(C, sink);
		morvexdec_file_cookie_free(C);
	}
	fclose(in);
	return (rc);
}

// The chunks released, and whether each was all zeros then.
std::vector<bool> chunks_zero;

void
checking_release(void * p, morvexenc_site site)
{
	const uint8_t * b = static_cast<const uint8_t *>(p);
	bool zero = true;

	if (site == MORVEXENC_CHUNKS) {
		for (size_t i = 0; i < CHUNKS_LEN; i++)
			zero = zero && (b[i] == 0);
		chunks_zero.push_back(zero);
	}
	free(p);
}

// Every chunk is all zeros when it is released: after a whole body, a
// damaged one, and a write that fails while chunks of plaintext wait.
TEST(Pipeline, EveryChunkWipedBeforeRelease)
{
	const bytes pt = pattern_bytes(LEN, 3);
	const bytes good = container(pt);
	bytes bad = good;
	morvexenc_hooks_scope hooks;

	bad[bad.size() - 1] ^= 1;
	hooks->release = checking_release;
	const struct {
		const char * what;
		const bytes & c;
		size_t capacity;
		int rc;
	} cases[] = {
		{"whole", good, SIZE_MAX, RESULT_OK},
		{"damaged trailer", bad, SIZE_MAX, RESULT_ERR_INVALID},
		{"failed write", good, CHUNK_LEN + 5, RESULT_ERR_WRITE},
	};

	for (const auto & k : cases) {
		bytes out;
		cookie_writer w(&out, k.capacity);
		const morvexenc_sink sink = {-1, w.f, nullptr, nullptr, nullptr,
		    nullptr};

		chunks_zero.clear();
		EXPECT_EQ(rcode(decrypt(k.c, &sink)), k.rc) << k.what;
		EXPECT_EQ(chunks_zero, std::vector<bool>{true}) << k.what;
	}
}

// The sink's steps, counted.
struct steps {
	int commits = 0;
	int commit_rc = 0;
	std::vector<uint64_t> progress;
};

int
count_commit(void * arg)
{
	steps * s = static_cast<steps *>(arg);

	s->commits++;
	if (s->commit_rc != 0)
		errno = EROFS;
	return (s->commit_rc);
}

void
count_progress(void * arg, uint64_t done)
{

	static_cast<steps *>(arg)->progress.push_back(done);
}

// commit runs once after a whole, authentic body and its failure is a
// failed write; a damaged body or a failed write never commits.  Progress
// comes for every chunk, never goes back and ends at the body's length.
TEST(Pipeline, CommitOnlyAfterAWholeBodyAndProgressPerChunk)
{
	const bytes pt = pattern_bytes(LEN, 4);
	const bytes good = container(pt);
	bytes bad = good;

	bad[100] ^= 1;
	const struct {
		const char * what;
		const bytes & c;
		size_t capacity;
		int commit_rc;
		int rc;
		int commits;
	} cases[] = {
		{"whole", good, SIZE_MAX, 0, RESULT_OK, 1},
		{"commit fails", good, SIZE_MAX, -1, RESULT_ERR_WRITE, 1},
		{"damaged body", bad, SIZE_MAX, 0, RESULT_ERR_INVALID, 0},
		{"failed write", good, 1000, 0, RESULT_ERR_WRITE, 0},
	};

	for (const auto & k : cases) {
		bytes out;
		cookie_writer w(&out, k.capacity);
		steps st;
		const morvexenc_sink sink = {-1, w.f, count_commit, &st,
		    count_progress, &st};

		st.commit_rc = k.commit_rc;
		errno = 0;
		EXPECT_EQ(rcode(decrypt(k.c, &sink)), k.rc) << k.what;
		EXPECT_EQ(st.commits, k.commits) << k.what;
		if (k.commit_rc != 0) {
			EXPECT_EQ(errno, EROFS) << k.what;
		}
		if (k.capacity != SIZE_MAX)
			continue;
		ASSERT_GE(st.progress.size(), (LEN + CHUNK_LEN - 1) / CHUNK_LEN)
		    << k.what;
		for (size_t i = 1; i < st.progress.size(); i++)
			EXPECT_LE(st.progress[i - 1], st.progress[i]) << k.what;
		EXPECT_EQ(st.progress.back(), LEN) << k.what;
	}
}

// Encryption into a descriptor: the whole container, committed once, with
// progress up to the plaintext's length.
TEST(Pipeline, EncryptionIntoADescriptor)
{
	const bytes pt = pattern_bytes(LEN, 5);
	morvexenc_params P = enc_params(4);
	morvexenc_file_cookie * C = nullptr;
	FILE * in = cookie_reader_open(pt, 4096, SIZE_MAX);
	FILE * out = tmpfile();
	steps st;

	ASSERT_TRUE((in != nullptr) && (out != nullptr));
	const morvexenc_sink sink = {fileno(out), nullptr, count_commit, &st,
	    count_progress, &st};
	ASSERT_EQ(rcode(morvexenc_file_prep(PW, PWLEN, &P, 0, 1, &C)),
	    RESULT_OK);
	EXPECT_EQ(rcode(morvexenc_file_copy_sink(C, in, &sink)), RESULT_OK);
	morvexenc_file_cookie_free(C);
	EXPECT_EQ(st.commits, 1);
	ASSERT_FALSE(st.progress.empty());
	EXPECT_EQ(st.progress.back(), LEN);

	bytes c(pt.size() + 128 + 1);
	rewind(out);
	ASSERT_EQ(fread(c.data(), 1, c.size(), out), pt.size() + 128);
	c.pop_back();
	bytes back(pt.size());
	size_t outlen = 0;
	morvexenc_params D = dec_params();
	EXPECT_EQ(rcode(morvexdec_buf(c.data(), c.size(), back.data(), &outlen,
	    PW, PWLEN, &D, 0, 1)), RESULT_OK);
	EXPECT_TRUE(back == pt);
	fclose(out);
	fclose(in);
}

// Decryption into a regular file's descriptor, whole chunks and a part
// (whole chunks may go past the page cache): every byte arrives, and the
// descriptor has its own flags back afterwards.
TEST(Pipeline, DecryptionIntoADescriptor)
{
	for (size_t len : {size_t{100}, 2 * CHUNK_LEN, 2 * CHUNK_LEN + 5}) {
		const bytes pt = pattern_bytes(len, 8);
		const bytes c = container(pt);
		FILE * out = tmpfile();

		ASSERT_NE(out, nullptr);
		const int flags = fcntl(fileno(out), F_GETFL);
		const morvexenc_sink sink = {fileno(out), nullptr, nullptr,
		    nullptr, nullptr, nullptr};
		EXPECT_EQ(rcode(decrypt(c, &sink)), RESULT_OK) << len;
		EXPECT_EQ(fcntl(fileno(out), F_GETFL), flags) << len;
		bytes back(len + 1);
		rewind(out);
		EXPECT_EQ(fread(back.data(), 1, back.size(), out), len);
		back.resize(len);
		EXPECT_TRUE(back == pt) << len;
		fclose(out);
	}
}

// A stream with a descriptor, whose buffer holds body bytes since the
// header was read: every byte decrypts, and the descriptor is the same
// file with the same close-on-exec flag afterwards.
TEST(Pipeline, StreamDescriptorGivenBack)
{
	const bytes pt = pattern_bytes(LEN, 6);
	const bytes c = container(pt);

	for (bool cloexec : {false, true}) {
		FILE * in = tmpfile();
		struct stat before, after;
		bytes out;
		cookie_writer w(&out, SIZE_MAX);
		const morvexenc_sink sink = {-1, w.f, nullptr, nullptr, nullptr,
		    nullptr};
		morvexenc_params P = dec_params();
		morvexdec_file_cookie * C = nullptr;

		ASSERT_NE(in, nullptr);
		ASSERT_EQ(fwrite(c.data(), 1, c.size(), in), c.size());
		rewind(in);
		ASSERT_EQ(fcntl(fileno(in), F_SETFD, cloexec ? FD_CLOEXEC : 0),
		    0);
		ASSERT_EQ(fstat(fileno(in), &before), 0);
		ASSERT_EQ(rcode(morvexdec_file_prep(in, PW, PWLEN, &P, 0, 1,
		    &C)), RESULT_OK);
		EXPECT_EQ(rcode(morvexdec_file_copy_sink(C, &sink)), RESULT_OK);
		morvexdec_file_cookie_free(C);
		EXPECT_TRUE(out == pt);
		ASSERT_EQ(fstat(fileno(in), &after), 0);
		EXPECT_EQ(after.st_ino, before.st_ino);
		EXPECT_EQ(fcntl(fileno(in), F_GETFD) & FD_CLOEXEC,
		    cloexec ? FD_CLOEXEC : 0);
		EXPECT_EQ(lseek(fileno(in), 0, SEEK_CUR),
		    static_cast<off_t>(c.size()));
		fclose(in);
	}
}

// A write into a pipe whose reader is gone fails with EPIPE and leaves
// SIGPIPE to the calling thread, as its own write would (here blocked, so
// that it stays pending); the helper threads keep none of it.
TEST(Pipeline, BrokenPipeSignalsTheCaller)
{
	const bytes pt = pattern_bytes(3 * CHUNK_LEN, 9);
	const bytes c = container(pt);
	sigset_t pipe_only, old, pending;
	int fds[2];

	ASSERT_EQ(pipe(fds), 0);
	close(fds[0]);
	sigemptyset(&pipe_only);
	sigaddset(&pipe_only, SIGPIPE);
	ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe_only, &old), 0);
	const morvexenc_sink sink = {fds[1], nullptr, nullptr, nullptr,
	    nullptr, nullptr};
	errno = 0;
	EXPECT_EQ(rcode(decrypt(c, &sink)), RESULT_ERR_WRITE);
	EXPECT_EQ(errno, EPIPE);
	ASSERT_EQ(sigpending(&pending), 0);
	EXPECT_EQ(sigismember(&pending, SIGPIPE), 1);
	const struct timespec now = {0, 0};
	while (sigtimedwait(&pipe_only, nullptr, &now) > 0)
		continue;
	ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &old, nullptr), 0);
	close(fds[1]);
}

// A sink that names neither a descriptor nor a stream is misuse, and
// claims nothing: the cookie still serves its copy.
TEST(Pipeline, SinkWithoutAnOutputIsMisuse)
{
	const bytes pt = pattern_bytes(100, 7);
	const bytes c = container(pt);
	const morvexenc_sink none = {-1, nullptr, nullptr, nullptr, nullptr,
	    nullptr};
	morvexenc_params P = dec_params();
	morvexdec_file_cookie * C = nullptr;
	FILE * in = cookie_reader_open(c, 65536, SIZE_MAX);
	bytes out;
	cookie_writer w(&out, SIZE_MAX);
	const morvexenc_sink sink = {-1, w.f, nullptr, nullptr, nullptr,
	    nullptr};

	ASSERT_EQ(rcode(morvexdec_file_prep(in, PW, PWLEN, &P, 0, 1, &C)),
	    RESULT_OK);
	EXPECT_EQ(rcode(morvexdec_file_copy_sink(C, &none)), RESULT_ERR_MISUSE);
	EXPECT_EQ(rcode(morvexdec_file_copy_sink(C, nullptr)),
	    RESULT_ERR_MISUSE);
	EXPECT_EQ(rcode(morvexdec_file_copy_sink(C, &sink)), RESULT_OK);
	EXPECT_TRUE(out == pt);
	morvexdec_file_cookie_free(C);
	fclose(in);
}

}
