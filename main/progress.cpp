#include "main/progress.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libhollin/util/humansize.h"
#include "libhollin/util/quiet_thread.h"

namespace {

// A run shorter than this shows nothing.
constexpr long FIRST_DRAW_MS = 1000;

// Between two drawings: a few a second are enough to look alive.
constexpr long TICK_MS = 250;

// Where TIOCGWINSZ knows no width.
constexpr unsigned DEFAULT_WIDTH = 80;

// Longer than any line the formats below make.
constexpr size_t LINE_MAX = 160;

const char ERASE[] = "\r\033[K";

// At most 15 characters.
const char THREAD_NAME[] = "morvex-progress";

// Milliseconds from a to b.
long
ms_between(const struct timespec * a, const struct timespec * b)
{

	return ((b->tv_sec - a->tv_sec) * 1000L +
	    (b->tv_nsec - a->tv_nsec) / 1000000L);
}

// Writes the len bytes at buf to fd, as far as fd takes them: a line
// that cannot be shown is no failure of the run.
void
write_all(int fd, const char * buf, size_t len)
{
	ssize_t n;

	while (len > 0) {
		if ((n = write(fd, buf, len)) == -1 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		buf += n;
		len -= static_cast<size_t>(n);
	}
}

// The columns of the terminal at fd.
unsigned
terminal_width(int fd)
{
	struct winsize ws;

	if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0)
		return (DEFAULT_WIDTH);
	return (ws.ws_col);
}

// The whole percent of total that done is, never 100 before the end.
unsigned
percent(uint64_t done, uint64_t total)
{
	uint64_t pct;

	if (done >= total)
		return (100);
	if (done <= UINT64_MAX / 100)
		pct = done * 100 / total;
	else
		pct = done / (total / 100);
	return (static_cast<unsigned>((pct > 99) ? 99 : pct));
}

// Bytes a second for done bytes in ms milliseconds (ms > 0), held below
// the largest count a uint64_t keeps.
uint64_t
per_second(uint64_t done, long ms)
{
	double rate = static_cast<double>(done) * 1000.0 /
	    static_cast<double>(ms);

	return ((rate < 1.8e19) ? static_cast<uint64_t>(rate) : UINT64_MAX);
}

// Writes the text of a body phase for *v into buf (buflen bytes).
// Returns snprintf's result, or -1 if a size could not be formatted.
int
format_body(char * buf, size_t buflen, const struct progress_view * v)
{
	const char * verb = (v->phase == PROGRESS_ENCRYPTING) ? "encrypting" :
	    "decrypting";
	char * done = humansize(v->done);
	char * total = nullptr;
	char * rate = nullptr;
	char pct[16] = "";
	int n = -1;

	if (v->total != PROGRESS_SIZE_UNKNOWN) {
		total = humansize(static_cast<uint64_t>(v->total));
		if (v->total > 0)
			snprintf(pct, sizeof(pct), " (%u%%)", percent(v->done,
			    static_cast<uint64_t>(v->total)));
	}
	if (v->body_ms > 0)
		rate = humansize(per_second(v->done, v->body_ms));
	if (done != nullptr &&
	    (total != nullptr || v->total == PROGRESS_SIZE_UNKNOWN) &&
	    (rate != nullptr || v->body_ms <= 0))
		n = snprintf(buf, buflen, "%s: %s%s%s%s%s%s%s", verb, done,
		    (total != nullptr) ? " of " : "",
		    (total != nullptr) ? total : "", pct,
		    (rate != nullptr) ? ", " : "",
		    (rate != nullptr) ? rate : "",
		    (rate != nullptr) ? "/s" : "");
	free(done);
	free(total);
	free(rate);
	return (n);
}

// The view of *p now; p->lock held.  Returns 0, or -1 if the clock failed.
int
view_of(struct progress * p, struct progress_view * v)
{
	struct timespec now;

	if (p->gettime(CLOCK_MONOTONIC, &now) != 0)
		return (-1);
	v->phase = p->phase;
	v->total = p->total;
	v->done = p->done;
	v->elapsed_ms = ms_between(&p->t0, &now);
	v->body_ms = ms_between(&p->tbody, &now);
	return (0);
}

// Draws the line of *p if the run has lasted long enough; p->lock held,
// and released while the terminal is written.
void
tick(struct progress * p)
{
	struct progress_view v;
	char line[LINE_MAX + sizeof(ERASE)];
	int n;

	if (view_of(p, &v) != 0 || v.elapsed_ms < FIRST_DRAW_MS ||
	    v.phase == PROGRESS_SILENT)
		return;
	line[0] = '\r';
	if ((n = progress_format(line + 1, LINE_MAX, &v,
	    terminal_width(p->fd))) < 0)
		return;
	memcpy(line + 1 + n, "\033[K", 3);
	p->drawn = 1;
	pthread_mutex_unlock(&p->lock);
	write_all(p->fd, line, static_cast<size_t>(n) + 4);
	pthread_mutex_lock(&p->lock);
}

// The module's thread: a drawing each TICK_MS until told to stop.
void *
run(void * arg)
{
	struct progress * p = static_cast<struct progress *>(arg);
	struct timespec due;

	// A look at the process (ps -L, a debugger) tells it from the key
	// derivation's threads.
	(void)pthread_setname_np(pthread_self(), THREAD_NAME);
	pthread_mutex_lock(&p->lock);
	while (!p->stop) {
		clock_gettime(CLOCK_MONOTONIC, &due);
		due.tv_nsec += TICK_MS * 1000000L;
		if (due.tv_nsec >= 1000000000L) {
			due.tv_sec++;
			due.tv_nsec -= 1000000000L;
		}
		while (!p->stop && pthread_cond_timedwait(&p->wake, &p->lock,
		    &due) != ETIMEDOUT)
			continue;
		if (!p->stop)
			tick(p);
	}
	pthread_mutex_unlock(&p->lock);
	return (nullptr);
}

// Sets up the lock and the condition of *p, the latter timed on the
// monotonic clock.  Returns 0 or -1.
int
init_sync(struct progress * p)
{
	pthread_condattr_t ca;
	int rc = -1;

	if (pthread_mutex_init(&p->lock, nullptr) != 0)
		return (-1);
	if (pthread_condattr_init(&ca) == 0) {
		if (pthread_condattr_setclock(&ca, CLOCK_MONOTONIC) == 0 &&
		    pthread_cond_init(&p->wake, &ca) == 0)
			rc = 0;
		pthread_condattr_destroy(&ca);
	}
	if (rc != 0)
		pthread_mutex_destroy(&p->lock);
	return (rc);
}

}

