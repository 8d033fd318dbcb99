#include "libhollin/cpusupport/cpusupport.h"

std::atomic<int> cpusupport_x86_ssse3_present_1{0};
std::atomic<int> cpusupport_x86_ssse3_init_1{0};

// SSSE3: CPUID leaf 1, ECX bit 9.
int
cpusupport_x86_ssse3_detect_1(void)
{

	return (cpusupport_x86_cpuid_bit(1, 2, 9));
}
