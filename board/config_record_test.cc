// The KVR.CFG record: the defaults of a fresh setup, texts read by their
// length byte, the repair of a short file, and the setup's whole record
// saved and read back.
#include "board/config_record.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/file_test_support.h"

namespace kvr {
namespace {

using testing::TempDir;

TEST(ConfigRecord, DefaultsOfAFreshSetup) {
  ConfigRecord record = DefaultConfig();
  // The eleven values belong to bytes 142..152 in order, from kLowerCaseColor to kPlainDescColor;
  // CounterColor at 146 is the fifth, 14.
  const uint8_t kColors[] = {15, 7, 11, 9, 14, 0, 0, 7, 11, 3, 0};
  // The addition binds tighter than the stream operator, so a failure prints the record offset.
  for (size_t i = 0; i < sizeof kColors; ++i) EXPECT_EQ(record.bytes[142 + i], kColors[i]) << 142 + i;
  for (size_t i = 153; i <= 161; ++i) EXPECT_EQ(record.bytes[i], 0);
  EXPECT_EQ(record.bytes[config::kNewArchiveType], 0);
  EXPECT_EQ(record.bytes[config::kIceListing], 0);
  EXPECT_EQ(record.bytes[config::kLogoffAfterTransfer], 0);
  EXPECT_EQ(ConfigText(record, config::kProtocolDir), "C:\\RA\\IZM\\");
  EXPECT_EQ(ConfigText(record, config::kBannerFile), "BANNER.TXT");
  EXPECT_EQ(ConfigText(record, config::kViewerCommand), "");
}

TEST(ConfigRecord, ATextUsesOnlyItsLength) {
  ConfigRecord record;
  std::fill(record.bytes.begin(), record.bytes.end(), 'z');
  // The length byte was itself filled with 'z', which is 122 and already too long, so it has to be
  // set before the text is read.
  record.bytes[config::kUploadDir] = 10;
  EXPECT_EQ(ConfigText(record, config::kUploadDir), "zzzzzzzzzz");
  record.bytes[config::kUploadDir] = 200;  // clamped to the field
  EXPECT_EQ(ConfigText(record, config::kUploadDir).size(), kConfigTextLength);
}

TEST(ConfigRecord, ShortFileRepairKeepsTheOtherFields) {
  // The record starts as all zeros, so a default text or colour found after the repair was put
  // there by it.
  ConfigRecord record;
  SetConfigText(&record, config::kViewerCommand, "VIEW @");
  SetConfigByte(&record, config::kIceListing, 1);
  RepairShortConfig(&record);
  EXPECT_EQ(ConfigText(record, config::kUploadDir), "C:\\RA\\UPLOAD\\");
  // The repair does not use the fresh default here: DefaultConfig gives this byte 14, the repair
  // 3.
  EXPECT_EQ(record.bytes[config::kCounterColor], 3);
  EXPECT_EQ(record.bytes[config::kMenuHighlightBg], 3);
  // Byte 152 lies just past the repaired range 149..151 and keeps the zero it had.
  EXPECT_EQ(record.bytes[config::kPlainDescColor], 0);
  EXPECT_EQ(ConfigText(record, config::kViewerCommand), "VIEW @");
  EXPECT_EQ(record.bytes[config::kIceListing], 1);
}

TEST(ConfigRecord, SetupSavesAndLoadsAllBytes) {
  TempDir dir;
  std::string path = dir.path() + "/KVR.CFG";
  ConfigRecord record = DefaultConfig();
  // This is byte 156, zero by default, so 0xAB comes back only if the reserved bytes are saved and
  // loaded with the rest.
  record.bytes[config::kReserved + 3] = 0xAB;
  ASSERT_TRUE(SaveSetupConfig(path, record, nullptr));
  ConfigRecord back;
  EXPECT_TRUE(LoadSetupConfig(path, &back));
  EXPECT_EQ(back.bytes, record.bytes);
  // `back` still holds the record loaded above, 0xAB included, so the comparison below shows that
  // a failed open resets it to the defaults instead of leaving old values.
  EXPECT_FALSE(LoadSetupConfig(dir.path() + "/NONE.CFG", &back));
  EXPECT_EQ(back.bytes, DefaultConfig().bytes);
}

}  // namespace
}  // namespace kvr
