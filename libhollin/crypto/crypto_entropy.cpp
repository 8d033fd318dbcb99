#include <cassert>

#include "libhollin/crypto/crypto_entropy.h"

#include <cstring>
#include <iterator>
#include <mutex>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "libhollin/alg/sha256.h"
#include "libhollin/cpusupport/cpusupport.h"
#include "libhollin/crypto/crypto_entropy_rdrand.h"
#include "libhollin/util/entropy.h"
#include "libhollin/util/hooks.h"
#include "libhollin/util/insecure_memzero.h"

namespace {

// Most generate steps between two seedings.
constexpr uint32_t RESEED_INTERVAL = 256;

// Largest generate step, in bytes.
constexpr size_t GENERATE_MAXLEN = 65536;

constexpr size_t INSTANTIATE_SEEDLEN = 48;
constexpr size_t RESEED_SEEDLEN = 32;
constexpr size_t RDRAND_WORDS = 8;

// HMAC_DRBG working state (SP 800-90A, 10.1.2).
struct drbg_state {
	uint8_t Key[32];
	uint8_t V[32];
	uint32_t reseed_counter;
};

// The state, its flags and every step on them are guarded by drbg_lock.
// A child process must never continue its parent's sequence, or both would
// draw the same salts.  Three guards stand against it: where the kernel
// offers it, the state lives on a page that a child gets zeroed (so it finds
// the generator unseeded, however it was made: the only guard a raw clone(2)
// into a new PID namespace cannot pass); the fork handler marks the child's
// state; the process id catches a child made without the handlers running.
struct drbg_store {
	drbg_state drbg;
	int instantiated;
};

std::mutex drbg_lock;
drbg_store plain_store;
drbg_store * store = nullptr;	// chosen at the first call
bool store_wipes_on_fork = false;
bool forked = false;
pid_t seeded_pid = 0;

// A page of its own that the kernel zeroes in a child, holding a zeroed
// store; null where that cannot be had.
drbg_store *
wipe_on_fork_page(void)
{
#if defined(MADV_WIPEONFORK)
	long pagesize = sysconf(_SC_PAGESIZE);
	size_t len = (pagesize > 0) ? static_cast<size_t>(pagesize) : 4096;
	void * p;

	static_assert(sizeof(drbg_store) <= 4096);
	if ((p = mmap(nullptr, len, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) == MAP_FAILED)
		return (nullptr);
	if (madvise(p, len, MADV_WIPEONFORK) != 0) {
		(void)munmap(p, len);
		return (nullptr);
	}
	return (static_cast<drbg_store *>(p));
#else
	return (nullptr);
#endif
}

// Places the store on a wipe-on-fork page if wanted and possible, else in
// ordinary memory; a page once had is kept for the process.
void
place_store(bool wipe_on_fork)
{
	static drbg_store * page = nullptr;
	int rc = errno;

	if (wipe_on_fork && (page == nullptr))
		page = wipe_on_fork_page();
	store_wipes_on_fork = wipe_on_fork && (page != nullptr);
	store = store_wipes_on_fork ? page : &plain_store;
	errno = rc;
}

// fork() waits until no thread holds the lock, so the child may take it.
void
atfork_prepare(void)
{

	drbg_lock.lock();
}

void
atfork_parent(void)
{

	drbg_lock.unlock();
}

void
atfork_child(void)
{

	forked = true;
	drbg_lock.unlock();
}

// At load time, before any thread can hold the lock; should it fail, the
// process-id test still applies.
[[maybe_unused]] const int fork_handlers =
    pthread_atfork(atfork_prepare, atfork_parent, atfork_child);

// The state was seeded by this very process, not inherited.
void
mark_seeded(void)
{

	forked = false;
	seeded_pid = getpid();
}

// K = HMAC(K, V || round || data); V = HMAC(K, V), with V in Vx[0..31] and
// the round byte in Vx[32].
void
update_round(uint8_t K[32], uint8_t Vx[33], const uint8_t * data,
    size_t datalen)
{
	libhollin_HMAC_SHA256_CTX ctx;

	libhollin_HMAC_SHA256_Init(&ctx, K, 32);
	libhollin_HMAC_SHA256_Update(&ctx, Vx, 33);
	libhollin_HMAC_SHA256_Update(&ctx, data, datalen);
	libhollin_HMAC_SHA256_Final(K, &ctx);
	libhollin_HMAC_SHA256_Buf(K, 32, Vx, 32, Vx);
}

// HMAC_DRBG_Update: one round without data, two with.
void
update(const uint8_t * data, size_t datalen)
{
	drbg_state & drbg = store->drbg;
	uint8_t K[32];
	uint8_t Vx[33];

	memcpy(K, drbg.Key, 32);
	memcpy(Vx, drbg.V, 32);
	Vx[32] = 0x00;
	update_round(K, Vx, data, datalen);
	if (datalen != 0) {
		Vx[32] = 0x01;
		update_round(K, Vx, data, datalen);
	}
	memcpy(drbg.Key, K, 32);
	memcpy(drbg.V, Vx, 32);

	insecure_memzero(K, sizeof(K));
	insecure_memzero(Vx, sizeof(Vx));
}

// The processor's generator, unless a test stands in for it.  Off x86-64
// the queries never allow a call, so only a hook can be reached.
int
rdrand(unsigned int * buf, size_t len)
{

	if (hooks_active.rdrand != nullptr)
		return (hooks_active.rdrand(buf, len));
#if defined(__x86_64__)
	return (generate_seed_rdrand(buf, len));
#else
	return (1);
#endif
}

// The mixings, indexed by CRYPTO_ENTROPY_MIX_IMPL_*.  RDRAND is in the
// table on every target, so that a test's rdrand hook can stand in for it
// under a modelled processor.
constexpr crypto_entropy_mix_impl mix_impls[] = {
	{"none", cpusupport_always, nullptr, nullptr},
	{"RDRAND", cpusupport_x86_rdrand, nullptr, rdrand},
};
static_assert(std::size(mix_impls) == CRYPTO_ENTROPY_MIX_NIMPL);

// Mix in the processor's generator beside the operating system's, by
// mixing impl; its failure is no error.
void
update_from_mix(int impl)
{
	unsigned int buf[RDRAND_WORDS];

	if (mix_impls[impl].words == nullptr)
		return;
	if (mix_impls[impl].words(buf, RDRAND_WORDS) == 0)
		update(reinterpret_cast<const uint8_t *>(buf), sizeof(buf));
	insecure_memzero(buf, sizeof(buf));
}

int
instantiate(int mix)
{
	drbg_state & drbg = store->drbg;
	uint8_t seed[INSTANTIATE_SEEDLEN];

	// The seed stands for entropy input and nonce together.
	if (entropy_read(seed, sizeof(seed))) {
		insecure_memzero(seed, sizeof(seed));
		return (-1);
	}

	drbg.reseed_counter = 1;
	memset(drbg.Key, 0x00, sizeof(drbg.Key));
	memset(drbg.V, 0x01, sizeof(drbg.V));
	update(seed, sizeof(seed));
	update_from_mix(mix);
	mark_seeded();

	insecure_memzero(seed, sizeof(seed));
	return (0);
}

int
reseed(int mix)
{
	drbg_state & drbg = store->drbg;
	uint8_t seed[RESEED_SEEDLEN];

	if (entropy_read(seed, sizeof(seed))) {
		insecure_memzero(seed, sizeof(seed));
		return (-1);
	}

	update(seed, sizeof(seed));
	update_from_mix(mix);
	drbg.reseed_counter = 1;
	mark_seeded();

	insecure_memzero(seed, sizeof(seed));
	return (0);
}

// HMAC_DRBG_Generate of n bytes, 1 <= n <= GENERATE_MAXLEN.
void
generate(uint8_t * buf, size_t n)
{
	drbg_state & drbg = store->drbg;

	assert(drbg.reseed_counter <= RESEED_INTERVAL);

	for (size_t pos = 0; pos < n; pos += 32) {
		libhollin_HMAC_SHA256_Buf(drbg.Key, 32, drbg.V, 32, drbg.V);
		memcpy(&buf[pos], drbg.V, (n - pos < 32) ? n - pos : 32);
	}
	update(nullptr, 0);
	drbg.reseed_counter++;
}

}

int
crypto_entropy_read(uint8_t * buf, size_t buflen)
{

	return (crypto_entropy_read_with(crypto_entropy_mix_impl_chosen(), buf,
	    buflen));
}

int
crypto_entropy_mix_impl_chosen(void)
{
	int impl = CRYPTO_ENTROPY_MIX_NIMPL - 1;

	while (!mix_impls[impl].runs())
		impl--;
	return (impl);
}

const char *
crypto_entropy_mix_impl_name(int impl)
{

	return (cpusupport_impl(mix_impls, impl).name);
}

int
crypto_entropy_mix_impl_runs(int impl)
{

	return (cpusupport_impl(mix_impls, impl).runs());
}

const crypto_entropy_mix_impl &
crypto_entropy_mix_impl_entry(int impl)
{

	return (cpusupport_impl(mix_impls, impl));
}

int
crypto_entropy_read_with(int mix, uint8_t * buf, size_t buflen)
{

	assert(crypto_entropy_mix_impl_runs(mix));

	// The choices the generator's steps depend on are made before its
	// lock is taken, so that it is never held while waiting for theirs.
	(void)SHA256_impl_chosen();
	std::lock_guard<std::mutex> hold(drbg_lock);

	if (store == nullptr)
		place_store(true);
	if (!store->instantiated) {
		if (instantiate(mix))
			return (-1);
		store->instantiated = 1;
	} else if (forked || (getpid() != seeded_pid)) {
		// A failure leaves the mark, so the next call tries again.
		if (reseed(mix))
			return (-1);
	}

	while (buflen > 0) {
		if (store->drbg.reseed_counter > RESEED_INTERVAL) {
			if (reseed(mix))
				return (-1);
		}

		size_t n = (buflen < GENERATE_MAXLEN) ? buflen :
		    GENERATE_MAXLEN;
		generate(buf, n);
		buf += n;
		buflen -= n;
	}

	return (0);
}

void
crypto_entropy_reset(void)
{

	(void)crypto_entropy_reset_placed(1);
}

int
crypto_entropy_reset_placed(int wipe_on_fork)
{
	std::lock_guard<std::mutex> hold(drbg_lock);

	if (store != nullptr)
		insecure_memzero(store, sizeof(*store));
	place_store(wipe_on_fork != 0);
	insecure_memzero(store, sizeof(*store));
	return (store_wipes_on_fork ? 1 : 0);
}

uint32_t
crypto_entropy_reseed_counter(void)
{
	std::lock_guard<std::mutex> hold(drbg_lock);

	return (((store != nullptr) && store->instantiated) ?
	    store->drbg.reseed_counter : 0);
}
