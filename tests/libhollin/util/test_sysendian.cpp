#include "libhollin/util/sysendian.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// Fixed bytes and the values they stand for in each order.  A helper that
// used the host's order instead would pass on one kind of processor only,
// so the suite runs on both (natively and on big-endian s390x).
struct order_case {
	std::array<uint8_t, 8> bytes;
	uint32_t le32, be32;
	uint64_t le64, be64;
};

constexpr order_case cases[] = {
	{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
	    0x04030201, 0x01020304, 0x0807060504030201, 0x0102030405060708},
	{{0xff, 0x00, 0x80, 0x7f, 0xfe, 0x01, 0x00, 0xc3},
	    0x7f8000ff, 0xff00807f, 0xc30001fe7f8000ff, 0xff00807ffe0100c3},
};

// Every load and store, at every offset within a machine word.
TEST(Sysendian, FixedByteOrderAtAnyAddress)
{
	for (const order_case & c : cases) {
		for (size_t off = 0; off < 8; off++) {
			alignas(8) uint8_t buf[16] = {0};
			uint8_t * p = buf + off;

			SCOPED_TRACE(testing::Message() << "offset " << off <<
			    " value " << std::hex << c.be64);
			memcpy(p, c.bytes.data(), 8);
			EXPECT_EQ(libhollin_le32dec(p), c.le32);
			EXPECT_EQ(libhollin_be32dec(p), c.be32);
			EXPECT_EQ(libhollin_le64dec(p), c.le64);
			EXPECT_EQ(libhollin_be64dec(p), c.be64);

			memset(buf, 0xaa, sizeof(buf));
			libhollin_le32enc(p, c.le32);
			EXPECT_EQ(memcmp(p, c.bytes.data(), 4), 0) << "le32enc";
			libhollin_be32enc(p, c.be32);
			EXPECT_EQ(memcmp(p, c.bytes.data(), 4), 0) << "be32enc";
			libhollin_le64enc(p, c.le64);
			EXPECT_EQ(memcmp(p, c.bytes.data(), 8), 0) << "le64enc";
			libhollin_be64enc(p, c.be64);
			EXPECT_EQ(memcmp(p, c.bytes.data(), 8), 0) << "be64enc";
			// Nothing outside the 8 bytes is touched.
			for (size_t i = 0; i < sizeof(buf); i++) {
				if (i < off || i >= off + 8) {
					EXPECT_EQ(buf[i], 0xaa) << "byte " << i;
				}
			}
		}
	}
}

}
