#ifndef LIBHOLLIN_CPUSUPPORT_CPUSUPPORT_H
#define LIBHOLLIN_CPUSUPPORT_CPUSUPPORT_H

#include <atomic>
#include <cassert>
#include <cstddef>

// Processor feature queries.  Each asks the processor (through its
// detector) on first use (threads that race the first call may each ask),
// and then answers from two cached flags.  An answer of 1 only allows a fast path to be self-tested;
// it never selects one by itself.  The queries may be called from any
// number of threads at once.

// cpusupport_detect_once(present, init, detect): the slow path of every
// query: unless another thread got there first, runs detect, stores its
// answer in present and then sets init; returns the answer.  Detection has
// no side effects and always gives the same answer, so threads that ask at
// once may each run detect and store it.
int cpusupport_detect_once(std::atomic<int> & present,
    std::atomic<int> & init, int (* detect)(void));

// The answer is stored before init is set (release), so whoever sees init
// set (acquire) also sees the answer.
#define CPUSUPPORT_FEATURE_DECL(arch, feature)				\
	extern std::atomic<int> cpusupport_ ## arch ## _ ## feature ## _present_1; \
	extern std::atomic<int> cpusupport_ ## arch ## _ ## feature ## _init_1;	\
	int cpusupport_ ## arch ## _ ## feature ## _detect_1(void);	\
	static inline int						\
	cpusupport_ ## arch ## _ ## feature(void)			\
	{								\
		if (cpusupport_ ## arch ## _ ## feature ## _init_1.load( \
		    std::memory_order_acquire))				\
			return (cpusupport_ ## arch ## _ ## feature ##	\
			    _present_1.load(std::memory_order_relaxed));	\
		return (cpusupport_detect_once(				\
		    cpusupport_ ## arch ## _ ## feature ## _present_1,	\
		    cpusupport_ ## arch ## _ ## feature ## _init_1,	\
		    cpusupport_ ## arch ## _ ## feature ## _detect_1));	\
	}

// cpusupport_x86_aesni(), cpusupport_x86_rdrand(), cpusupport_x86_shani(),
// cpusupport_x86_sse2(), cpusupport_x86_sse41(), cpusupport_x86_ssse3():
// return 1 if the processor has the feature, 0 if not.  The *_detect_1
// functions return the same answer but execute CPUID every time; only the
// queries call them.
CPUSUPPORT_FEATURE_DECL(x86, aesni)
CPUSUPPORT_FEATURE_DECL(x86, rdrand)
CPUSUPPORT_FEATURE_DECL(x86, shani)
CPUSUPPORT_FEATURE_DECL(x86, sse2)
CPUSUPPORT_FEATURE_DECL(x86, sse41)
CPUSUPPORT_FEATURE_DECL(x86, ssse3)

// cpusupport_arm_aes(), cpusupport_arm_sha2(): return 1 if the processor is
// an ARMv8 one with the AES or SHA-256 instructions, 0 if not (always 0 on
// other processors, which are not asked).  On 32-bit ARM only the AES
// instructions are asked for (AT_HWCAP2), which the ARMv8 AES code uses
// there too.
CPUSUPPORT_FEATURE_DECL(arm, aes)
CPUSUPPORT_FEATURE_DECL(arm, sha2)

// cpusupport_ppc64_crypto(): 1 if the processor is a little-endian 64-bit
// POWER one with the vector AES instructions (POWER8 on), 0 if not (always 0
// on other processors, which are not asked).
CPUSUPPORT_FEATURE_DECL(ppc64, crypto)

#undef CPUSUPPORT_FEATURE_DECL

// The queries above by number, for the test seam that follows.
enum cpusupport_feature {
	CPUSUPPORT_X86_AESNI,
	CPUSUPPORT_X86_RDRAND,
	CPUSUPPORT_X86_SHANI,
	CPUSUPPORT_X86_SSE2,
	CPUSUPPORT_X86_SSE41,
	CPUSUPPORT_X86_SSSE3,
	CPUSUPPORT_ARM_AES,
	CPUSUPPORT_ARM_SHA2,
	CPUSUPPORT_PPC64_CRYPTO,
	CPUSUPPORT_NFEATURES
};

// cpusupport_feature_state(f): the cached answer of query f, or -1 if it
// has not asked yet.  cpusupport_feature_set(f, state): makes state that
// cached answer: 0 or 1 models a processor (the query answers it without
// asking), -1 forgets, so that the next call detects afresh.  For tests;
// not to be called while another thread asks.
int cpusupport_feature_state(enum cpusupport_feature f);
void cpusupport_feature_set(enum cpusupport_feature f, int state);

// The register values of one CPUID execution.
struct cpusupport_cpuid_regs {
	unsigned int eax, ebx, ecx, edx;
};

// cpusupport_x86_cpuid_bit(leaf, reg, bit): executes CPUID leaf 0 (through
// the cpuid hook of libhollin/util/hooks.h where one is set) and, only if
// the highest standard leaf is at least leaf, CPUID (leaf, 0); returns bit
// number bit of register reg (0 = EAX, 1 = EBX, 2 = ECX, 3 = EDX) of the
// second result, or 0 if the leaf is not supported.
int cpusupport_x86_cpuid_bit(unsigned int leaf, int reg, int bit);

// cpusupport_arm_hwcap(): the kernel's AT_HWCAP word for this process
// (through the hwcap hook of libhollin/util/hooks.h where one is set); 0 on
// other processors than aarch64.
unsigned long cpusupport_arm_hwcap(void);

// cpusupport_hwcap2(): the kernel's AT_HWCAP2 word for this process
// (through the hwcap2 hook of libhollin/util/hooks.h where one is set); 0
// on other processors than 32-bit ARM and little-endian 64-bit POWER.
unsigned long cpusupport_hwcap2(void);

// A once-per-process choice of implementation, shared by every dispatcher
// that picks processor-specific code: -1 until made, then the value its
// decide function returned (0 for the portable code).  warner is the
// thread that prints the self-test warnings of the decision (null: none
// yet), so that threads deciding at once print them once.  Objects of
// static storage duration need no initialisation beyond the default.
struct cpusupport_choice {
	std::atomic<int> value{-1};
	std::atomic<const void *> warner{nullptr};
};

// cpusupport_choose(c, decide): returns the choice c, first making it with
// decide() if it has not been made.  Threads that ask at once may each run
// decide, and may get different answers (a race between cores need not end
// the same twice); the first answer published wins, and every caller
// returns that one.  decide may make other choices but must
// not ask for c itself (the portable reference of a self-test is called
// directly).  After the first answer this costs one atomic load;
// cpusupport_choose_slow is the rest, out of line.
int cpusupport_choose_slow(struct cpusupport_choice & c, int (* decide)(void));

static inline int
cpusupport_choose(struct cpusupport_choice & c, int (* decide)(void))
{
	int v;

	if ((v = c.value.load(std::memory_order_acquire)) != -1)
		return (v);
	return (cpusupport_choose_slow(c, decide));
}

// cpusupport_choice_set(c, v): stores v as the choice c (-1: the next
// cpusupport_choose decides again, and may warn again).  For the test seams
// of the dispatchers; not to be called while another thread uses c.
void cpusupport_choice_set(struct cpusupport_choice & c, int v);

// cpusupport_selftest_failed(warning): the common end of a failed
// self-test: prints warning through libhollin_warnx (once, however many
// threads run the same decide function of cpusupport_choose), sets errno
// to 0 and returns 0 (the portable code), for decide functions to return.
int cpusupport_selftest_failed(const char * warning);

// The shape of every dispatch table: a constexpr array of entries indexed
// by the module's *_IMPL_* constants, the portable entry first, the same
// length on every target.  Each entry begins with
//	const char * name;		// a short name, for messages
//	int (* runs)(void);		// may this processor run it
//	const char * warning;		// printed when its self-test fails
// and goes on with the module's functions.  The portable entry runs
// always; an entry not built for this target never runs.

// cpusupport_always(), cpusupport_never(): the runs of the portable entry
// and of an entry that is not built here.
inline int
cpusupport_always(void)
{

	return (1);
}

inline int
cpusupport_never(void)
{

	return (0);
}

// cpusupport_absent<E>(name): the entry of an implementation that is not
// built for this target: it never runs and has no functions.
template <class E>
constexpr E
cpusupport_absent(const char * name)
{
	E e{};

	e.name = name;
	e.runs = cpusupport_never;
	return (e);
}

// cpusupport_impl(impls, impl): entry impl of the table impls; impl out of
// range is a programming error (assertion).
template <class E, size_t N>
inline const E &
cpusupport_impl(const E (& impls)[N], int impl)
{

	assert((impl >= 0) && (static_cast<size_t>(impl) < N));
	return (impls[impl]);
}

// cpusupport_decide(impls, selftest, at, stand_in): the decision of a
// table's dispatcher: the index of the first entry after the portable one
// that this processor runs and that passes selftest(entry) (0: pass), or 0.
// An entry that runs but fails ends in cpusupport_selftest_failed with its
// warning.  If stand_in is not null it is self-tested in place of entry at
// (the test seam of the dispatchers; the table itself never changes).
template <class E, size_t N>
int
cpusupport_decide(const E (& impls)[N], int (* selftest)(const E &),
    int at = -1, const E * stand_in = nullptr)
{

	for (size_t i = 1; i < N; i++) {
		const E & e = ((stand_in != nullptr) &&
		    (static_cast<size_t>(at) == i)) ? *stand_in : impls[i];

		if (!e.runs())
			continue;
		if (selftest(e) == 0)
			return (static_cast<int>(i));
		(void)cpusupport_selftest_failed(e.warning);
	}
	return (0);
}

#endif
