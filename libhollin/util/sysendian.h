#ifndef LIBHOLLIN_UTIL_SYSENDIAN_H
#define LIBHOLLIN_UTIL_SYSENDIAN_H

#include <cstdint>

// Byte-order helpers: each loads or stores an unsigned integer at any
// address (no alignment needed) in the stated order, whatever the host's.

// libhollin_be32dec(pp): returns the big-endian 32-bit value at pp[0..3].
static inline uint32_t
libhollin_be32dec(const void * pp)
{
	const uint8_t * p = static_cast<const uint8_t *>(pp);

	return (static_cast<uint32_t>(p[3]) | (static_cast<uint32_t>(p[2]) << 8) |
	    (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[0]) << 24));
}

// libhollin_be32enc(pp, x): stores x big-endian in pp[0..3].
static inline void
libhollin_be32enc(void * pp, uint32_t x)
{
	uint8_t * p = static_cast<uint8_t *>(pp);

	p[3] = x & 0xff;
	p[2] = (x >> 8) & 0xff;
	p[1] = (x >> 16) & 0xff;
	p[0] = (x >> 24) & 0xff;
}

// libhollin_be64dec(pp): returns the big-endian 64-bit value at pp[0..7].
static inline uint64_t
libhollin_be64dec(const void * pp)
{
	const uint8_t * p = static_cast<const uint8_t *>(pp);

	return ((static_cast<uint64_t>(libhollin_be32dec(p)) << 32) |
	    libhollin_be32dec(p + 4));
}

// libhollin_be64enc(pp, x): stores x big-endian in pp[0..7].
static inline void
libhollin_be64enc(void * pp, uint64_t x)
{
	uint8_t * p = static_cast<uint8_t *>(pp);

	libhollin_be32enc(p, static_cast<uint32_t>(x >> 32));
	libhollin_be32enc(p + 4, static_cast<uint32_t>(x & 0xffffffff));
}

// libhollin_le32dec(pp): returns the little-endian 32-bit value at pp[0..3].
static inline uint32_t
libhollin_le32dec(const void * pp)
{
	const uint8_t * p = static_cast<const uint8_t *>(pp);

	return (static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
	    (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// libhollin_le32enc(pp, x): stores x little-endian in pp[0..3].
static inline void
libhollin_le32enc(void * pp, uint32_t x)
{
	uint8_t * p = static_cast<uint8_t *>(pp);

	p[0] = x & 0xff;
	p[1] = (x >> 8) & 0xff;
	p[2] = (x >> 16) & 0xff;
	p[3] = (x >> 24) & 0xff;
}

// libhollin_le64dec(pp): returns the little-endian 64-bit value at pp[0..7].
static inline uint64_t
libhollin_le64dec(const void * pp)
{
	const uint8_t * p = static_cast<const uint8_t *>(pp);

	return (libhollin_le32dec(p) |
	    (static_cast<uint64_t>(libhollin_le32dec(p + 4)) << 32));
}

// libhollin_le64enc(pp, x): stores x little-endian in pp[0..7].
static inline void
libhollin_le64enc(void * pp, uint64_t x)
{
	uint8_t * p = static_cast<uint8_t *>(pp);

	libhollin_le32enc(p, static_cast<uint32_t>(x & 0xffffffff));
	libhollin_le32enc(p + 4, static_cast<uint32_t>(x >> 32));
}

#endif
