// Decrypts arbitrary bytes, their header mended, as a container held in
// memory.  Properties: the result is one a container can give; the heap
// never grows past the memory limit; a failure leaves the output length
// untouched; a success decrypts exactly the body, and encrypting that
// plaintext again with the container's salt and parameters gives back the
// very same bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#define FUZZ_WATCH_MAPPINGS
#include "fuzz/fuzz_common.h"
#include "lib/morvexenc/morvexenc.h"
#include "libhollin/util/insecure_memzero.h"

namespace {

// Rebuilds the container from its plaintext and compares.
void
check_reencrypt(const uint8_t * data, size_t size, const uint8_t * plain,
    size_t plainlen, const struct morvexenc_params * P)
{
	std::unique_ptr<uint8_t[]> again(new uint8_t[size]);
	uint8_t header[96];
	uint8_t dk[64];
	int rc;

	if ((rc = morvexenc_internal::morvexenc_setup_salt(header, dk,
	    &data[16], fuzz::passwd(), fuzz::passwdlen(), P)) != RESULT_OK)
		fuzz::fail("setup with the container's salt failed", rc);
	if ((rc = morvexenc_internal::encbuf_body(header, dk, plain, plainlen,
	    again.get())) != RESULT_OK)
		fuzz::fail("re-encryption failed", rc);
	insecure_memzero(dk, sizeof(dk));
	if (memcmp(again.get(), data, size) != 0)
		fuzz::fail("re-encryption differs from the container", rc);
}

}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t * raw, size_t size)
{
	std::vector<uint8_t> mended = fuzz::mend(raw, size);
	const uint8_t * data = (size != 0) ? mended.data() : raw;
	struct morvexenc_params P = fuzz::dec_params();
	size_t plainlen = (size >= 128) ? size - 128 : 0;
	// Exactly the room the contract promises, so that any overrun shows.
	std::unique_ptr<uint8_t[]> plain(new uint8_t[plainlen]);
	size_t outlen = SIZE_MAX;
	int rc;

	fuzz::heap_watch_start();
	rc = morvexdec_buf(data, size, plain.get(), &outlen, fuzz::passwd(),
	    fuzz::passwdlen(), &P, 0, 0);
	fuzz::heap_watch_check(rc);
	if (!fuzz::dec_result_expected(rc))
		fuzz::fail("unexpected result", rc);
	if (rc != RESULT_OK) {
		if (outlen != SIZE_MAX)
			fuzz::fail("output length written on failure", rc);
		return (0);
	}
	if (outlen != plainlen)
		fuzz::fail("output length is not the body length", rc);
	check_reencrypt(data, size, plain.get(), plainlen, &P);
	return (0);
}
