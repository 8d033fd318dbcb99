#include "libhollin/cpusupport/cpusupport.h"

std::atomic<int> cpusupport_x86_sse41_present_1{0};
std::atomic<int> cpusupport_x86_sse41_init_1{0};

// SSE4.1: CPUID leaf 1, ECX bit 19.
int
cpusupport_x86_sse41_detect_1(void)
{

	return (cpusupport_x86_cpuid_bit(1, 2, 19));
}
