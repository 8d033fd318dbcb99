#include "libhollin/cpusupport/cpusupport.h"

std::atomic<int> cpusupport_x86_rdrand_present_1{0};
std::atomic<int> cpusupport_x86_rdrand_init_1{0};

// RDRAND: CPUID leaf 1, ECX bit 30.
int
cpusupport_x86_rdrand_detect_1(void)
{

	return (cpusupport_x86_cpuid_bit(1, 2, 30));
}
