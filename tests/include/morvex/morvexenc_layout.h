#ifndef TESTS_INCLUDE_MORVEX_MORVEXENC_LAYOUT_H
#define TESTS_INCLUDE_MORVEX_MORVEXENC_LAYOUT_H

#include <cstddef>

// Size and field offsets of morvexenc_params and the values of the result
// codes, RESULT_OK to RESULT_ERR_PARAMS in order, as one header sees them.
struct morvexenc_layout {
	size_t size;
	size_t maxmem, maxmemfrac, maxtime, logN, r, p;
	int results[15];
};

// morvexenc_layout_internal(): the layout as the library's own header
// declares it.
morvexenc_layout morvexenc_layout_internal(void);

#endif
