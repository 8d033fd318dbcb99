#ifndef LIBHOLLIN_CRYPTO_CRYPTO_AES_SCHEDULE_H
#define LIBHOLLIN_CRYPTO_CRYPTO_AES_SCHEDULE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// The AES key schedule (FIPS 197, 5.2) on bytes, for the implementations
// whose instructions give no key-expansion help of their own: each brings
// SubWord, done without a table, so that the schedule needs none either.

// crypto_aes_schedule(key, nk, w, nwords, subword): expands the 4 * nk
// bytes of key (nk 4 or 8) into the nwords words w[0 .. nwords-1], each
// four bytes in the order of the state; subword(b) applies the S-box to
// the four bytes at b in place.  Only nk and the word index steer the loop.
template <class SubWord>
inline void
crypto_aes_schedule(const uint8_t * key, size_t nk, uint8_t (* w)[4],
    size_t nwords, SubWord subword)
{
	uint8_t rcon = 0x01;
	uint8_t t[4];

	memcpy(w, key, 4 * nk);
	for (size_t i = nk; i < nwords; i++) {
		memcpy(t, w[i - 1], 4);
		if (i % nk == 0) {
			// RotWord, SubWord, then the round constant.
			const uint8_t t0 = t[0];

			t[0] = t[1];
			t[1] = t[2];
			t[2] = t[3];
			t[3] = t0;
			subword(t);
			t[0] ^= rcon;
			rcon = static_cast<uint8_t>((rcon << 1) ^
			    ((rcon & 0x80) ? 0x1b : 0));
		} else if ((nk == 8) && (i % nk == 4)) {
			subword(t);
		}
		for (size_t j = 0; j < 4; j++)
			w[i][j] = w[i - nk][j] ^ t[j];
	}
	memset(t, 0, sizeof(t));
}

#endif
