#include "libhollin/cpusupport/cpusupport.h"

#if defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
#include <asm/cputable.h>
#endif

std::atomic<int> cpusupport_ppc64_crypto_present_1{0};
std::atomic<int> cpusupport_ppc64_crypto_init_1{0};

// The kernel reports the vector AES instructions in AT_HWCAP2; other
// processors have none.
int
cpusupport_ppc64_crypto_detect_1(void)
{

#if defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
	return ((cpusupport_hwcap2() & PPC_FEATURE2_VEC_CRYPTO) != 0);
#else
	return (0);
#endif
}
