#include "libhollin/cpusupport/cpusupport.h"

#if defined(__aarch64__)
#include <asm/hwcap.h>
#endif

std::atomic<int> cpusupport_arm_sha2_present_1{0};
std::atomic<int> cpusupport_arm_sha2_init_1{0};

// The kernel reports the SHA-256 instructions in AT_HWCAP; other processors
// have none.
int
cpusupport_arm_sha2_detect_1(void)
{

#if defined(__aarch64__)
	return ((cpusupport_arm_hwcap() & HWCAP_SHA2) != 0);
#else
	return (0);
#endif
}