void
progress_start(struct progress * p, int fd, int64_t total,
    enum progress_phase phase)
{

	progress_start_with(p, fd, total, phase, clock_gettime);
}

void
progress_start_with(struct progress * p, int fd, int64_t total,
    enum progress_phase phase, monoclock_clock_fn * gettime)
{
	int saved = errno;

	p->active = 0;
	p->fd = fd;
	p->gettime = gettime;
	p->stop = 0;
	p->drawn = 0;
	p->phase = phase;
	p->total = total;
	p->done = 0;
	if (isatty(fd) && gettime(CLOCK_MONOTONIC, &p->t0) == 0 &&
	    init_sync(p) == 0) {
		p->tbody = p->t0;
		if (quiet_thread_start(&p->tid, run, p) == 0) {
			p->active = 1;
		} else {
			pthread_cond_destroy(&p->wake);
			pthread_mutex_destroy(&p->lock);
		}
	}
	errno = saved;
}

void
progress_phase(struct progress * p, enum progress_phase phase)
{
	struct timespec now;
	int saved = errno;

	if (p->active && p->gettime(CLOCK_MONOTONIC, &now) == 0) {
		pthread_mutex_lock(&p->lock);
		p->phase = phase;
		p->done = 0;
		p->tbody = now;
		pthread_mutex_unlock(&p->lock);
	}
	errno = saved;
}

void
progress_bytes(void * arg, uint64_t bytes_done)
{
	struct progress * p = static_cast<struct progress *>(arg);

	if (!p->active)
		return;
	pthread_mutex_lock(&p->lock);
	p->done = bytes_done;
	pthread_mutex_unlock(&p->lock);
}

void
progress_finish(struct progress * p)
{
	int saved = errno;

	if (!p->active)
		return;
	pthread_mutex_lock(&p->lock);
	p->stop = 1;
	pthread_cond_signal(&p->wake);
	pthread_mutex_unlock(&p->lock);
	pthread_join(p->tid, nullptr);
	pthread_cond_destroy(&p->wake);
	pthread_mutex_destroy(&p->lock);
	if (p->drawn)
		write_all(p->fd, ERASE, sizeof(ERASE) - 1);
	p->active = 0;
	errno = saved;
}

int64_t
progress_input_size(FILE * f, int64_t tail)
{
	struct stat st;
	off_t at;
	int saved = errno;
	int64_t size = PROGRESS_SIZE_UNKNOWN;

	if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) &&
	    (at = ftello(f)) != -1) {
		size = st.st_size - at - tail;
		if (size < 0)
			size = 0;
	}
	errno = saved;
	return (size);
}

int
progress_format(char * buf, size_t buflen, const struct progress_view * v,
    unsigned width)
{
	size_t fit = (width > 1) ? width - 1 : 0;
	int n;

	if (v->phase == PROGRESS_SILENT)
		n = 0;
	else if (v->phase == PROGRESS_DERIVING)
		n = snprintf(buf, buflen, "deriving the key (%ld s)",
		    v->elapsed_ms / 1000);
	else
		n = format_body(buf, buflen, v);
	if (n < 0) {
		buf[0] = '\0';
		return (-1);
	}
	if (static_cast<size_t>(n) >= buflen)
		n = static_cast<int>(buflen - 1);
	if (static_cast<size_t>(n) > fit)
		n = static_cast<int>(fit);
	buf[n] = '\0';
	return (n);
}
