// Tests of the KVRPROT.CFG records: golden bytes at the documented offsets,
// encoding back to the same bytes, clamped length bytes, files of every
// length around 1650, and the built-in fallback table.
#include "board/protocol_table.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvr {
namespace {

namespace fs = std::filesystem;

void PutText(ProtocolTableImage* image, size_t offset, std::string_view text) {
  (*image)[offset] = static_cast<uint8_t>(text.size());
  for (size_t i = 0; i < text.size(); ++i) (*image)[offset + 1 + i] = static_cast<uint8_t>(text[i]);
}

// Entry 2 filled by hand at its offsets; every other byte zero.
ProtocolTableImage GoldenImage() {
  ProtocolTableImage image{};
  size_t base = kProtocolEntrySize;
  PutText(&image, base + 0, "Z");
  PutText(&image, base + 2, "ZModem \x8E");   // a code page 437 byte survives
  PutText(&image, base + 43, "DSZ.COM port 2 sz @C:\\RA\\FILESDWN.LST");
  PutText(&image, base + 104, "DSZ.COM port 2 rz *U");
  return image;
}

TEST(ProtocolTableTest, DecodesAndEncodesTheRecordsAtTheirOffsets) {
  ProtocolTableImage golden = GoldenImage();
  ProtocolTable table = DecodeProtocolTable(golden);
  EXPECT_EQ(table[1], (ProtocolEntry{"Z", "ZModem \x8E", "DSZ.COM port 2 sz @C:\\RA\\FILESDWN.LST",
                                     "DSZ.COM port 2 rz *U"}));
  for (size_t i : {0u, 2u, 9u}) EXPECT_EQ(table[i], ProtocolEntry{}) << "entry " << i + 1;
  EXPECT_EQ(EncodeProtocolTable(table), golden);

  // Damaged length bytes are clamped to their fields, and texts too long
  // for a field are cut when written.
  ProtocolTableImage damaged = golden;
  damaged[kProtocolEntrySize + protocol_entry::kActivationChar] = 200;
  damaged[kProtocolEntrySize + protocol_entry::kName] = 255;
  ProtocolEntry clamped = DecodeProtocolTable(damaged)[1];
  EXPECT_EQ(clamped.activationChar, "Z");
  ASSERT_EQ(clamped.name.size(), kProtocolNameLength);
  EXPECT_EQ(clamped.name.substr(0, 9), std::string("ZModem \x8E") + '\0');
  ProtocolTable longTexts;
  longTexts[9] = {"xy", std::string(50, 'n'), std::string(70, 'd'), std::string(61, 'u')};
  EXPECT_EQ(DecodeProtocolTable(EncodeProtocolTable(longTexts))[9],
            (ProtocolEntry{"x", std::string(40, 'n'), std::string(60, 'd'), std::string(60, 'u')}));
}

TEST(ProtocolTableTest, FallbackIsOneZModemEntry) {
  ProtocolTable table = FallbackProtocolTable(1, "C:\\RA", "C:\\RA\\UPLOAD\\");
  EXPECT_EQ(table[0], (ProtocolEntry{"", "ZModem", "DSZ.COM port 2 sz @C:\\RA\\FILESDWN.LST",
                                     "DSZ.COM port 2 rz C:\\RA\\UPLOAD\\"}));
  for (size_t i = 1; i < kProtocolCount; ++i) EXPECT_EQ(table[i], ProtocolEntry{});
  // $RA already ending in a backslash gets no second one; a long BBS
  // directory (a node's, on a host path) stays whole, list name included.
  table = FallbackProtocolTable(0, "C:\\" + std::string(50, 'B') + "\\", "U\\");
  EXPECT_EQ(table[0].downloadCommand, "DSZ.COM port 1 sz @C:\\" + std::string(50, 'B') + "\\FILESDWN.LST");
  EXPECT_EQ(table[0].uploadCommand, "DSZ.COM port 1 rz U\\");
}

TEST(ProtocolTableTest, ReadsOnlyAWholeTableAndSavesOneBack) {
  std::string pattern = (fs::temp_directory_path() / "kvr-prot-XXXXXX").string();
  std::string dir = mkdtemp(pattern.data());
  std::string path = dir + "/KVRPROT.CFG";
  ProtocolTableImage golden = GoldenImage();
  struct Case {
    size_t length;
    ProtocolFileStatus status;
  };
  constexpr Case kCases[] = {
      {0, ProtocolFileStatus::kShort},
      {kProtocolEntrySize, ProtocolFileStatus::kShort},
      {kProtocolTableSize - 1, ProtocolFileStatus::kShort},
      {kProtocolTableSize, ProtocolFileStatus::kLoaded},
      {kProtocolTableSize + 7, ProtocolFileStatus::kLoaded},   // the rest is ignored
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.length);
    std::vector<char> bytes(golden.begin(), golden.end());
    bytes.resize(test.length, 'x');
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ProtocolTable table;
    table[0].name = "stale";
    int error = 0;
    size_t read = 0;
    EXPECT_EQ(ReadProtocolTable(path, &table, &error, &read), test.status);
    EXPECT_EQ(read, std::min(test.length, kProtocolTableSize));
    EXPECT_EQ(table, test.status == ProtocolFileStatus::kLoaded ? DecodeProtocolTable(golden) : ProtocolTable{});
  }

  ProtocolTable table;
  int error = 0;
  EXPECT_EQ(ReadProtocolTable(dir + "/NONE.CFG", &table, &error, nullptr), ProtocolFileStatus::kNotOpened);
  EXPECT_EQ(error, ENOENT);

  ASSERT_TRUE(SaveProtocolTable(dir + "/kvrprot.cfg", DecodeProtocolTable(golden), &error));
  EXPECT_EQ(fs::file_size(path), kProtocolTableSize);   // the existing file, found ignoring case
  EXPECT_EQ(ReadProtocolTable(path, &table, &error, nullptr), ProtocolFileStatus::kLoaded);
  EXPECT_EQ(table, DecodeProtocolTable(golden));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kvr
