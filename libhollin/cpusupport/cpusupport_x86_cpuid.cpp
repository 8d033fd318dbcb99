#include "libhollin/cpusupport/cpusupport.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

void
cpuid_real(unsigned int leaf, unsigned int subleaf,
    struct cpusupport_cpuid_regs * regs)
{

#if defined(__x86_64__)
	__cpuid_count(leaf, subleaf, regs->eax, regs->ebx, regs->ecx,
	    regs->edx);
#else
	// No CPUID here: a processor with no standard leaves, so every x86
	// feature reads as absent.
	(void)leaf;
	(void)subleaf;
	*regs = {0, 0, 0, 0};
#endif
}

}

void (* cpusupport_x86_cpuid_ptr)(unsigned int, unsigned int,
    struct cpusupport_cpuid_regs *) = cpuid_real;

int
cpusupport_x86_cpuid_bit(unsigned int leaf, int reg, int bit)
{
	struct cpusupport_cpuid_regs regs;
	unsigned int v;

	// Leaf 0 gives the highest standard leaf; asking beyond it is undefined.
	cpusupport_x86_cpuid_ptr(0, 0, &regs);
	if (regs.eax < leaf)
		return (0);

	cpusupport_x86_cpuid_ptr(leaf, 0, &regs);
	switch (reg) {
	case 0:
		v = regs.eax;
		break;
	case 1:
		v = regs.ebx;
		break;
	case 2:
		v = regs.ecx;
		break;
	default:
		v = regs.edx;
		break;
	}
	return (static_cast<int>((v >> bit) & 1));
}
