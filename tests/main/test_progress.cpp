// The progress line: its text and fit, the input size it counts against,
// silence off a terminal, and, on a pseudo-terminal with a clock the test
// moves, no drawing before a second, drawings in place, the width read
// afresh and the erase at the end.

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "main/progress.h"
#include "tests/helpers/pty.h"

namespace {

TEST(Progress, FormatsEachPhaseToFitTheWidth)
{
	const struct {
		progress_view v;
		unsigned width;
		const char * text;
	} cases[] = {
		{{PROGRESS_DERIVING, 1000, 0, 3999, 3999}, 80,
		    "deriving the key (3 s)"},
		{{PROGRESS_ENCRYPTING, 100000000, 12345678, 9000, 2000}, 80,
		    "encrypting: 12 MB of 100 MB (12%), 6.1 MB/s"},
		// Never 100% before the last byte.
		{{PROGRESS_DECRYPTING, 100000, 99999, 9000, 1000}, 80,
		    "decrypting: 99 kB of 100 kB (99%), 99 kB/s"},
		{{PROGRESS_DECRYPTING, 100000, 100000, 9000, 1000}, 80,
		    "decrypting: 100 kB of 100 kB (100%), 100 kB/s"},
		{{PROGRESS_ENCRYPTING, 0, 0, 9000, 1000}, 80,
		    "encrypting: 0 B of 0 B, 0 B/s"},
		{{PROGRESS_ENCRYPTING, PROGRESS_SIZE_UNKNOWN, 5000000, 9000,
		    2000}, 80, "encrypting: 5.0 MB, 2.5 MB/s"},
		// A rate beyond what a count holds stays at the largest.
		{{PROGRESS_ENCRYPTING, PROGRESS_SIZE_UNKNOWN, UINT64_MAX, 9000,
		    1}, 80, "encrypting: 18 EB, 18 EB/s"},
		// No time yet in the body phase: no rate.
		{{PROGRESS_DECRYPTING, PROGRESS_SIZE_UNKNOWN, 0, 9000, 0}, 80,
		    "decrypting: 0 B"},
		// The last column stays free.
		{{PROGRESS_ENCRYPTING, 100000000, 12345678, 9000, 2000}, 16,
		    "encrypting: 12 "},
		{{PROGRESS_SILENT, 100, 50, 9000, 1000}, 80, ""},
		{{PROGRESS_DERIVING, 0, 0, 1000, 1000}, 1, ""},
		{{PROGRESS_DERIVING, 0, 0, 1000, 1000}, 0, ""},
	};

	for (const auto & c : cases) {
		char buf[160];
		int n;

		SCOPED_TRACE(c.text);
		n = progress_format(buf, sizeof(buf), &c.v, c.width);
		EXPECT_EQ(std::string(buf), c.text);
		EXPECT_EQ(n, static_cast<int>(std::string(c.text).size()));
	}

	// A short buffer cuts the text too.
	char small[8];
	progress_view v = {PROGRESS_DERIVING, 0, 0, 1000, 1000};
	EXPECT_EQ(progress_format(small, sizeof(small), &v, 80), 7);
	EXPECT_EQ(std::string(small), "derivin");
}

TEST(Progress, InputSizeIsWhatARegularFileHasLeft)
{
	FILE * f = tmpfile();
	char head[4];
	int p[2];

	ASSERT_NE(f, nullptr);
	ASSERT_EQ(fwrite("0123456789", 1, 10, f), 10u);
	rewind(f);
	// stdio has read the whole file ahead: the stream's position counts.
	ASSERT_EQ(fread(head, 1, sizeof(head), f), sizeof(head));
	EXPECT_EQ(progress_input_size(f, 0), 6);
	EXPECT_EQ(progress_input_size(f, 2), 4);
	EXPECT_EQ(progress_input_size(f, 7), 0);
	fclose(f);

	ASSERT_EQ(pipe(p), 0);
	FILE * pf = fdopen(p[0], "rb");
	ASSERT_NE(pf, nullptr);
	errno = 0;
	EXPECT_EQ(progress_input_size(pf, 0), PROGRESS_SIZE_UNKNOWN);
	EXPECT_EQ(errno, 0);
	fclose(pf);
	close(p[1]);
}

// The clock the tests move, and how often the module has read it.
std::atomic<long> fake_ms{0};
std::atomic<long> clock_reads{0};

int
fake_clock(clockid_t, struct timespec * ts)
{

	ts->tv_sec = fake_ms / 1000;
	ts->tv_nsec = (fake_ms % 1000) * 1000000L;
	clock_reads++;
	return (0);
}

// Waits until the module's thread has read the clock twice more, so that
// the drawing of the first of those reads, if any, is on the terminal.
void
two_ticks(void)
{
	long want = clock_reads + 2;
	long deadline = pty_now_ms() + PTY_TIMEOUT_MS;

	while (clock_reads < want && pty_now_ms() < deadline)
		usleep(5000);
	ASSERT_GE(clock_reads, want);
}

// Everything the terminal at master shows now.
std::string
drain(int master)
{
	std::string s;

	while (pty_read_some(master, &s, 50) == 1)
		continue;
	return (s);
}

// What the terminal at master shows once a change made just before has
// reached the drawings: a round of ticks may still show the old state.
std::string
settled(int master)
{

	two_ticks();
	drain(master);
	two_ticks();
	return (drain(master));
}

// Whether s is one or more copies of line and nothing else.
bool
repeats(const std::string & s, const std::string & line)
{

	if (s.empty() || s.size() % line.size() != 0)
		return (false);
	for (size_t i = 0; i < s.size(); i += line.size())
		if (s.compare(i, line.size(), line) != 0)
			return (false);
	return (true);
}

TEST(Progress, NothingWhereTheDescriptorIsNoTerminal)
{
	struct progress p = {};
	int fds[2];

	ASSERT_EQ(pipe(fds), 0);
	fake_ms = 5000;
	clock_reads = 0;
	errno = EDOM;
	progress_start_with(&p, fds[1], 100, PROGRESS_DERIVING, fake_clock);
	EXPECT_EQ(p.active, 0);
	progress_phase(&p, PROGRESS_ENCRYPTING);
	progress_bytes(&p, 50);
	progress_finish(&p);
	EXPECT_EQ(errno, EDOM);
	EXPECT_EQ(clock_reads, 0);
	close(fds[1]);
	std::string got;
	EXPECT_EQ(pty_read_to_end(fds[0], &got), 0);
	EXPECT_EQ(got, "");
	close(fds[0]);
}

// A line on a pseudo-terminal that is nobody's controlling terminal, on the
// clock of the test, which starts at 0.
class ProgressOnPty : public testing::Test {
protected:
	void
	SetUp() override
	{
		const char * name;

		master = posix_openpt(O_RDWR | O_NOCTTY);
		ASSERT_NE(master, -1);
		ASSERT_EQ(grantpt(master), 0);
		ASSERT_EQ(unlockpt(master), 0);
		ASSERT_NE(name = ptsname(master), nullptr);
		ASSERT_NE(slave = open(name, O_RDWR | O_NOCTTY), -1);
		fake_ms = 0;
	}

