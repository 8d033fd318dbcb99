// The library's own view of the types that the installed header repeats,
// compiled apart from that header (the two cannot share a translation unit).

#include "tests/include/morvex/morvexenc_layout.h"

#include "lib/morvexenc/morvexenc.h"

#include <cstddef>

morvexenc_layout
morvexenc_layout_internal(void)
{

	return (morvexenc_layout{sizeof(morvexenc_params),
	    offsetof(morvexenc_params, maxmem),
	    offsetof(morvexenc_params, maxmemfrac),
	    offsetof(morvexenc_params, maxtime),
	    offsetof(morvexenc_params, logN), offsetof(morvexenc_params, r),
	    offsetof(morvexenc_params, p),
	    {RESULT_OK, RESULT_ERR_MEMLIMIT, RESULT_ERR_CLOCK, RESULT_ERR_KDF,
	    RESULT_ERR_SALT, RESULT_ERR_CIPHER, RESULT_ERR_NOMEM,
	    RESULT_ERR_INVALID, RESULT_ERR_VERSION, RESULT_ERR_TOOBIG,
	    RESULT_ERR_TOOSLOW, RESULT_ERR_PASSPHRASE, RESULT_ERR_WRITE,
	    RESULT_ERR_READ, RESULT_ERR_PARAMS}});
}
