#ifndef FUZZ_FUZZ_COMMON_H
#define FUZZ_FUZZ_COMMON_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sanitizer/allocator_interface.h>

#include <dlfcn.h>
#include <sys/mman.h>

#include "lib-platform/crypto/crypto_morvex.h"
#include "lib/morvexenc/morvexenc.h"
#include "libhollin/alg/sha256.h"
#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/sysendian.h"

// What the container fuzz targets share: the passphrase of the seed
// containers, limits under which every input runs in milliseconds, the
// mending of mutated headers and a watch on the heap.

namespace fuzz {

// The passphrase of every seed container (tests/vectors/containers and
// make_seeds).
constexpr char PASSPHRASE[] = "corpus passphrase";

inline const uint8_t *
passwd()
{

	return (reinterpret_cast<const uint8_t *>(PASSPHRASE));
}

inline size_t
passwdlen()
{

	return (sizeof(PASSPHRASE) - 1);
}

// Decryption limits: 1 MiB, the smallest memory limit the library applies
// and so exactly the limit on any machine, and 5 ms.  That bounds the work
// of an accepted container to milliseconds, yet admits containers that
// would need more than 1 MiB if the memory test were wrong (N = 2, r above
// 1640, p = 1 need 640 * r bytes for 8 * r core operations).  The time
// test rests on a speed measured afresh for each container from a single
// small derivation, so on a loaded machine it may refuse a cheap container
// now and then: results that depend on it are not compared.
constexpr size_t MAXMEM = 1048576;

inline struct morvexenc_params
dec_params()
{
	struct morvexenc_params P = {};

	P.maxmem = MAXMEM;
	P.maxmemfrac = 0.5;
	P.maxtime = 0.005;
	return (P);
}

// Stops the run with a message naming the broken property: the fuzzer
// reports it as a crash together with the input.
[[noreturn]] inline void
fail(const char * what, int rc)
{

	fprintf(stderr, "fuzz property broken: %s (result %d)\n", what, rc);
	abort();
}

// Results a decryption of arbitrary bytes may give under dec_params; any
// other means a fault (or a machine whose limits cannot be measured).
inline bool
dec_result_expected(int rc)
{

	switch (rc) {
	case RESULT_OK:
	case RESULT_ERR_INVALID:
	case RESULT_ERR_VERSION:
	case RESULT_ERR_TOOBIG:
	case RESULT_ERR_TOOSLOW:
	case RESULT_ERR_PASSPHRASE:
		return (true);
	default:
		return (false);
	}
}

// mend(data, size): a copy of the input whose header checksum is right, so
// that mutations of the parameters and the salt reach the limit tests and
// the derivation.  If the salt's last byte ends in two 1 bits and the
// parameters pass the limits of dec_params, the header MAC is made right
// under PASSPHRASE too, so that they reach the body; the other three in
// four inputs keep the wrong-passphrase path and cost one derivation less.
inline std::vector<uint8_t>
mend(const uint8_t * data, size_t size)
{
	std::vector<uint8_t> c(data, data + size);
	struct morvexenc_params P = dec_params();
	uint8_t digest[32];
	uint8_t dk[64];
	int logN;
	uint32_t r, p;

	if (size < 64)
		return (c);
	libhollin_SHA256_Buf(c.data(), 48, digest);
	memcpy(&c[48], digest, 16);
	if ((size < 96) || ((c[47] & 3) != 3))
		return (c);

	logN = c[7];
	r = libhollin_be32dec(&c[8]);
	p = libhollin_be32dec(&c[12]);
	if (morvexenc_internal::checkparams(P.maxmem, P.maxmemfrac, P.maxtime,
	    logN, r, p, 0, 0) != RESULT_OK)
		return (c);
	if (crypto_morvex(passwd(), passwdlen(), &c[16], 32,
	    static_cast<uint64_t>(1) << logN, r, p, dk, sizeof(dk)) != 0)
		fail("derivation for the header MAC failed", 0);
	libhollin_HMAC_SHA256_Buf(&dk[32], 32, c.data(), 64, &c[64]);
	insecure_memzero(dk, sizeof(dk));
	return (c);
}

// The heap watch: between heap_watch_start() and heap_watch_peak(), the
// largest number of heap bytes live at once beyond those live at the
// start, seen through the sanitizer's allocation hooks.
inline bool heap_watching = false;
inline int64_t heap_live = 0;
inline int64_t heap_peak = 0;

inline void
heap_on_malloc(const volatile void *, size_t size)
{

	if (!heap_watching)
		return;
	heap_live += static_cast<int64_t>(size);
	if (heap_live > heap_peak)
		heap_peak = heap_live;
}

inline void
heap_on_free(const volatile void * ptr)
{

	if (heap_watching && (ptr != nullptr))
		heap_live -= static_cast<int64_t>(
		    __sanitizer_get_allocated_size(ptr));
}

// Mappings count as well: large key-derivation tables are mapped from the
// kernel, not taken from the heap.  The targets that watch interpose mmap
// and munmap (FUZZ_WATCH_MAPPINGS) and report each size here.
inline void
heap_on_map(size_t size)
{

	heap_on_malloc(nullptr, size);
}

inline void
heap_on_unmap(size_t size)
{

	if (heap_watching)
		heap_live -= static_cast<int64_t>(size);
}

inline void
heap_watch_start()
{
	static bool installed = false;

	if (!installed) {
		if (__sanitizer_install_malloc_and_free_hooks(heap_on_malloc,
		    heap_on_free) == 0)
			fail("cannot install the allocation hooks", 0);
		installed = true;
	}
	heap_live = heap_peak = 0;
	heap_watching = true;
}

inline int64_t
heap_watch_peak()
{

	heap_watching = false;
	return (heap_peak);
}

// Beyond the derivation, a decryption holds a few small blocks at once:
// cipher states, the cookie, the input stream's buffer and the files of
// the memory probe.
constexpr int64_t HEAP_SLACK = 16384;

// Fails if the heap grew past the memory limit of dec_params while
// watched: no container, accepted or not, may make the library take more.
inline void
heap_watch_check(int rc)
{

	if (heap_watch_peak() > static_cast<int64_t>(MAXMEM) + HEAP_SLACK)
		fail("memory limit exceeded", rc);
}

// A read-only stream over size bytes of data; glibc accepts size 0 for
// reading only since 2.22, so an empty input gets an empty file instead.
inline FILE *
open_input(const uint8_t * data, size_t size)
{
	FILE * f;

	if (size == 0)
		f = fopen("/dev/null", "rb");
	else
		f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
	if (f == nullptr)
		fail("cannot open the input stream", 0);
	return (f);
}

}

#ifdef FUZZ_WATCH_MAPPINGS
// The library's own mappings, seen on their way to the C library's.
extern "C" void *
mmap(void * addr, size_t len, int prot, int flags, int fd, off_t off)
{
	using mmap_fn = void * (*)(void *, size_t, int, int, int, off_t);
	static const mmap_fn real =
	    reinterpret_cast<mmap_fn>(dlsym(RTLD_NEXT, "mmap"));
	void * m = real(addr, len, prot, flags, fd, off);

	if (m != MAP_FAILED)
		fuzz::heap_on_map(len);
	return (m);
}

extern "C" int
munmap(void * addr, size_t len)
{
	using munmap_fn = int (*)(void *, size_t);
	static const munmap_fn real =
	    reinterpret_cast<munmap_fn>(dlsym(RTLD_NEXT, "munmap"));
	int rc = real(addr, len);

	if (rc == 0)
		fuzz::heap_on_unmap(len);
	return (rc);
}
#endif

#endif
