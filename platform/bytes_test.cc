/*
 * Checks the fixed-offset getters and setters against small literal byte arrays, so the byte order
 * is tested apart from the code that writes it. A test reuses one image through its steps, so
 * their order matters.
 */
#include "platform/bytes.h"

#include <gtest/gtest.h>

#include <array>

namespace kvr {
namespace {

TEST(Bytes, IntegersAreLittleEndianAndWidenEachByte) {
  std::array<uint8_t, 8> image{0x34, 0x12, 0xFF, 0xFF, 0xFF, 0x80, 0x01, 0x02};
  EXPECT_EQ(GetU16(image, 0), 0x1234);
  EXPECT_EQ(GetU32(image, 2), 0x80FFFFFFu);
  EXPECT_EQ(GetI32(image, 2), static_cast<int32_t>(0x80FFFFFF));
  PutI32(image, 4, -2);
  EXPECT_EQ(GetI32(image, 4), -2);
  EXPECT_EQ(image[4], 0xFE);
  EXPECT_EQ(image[7], 0xFF);
}

TEST(Bytes, FieldsOutsideTheImageReadZeroAndWriteNothing) {
  std::array<uint8_t, 3> image{1, 2, 3};
  EXPECT_EQ(GetU16(image, 2), 0);
  // Offset plus width would wrap to 2 here and seem to lie inside the 3 bytes; the range check
  // must still refuse it.
  EXPECT_EQ(GetU32(image, SIZE_MAX - 1), 0u);
  PutU16(image, 2, 0xFFFF);
  EXPECT_EQ(image[2], 3);
  EXPECT_EQ(GetShortString(image, 1, 5), "");
}

TEST(Bytes, ShortStringClampsItsLengthByteAndCutsOnWrite) {
  std::array<uint8_t, 6> image{9, 'a', 'b', 'c', 'd', 'e'};
  EXPECT_EQ(GetShortString(image, 0, 5), "abcde");
  image[0] = 2;
  EXPECT_EQ(GetShortString(image, 0, 5), "ab");
  PutShortString(image, 0, 5, "xyz1234");
  EXPECT_EQ((std::array<uint8_t, 6>{5, 'x', 'y', 'z', '1', '2'}), image);
  PutShortString(image, 0, 5, "q");
  EXPECT_EQ((std::array<uint8_t, 6>{1, 'q', 0, 0, 0, 0}), image);
}

}  // namespace
}  // namespace kvr
