// Encrypts a buffer into a morvex container and decrypts it again with
// libmorvexenc; shows that a wrong passphrase and a damaged container are
// refused, and prints the wrong passphrase's result text (morvexenc_strerror)
// on standard error.  With a file name as its argument it also writes the
// container there, for morvex(1) to decrypt with the passphrase "example
// passphrase".

#include <morvex/morvexenc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char message[] = "Attack at dawn; bring the blue umbrella.\n";
const char passphrase[] = "example passphrase";

// The tool's limits with small explicit cost parameters (N = 4096, r = 8, p = 1: 4 MiB, a few
// milliseconds).  Leaving logN, r and p at 0 instead would pick them to fit
// maxmemfrac and maxtime on this machine.
morvexenc_params
example_params(void)
{
	morvexenc_params P = MORVEXENC_PARAMS_ENC_DEFAULT;

	P.logN = 12;
	P.r = 8;
	P.p = 1;
	return (P);
}

const uint8_t *
bytes(const char * s)
{

	return (reinterpret_cast<const uint8_t *>(s));
}

int
write_file(const char * name, const std::vector<uint8_t> & buf)
{
	FILE * f;

	if ((f = std::fopen(name, "wb")) == nullptr) {
		std::perror(name);
		return (-1);
	}
	if (std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) {
		std::perror(name);
		std::fclose(f);
		return (-1);
	}
	if (std::fclose(f) != 0) {
		std::perror(name);
		return (-1);
	}
	return (0);
}

// Reports a failed step, with the text of its result code if it has one.
int
fail(const char * what, int rc = MORVEXENC_RESULT_OK)
{

	if (rc == MORVEXENC_RESULT_OK)
		std::fprintf(stderr, "roundtrip: %s\n", what);
	else
		std::fprintf(stderr, "roundtrip: %s: %s\n", what,
		    morvexenc_strerror(rc));
	return (1);
}

}

int
main(int argc, char * argv[])
{
	const size_t msglen = std::strlen(message);
	std::vector<uint8_t> container(msglen + MORVEXENC_OVERHEAD);
	std::vector<uint8_t> plain(msglen);
	morvexenc_params P = example_params();
	// Decryption takes logN, r and p from the container and stores them
	// here; the record then serves the next decryption as it is.
	morvexenc_params D = MORVEXENC_PARAMS_DEC_DEFAULT;
	size_t outlen = 0;
	int rc;

	// Encrypt: the container is always the plaintext length plus
	// MORVEXENC_OVERHEAD (128).
	rc = morvexenc_buf(bytes(message), msglen, container.data(),
	    bytes(passphrase), std::strlen(passphrase), &P, 0, 0);
	if (rc != MORVEXENC_RESULT_OK)
		return (fail("morvexenc_buf", rc));

	// Decrypt and compare.
	rc = morvexdec_buf(container.data(), container.size(), plain.data(),
	    &outlen, bytes(passphrase), std::strlen(passphrase), &D, 0, 0);
	if (rc != MORVEXENC_RESULT_OK)
		return (fail("morvexdec_buf", rc));
	if (outlen != msglen || std::memcmp(plain.data(), message, msglen) != 0)
		return (fail("decrypted text differs"));
	if (D.logN != 12 || D.r != 8 || D.p != 1)
		return (fail("parameters read back differ"));

	// A wrong passphrase is recognised before anything is decrypted.
	rc = morvexdec_buf(container.data(), container.size(), plain.data(),
	    &outlen, bytes("wrong"), 5, &D, 0, 0);
	if (rc != MORVEXENC_RESULT_ERR_PASSPHRASE)
		return (fail("wrong passphrase not refused", rc));
	std::fprintf(stderr, "wrong passphrase: %s\n", morvexenc_strerror(rc));

	// A changed body byte is caught by the trailer; the plaintext written
	// before that test must then be discarded.
	std::vector<uint8_t> damaged = container;
	damaged[96] ^= 1;
	rc = morvexdec_buf(damaged.data(), damaged.size(), plain.data(),
	    &outlen, bytes(passphrase), std::strlen(passphrase), &D, 0, 0);
	if (rc != MORVEXENC_RESULT_ERR_INVALID)
		return (fail("damaged container not refused", rc));

	if (argc > 1 && write_file(argv[1], container) != 0)
		return (1);

	std::fwrite(message, 1, msglen, stdout);
	return (0);
}
