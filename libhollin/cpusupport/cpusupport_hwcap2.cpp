/*
 * Supplies the word that the 32-bit ARM and POWER detectors test; a hook answers first, even on
 * targets that otherwise give 0.
 */
#include "libhollin/cpusupport/cpusupport.h"

#include "libhollin/util/hooks.h"

#if defined(__arm__) || (defined(__powerpc64__) && defined(__LITTLE_ENDIAN__))
#include <sys/auxv.h>
#endif

unsigned long
cpusupport_hwcap2(void)
{

	if (hooks_active.hwcap2 != nullptr)
		return (hooks_active.hwcap2());
#if defined(__arm__) || (defined(__powerpc64__) && defined(__LITTLE_ENDIAN__))
	return (getauxval(AT_HWCAP2));
#else
	return (0);
#endif
}
