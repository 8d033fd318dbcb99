/* Encrypts a buffer into a morvex container and decrypts it again with
   libmorvexenc, from C; a wrong passphrase is refused, and its result code
   is printed with morvexenc_strerror.  With a file name as its argument it
   also writes the container there, for morvex(1) to decrypt with the
   passphrase "example passphrase". */

#include <morvex/morvexenc.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char message[] = "Attack at dawn; bring the blue umbrella.\n";
static const char passphrase[] = "example passphrase";

static int
fail(const char * what, int rc)
{

	fprintf(stderr, "roundtrip_c: %s: %s\n", what, morvexenc_strerror(rc));
	return (1);
}

int
main(int argc, char * argv[])
{
	const size_t msglen = strlen(message);
	uint8_t container[sizeof(message) - 1 + MORVEXENC_OVERHEAD];
	uint8_t plain[sizeof(message) - 1];
	/* The tool's limits, with a small explicit cost (N = 4096, r = 8,
	   p = 1: 4 MiB).  Leaving logN, r and p at 0 would choose them to fit
	   maxmemfrac and maxtime. */
	struct morvexenc_params P = MORVEXENC_PARAMS_ENC_DEFAULT;
	struct morvexenc_params D = MORVEXENC_PARAMS_DEC_DEFAULT;
	size_t outlen = 0;
	FILE * f;
	int rc;

	P.logN = 12;
	P.r = 8;
	P.p = 1;
	rc = morvexenc_buf((const uint8_t *)message, msglen, container,
	    (const uint8_t *)passphrase, strlen(passphrase), &P, 0, 0);
	if (rc != MORVEXENC_RESULT_OK)
		return (fail("morvexenc_buf", rc));

	rc = morvexdec_buf(container, sizeof(container), plain, &outlen,
	    (const uint8_t *)passphrase, strlen(passphrase), &D, 0, 0);
	if (rc != MORVEXENC_RESULT_OK)
		return (fail("morvexdec_buf", rc));
	if (outlen != msglen || memcmp(plain, message, msglen) != 0) {
		fprintf(stderr, "roundtrip_c: decrypted text differs\n");
		return (1);
	}

	/* D now holds the container's parameters, which a decryption
	   ignores on entry: the record serves again as it is. */
	rc = morvexdec_buf(container, sizeof(container), plain, &outlen,
	    (const uint8_t *)"wrong", 5, &D, 0, 0);
	if (rc != MORVEXENC_RESULT_ERR_PASSPHRASE) {
		fprintf(stderr, "roundtrip_c: wrong passphrase not refused\n");
		return (1);
	}
	fprintf(stderr, "wrong passphrase: %s\n", morvexenc_strerror(rc));

	if (argc > 1) {
		if ((f = fopen(argv[1], "wb")) == NULL ||
		    fwrite(container, 1, sizeof(container), f) !=
		    sizeof(container) || fclose(f) != 0) {
			perror(argv[1]);
			return (1);
		}
	}

	fwrite(message, 1, msglen, stdout);
	return (0);
}
