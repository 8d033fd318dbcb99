/*
 * Fetches the capability word anew on every call, caching nothing; a set hook wins on every
 * target.
 */
#include "libhollin/cpusupport/cpusupport.h"

#include "libhollin/util/hooks.h"

#if defined(__aarch64__)
#include <sys/auxv.h>
#endif

unsigned long
cpusupport_arm_hwcap(void)
{

	if (hooks_active.hwcap != nullptr)
		return (hooks_active.hwcap());
#if defined(__aarch64__)
	return (getauxval(AT_HWCAP));
#else
	return (0);
#endif
}
