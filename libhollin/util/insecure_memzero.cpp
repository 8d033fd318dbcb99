#include "libhollin/util/insecure_memzero.h"

#include <cstdint>

namespace {

void
insecure_memzero_func(volatile void * buf, size_t len)
{
	volatile uint8_t * p = static_cast<volatile uint8_t *>(buf);

	for (size_t i = 0; i < len; i++)
		p[i] = 0;
}

}

void (* volatile insecure_memzero_ptr)(volatile void *, size_t) =
    insecure_memzero_func;
