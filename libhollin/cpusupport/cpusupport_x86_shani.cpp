#include "libhollin/cpusupport/cpusupport.h"

std::atomic<int> cpusupport_x86_shani_present_1{0};
std::atomic<int> cpusupport_x86_shani_init_1{0};

// SHA extensions: CPUID leaf 7 subleaf 0, EBX bit 29.
int
cpusupport_x86_shani_detect_1(void)
{

	return (cpusupport_x86_cpuid_bit(7, 1, 29));
}
