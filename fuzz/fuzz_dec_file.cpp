// Decrypts arbitrary bytes, their header mended, as a container read from a
// stream, in the two phases the front end uses.  Properties: the result is
// one a container can give; the first phase, which derives the key, never
// grows the heap past the memory limit; a failed first phase leaves no
// cookie; the second phase writes
// exactly the bytes between the header and the last 32; and whenever the
// container is long enough for the buffer operation to reach the same
// tests, both operations agree on the result (unless the time test, which
// measures the machine, refused either) and, on success, on the plaintext.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#define FUZZ_WATCH_MAPPINGS
#include "fuzz/fuzz_common.h"
#include "lib/morvexenc/morvexenc.h"

namespace {

// Decrypts the body through morvexdec_file_copy into a memory stream.
int
copy_body(struct morvexdec_file_cookie * C, char ** out, size_t * outlen)
{
	FILE * f;
	int rc;

	if ((f = open_memstream(out, outlen)) == nullptr)
		fuzz::fail("cannot open the output stream", 0);
	rc = morvexdec_file_copy(C, f);
	if (fclose(f) != 0)
		fuzz::fail("cannot close the output stream", rc);
	return (rc);
}

// The buffer operation on the same bytes must agree with the stream.
void
compare_buf(const uint8_t * data, size_t size, int rc_stream,
    const char * out, size_t outlen)
{
	struct morvexenc_params P = fuzz::dec_params();
	size_t plainlen = (size >= 128) ? size - 128 : 0;
	std::unique_ptr<uint8_t[]> plain(new uint8_t[plainlen]);
	size_t buflen;
	int rc;

	rc = morvexdec_buf(data, size, plain.get(), &buflen, fuzz::passwd(),
	    fuzz::passwdlen(), &P, 0, 0);
	if ((rc == RESULT_ERR_TOOSLOW) || (rc_stream == RESULT_ERR_TOOSLOW))
		return;
	if (rc != rc_stream)
		fuzz::fail("buffer and stream results differ", rc);
	if ((rc == RESULT_OK) && ((buflen != outlen) ||
	    (memcmp(plain.get(), out, outlen) != 0)))
		fuzz::fail("buffer and stream plaintexts differ", rc);
}

}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t * raw, size_t size)
{
	std::vector<uint8_t> mended = fuzz::mend(raw, size);
	const uint8_t * data = (size != 0) ? mended.data() : raw;
	struct morvexenc_params P = fuzz::dec_params();
	struct morvexdec_file_cookie * C = nullptr;
	FILE * in = fuzz::open_input(data, size);
	char * out = nullptr;
	size_t outlen = 0;
	int rc;

	fuzz::heap_watch_start();
	rc = morvexdec_file_prep(in, fuzz::passwd(), fuzz::passwdlen(), &P, 0,
	    0, &C);
	fuzz::heap_watch_check(rc);
	if (!fuzz::dec_result_expected(rc))
		fuzz::fail("unexpected result of the first phase", rc);
	if ((rc != RESULT_OK) && (C != nullptr))
		fuzz::fail("cookie left by a failed first phase", rc);
	if (rc == RESULT_OK) {
		rc = copy_body(C, &out, &outlen);
		morvexdec_file_cookie_free(C);
		if ((rc != RESULT_OK) && (rc != RESULT_ERR_INVALID))
			fuzz::fail("unexpected result of the second phase", rc);
		if (outlen != ((size >= 128) ? size - 128 : 0))
			fuzz::fail("second phase wrote the wrong length", rc);
	}
	fclose(in);

	// From 96 to 127 bytes the buffer operation refuses the length before
	// it looks at the header; the stream reads the header first.
	if ((size < 96) || (size >= 128))
		compare_buf(data, size, rc, out, outlen);
	free(out);
	return (0);
}
