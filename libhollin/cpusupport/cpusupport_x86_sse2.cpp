#include "libhollin/cpusupport/cpusupport.h"

std::atomic<int> cpusupport_x86_sse2_present_1{0};
std::atomic<int> cpusupport_x86_sse2_init_1{0};

// SSE2: CPUID leaf 1, EDX bit 26.
int
cpusupport_x86_sse2_detect_1(void)
{

	return (cpusupport_x86_cpuid_bit(1, 3, 26));
}
