#include "libhollin/cpusupport/cpusupport.h"

std::atomic<int> cpusupport_x86_aesni_present_1{0};
std::atomic<int> cpusupport_x86_aesni_init_1{0};

// AES-NI: CPUID leaf 1, ECX bit 25.
int
cpusupport_x86_aesni_detect_1(void)
{

	return (cpusupport_x86_cpuid_bit(1, 2, 25));
}
