#include "libhollin/cpusupport/cpusupport.h"

#include "libhollin/util/hooks.h"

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

// The processor's own answer, unless a test models another processor.
void
cpuid(unsigned int leaf, unsigned int subleaf,
    struct cpusupport_cpuid_regs * regs)
{

	if (hooks_active.cpuid != nullptr)
		hooks_active.cpuid(leaf, subleaf, regs);
	else
		cpuid_real(leaf, subleaf, regs);
}

}

int
cpusupport_x86_cpuid_bit(unsigned int leaf, int reg, int bit)
{
	struct cpusupport_cpuid_regs regs;
	unsigned int v;

	// Leaf 0 gives the highest standard leaf; asking beyond it is undefined.
	cpuid(0, 0, &regs);
	if (regs.eax < leaf)
		return (0);

	cpuid(leaf, 0, &regs);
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
