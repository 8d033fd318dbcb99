#include "libhollin/cpusupport/cpusupport.h"

#if defined(__aarch64__) || defined(__arm__)
#include <asm/hwcap.h>
#endif

std::atomic<int> cpusupport_arm_aes_present_1{0};
std::atomic<int> cpusupport_arm_aes_init_1{0};

// The kernel reports the AES instructions in AT_HWCAP, or in AT_HWCAP2 for
// a 32-bit process; other processors have none.
int
cpusupport_arm_aes_detect_1(void)
{

#if defined(__aarch64__)
	return ((cpusupport_arm_hwcap() & HWCAP_AES) != 0);
#elif defined(__arm__)
	return ((cpusupport_hwcap2() & HWCAP2_AES) != 0);
#else
	return (0);
#endif
}
