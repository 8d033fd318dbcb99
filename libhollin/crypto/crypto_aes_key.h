#ifndef LIBHOLLIN_CRYPTO_CRYPTO_AES_KEY_H
#define LIBHOLLIN_CRYPTO_CRYPTO_AES_KEY_H

// What the AES dispatcher (crypto_aes.h) and its implementations share:
// the numbers of the implementations and the head of every key object.

// The implementations, indexed from 0 to CRYPTO_AES_NIMPL - 1, the
// portable (bitsliced) one first; AES-NI is built on x86-64 only, the ARMv8
// one on aarch64 and 32-bit ARM only, the POWER8 one on ppc64le only.
constexpr int CRYPTO_AES_IMPL_PORTABLE = 0;
constexpr int CRYPTO_AES_IMPL_AESNI = 1;
constexpr int CRYPTO_AES_IMPL_ARMV8 = 2;
constexpr int CRYPTO_AES_IMPL_PPC64CRYPTO = 3;
constexpr int CRYPTO_AES_NIMPL = 4;

// CRYPTO_AES_IMPL_HARDWARE: this target's hardware implementation (AES-NI
// on x86-64, the ARMv8 one on aarch64 and 32-bit ARM, the POWER8 one on
// ppc64le; the portable one elsewhere, which has none).
#if defined(__x86_64__)
constexpr int CRYPTO_AES_IMPL_HARDWARE = CRYPTO_AES_IMPL_AESNI;
#elif defined(__aarch64__) || defined(__arm__)
constexpr int CRYPTO_AES_IMPL_HARDWARE = CRYPTO_AES_IMPL_ARMV8;
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
constexpr int CRYPTO_AES_IMPL_HARDWARE = CRYPTO_AES_IMPL_PPC64CRYPTO;
#else
constexpr int CRYPTO_AES_IMPL_HARDWARE = CRYPTO_AES_IMPL_PORTABLE;
#endif

// The first member of every implementation's key object: the
// implementation that made it (a CRYPTO_AES_IMPL_* index), so that the key
// is used and freed by that one whatever the process chose.
struct crypto_aes_key {
	int impl;
};

#endif