	void
	TearDown() override
	{

		progress_finish(&p);
		if (slave != -1)
			close(slave);
		if (master != -1)
			close(master);
	}

	struct progress p = {};
	int master = -1, slave = -1;
};

TEST_F(ProgressOnPty, DrawsAfterASecondInPlaceAndErasesAtTheEnd)
{
	struct winsize ws = {};

	errno = EDOM;
	progress_start_with(&p, slave, 1000000, PROGRESS_DERIVING,
	    fake_clock);
	ASSERT_EQ(p.active, 1);
	EXPECT_EQ(errno, EDOM);

	// Not a drawing before the run has lasted a second.
	fake_ms = 999;
	two_ticks();
	EXPECT_EQ(drain(master), "");

	// A terminal that says no width gets 80 columns.
	fake_ms = 1000;
	two_ticks();
	EXPECT_TRUE(repeats(drain(master), "\rderiving the key (1 s)\033[K"));

	progress_phase(&p, PROGRESS_ENCRYPTING);
	fake_ms = 3000;
	progress_bytes(&p, 500000);
	EXPECT_TRUE(repeats(settled(master),
	    "\rencrypting: 500 kB of 1.0 MB (50%), 250 kB/s\033[K"));

	// The width is asked at each drawing.
	ws.ws_col = 16;
	ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
	EXPECT_TRUE(repeats(settled(master), "\rencrypting: 500\033[K"));

	progress_finish(&p);
	EXPECT_EQ(p.active, 0);
	EXPECT_EQ(errno, EDOM);
	// Only the erase: the thread is gone.
	EXPECT_EQ(drain(master), "\r\033[K");
}

TEST_F(ProgressOnPty, NothingDrawnNothingErased)
{
	const struct {
		enum progress_phase phase;
		long ms;
	} cases[] = {
		{PROGRESS_DERIVING, 900},
		{PROGRESS_SILENT, 5000},
	};

	for (const auto & c : cases) {
		SCOPED_TRACE(c.phase);
		fake_ms = 0;
		progress_start_with(&p, slave, PROGRESS_SIZE_UNKNOWN, c.phase,
		    fake_clock);
		ASSERT_EQ(p.active, 1);
		fake_ms = c.ms;
		two_ticks();
		progress_finish(&p);
		EXPECT_EQ(drain(master), "");
	}
}

TEST_F(ProgressOnPty, SilentPhaseDrawsNothingUntilAnotherComes)
{

	progress_start_with(&p, slave, PROGRESS_SIZE_UNKNOWN,
	    PROGRESS_SILENT, fake_clock);
	ASSERT_EQ(p.active, 1);
	fake_ms = 5000;
	two_ticks();
	EXPECT_EQ(drain(master), "");

	// The run has lasted over a second: the body shows at once.
	progress_phase(&p, PROGRESS_DECRYPTING);
	progress_bytes(&p, 3000);
	fake_ms = 6000;
	EXPECT_TRUE(repeats(settled(master),
	    "\rdecrypting: 3.0 kB, 3.0 kB/s\033[K"));
	progress_finish(&p);
	EXPECT_EQ(drain(master), "\r\033[K");
}

}
