#ifndef LIBHOLLIN_CPUSUPPORT_CPUSUPPORT_H
#define LIBHOLLIN_CPUSUPPORT_CPUSUPPORT_H

// Processor feature queries.  Each asks the processor (through its
// detector) once per process, on first use, and then answers from two
// cached flags.  An answer of 1 only allows a fast path to be self-tested;
// it never selects one by itself.

#define CPUSUPPORT_FEATURE_DECL(arch, feature)				\
	extern int cpusupport_ ## arch ## _ ## feature ## _present_1;	\
	extern int cpusupport_ ## arch ## _ ## feature ## _init_1;	\
	int cpusupport_ ## arch ## _ ## feature ## _detect_1(void);	\
	static inline int						\
	cpusupport_ ## arch ## _ ## feature(void)			\
	{								\
		if (cpusupport_ ## arch ## _ ## feature ## _present_1)	\
			return (1);					\
		if (cpusupport_ ## arch ## _ ## feature ## _init_1)	\
			return (0);					\
		cpusupport_ ## arch ## _ ## feature ## _present_1 =	\
		    cpusupport_ ## arch ## _ ## feature ## _detect_1();	\
		cpusupport_ ## arch ## _ ## feature ## _init_1 = 1;	\
		return (cpusupport_ ## arch ## _ ## feature ## _present_1); \
	}

// cpusupport_x86_aesni(), cpusupport_x86_rdrand(), cpusupport_x86_shani(),
// cpusupport_x86_sse2(), cpusupport_x86_ssse3(): return 1 if the processor
// has the feature, 0 if not.  The *_detect_1 functions return the same
// answer but execute CPUID every time; only the queries call them.
CPUSUPPORT_FEATURE_DECL(x86, aesni)
CPUSUPPORT_FEATURE_DECL(x86, rdrand)
CPUSUPPORT_FEATURE_DECL(x86, shani)
CPUSUPPORT_FEATURE_DECL(x86, sse2)
CPUSUPPORT_FEATURE_DECL(x86, ssse3)

#undef CPUSUPPORT_FEATURE_DECL

// The register values of one CPUID execution.
struct cpusupport_cpuid_regs {
	unsigned int eax, ebx, ecx, edx;
};

// cpusupport_x86_cpuid_ptr: the CPUID primitive the detectors execute:
// fills *regs with the result of CPUID for (leaf, subleaf).  It points to
// the real instruction; the test suite replaces it to model processors it
// does not run on.
extern void (* cpusupport_x86_cpuid_ptr)(unsigned int leaf,
    unsigned int subleaf, struct cpusupport_cpuid_regs * regs);

// cpusupport_x86_cpuid_bit(leaf, reg, bit): executes CPUID leaf 0 and, only
// if the highest standard leaf is at least leaf, CPUID (leaf, 0); returns
// bit number bit of register reg (0 = EAX, 1 = EBX, 2 = ECX, 3 = EDX) of the
// second result, or 0 if the leaf is not supported.
int cpusupport_x86_cpuid_bit(unsigned int leaf, int reg, int bit);

#endif
