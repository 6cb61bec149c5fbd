// KVR.CFG: the sysop's settings, one 591-byte record with no header. The
// record stays its byte image (reserved bytes 153..161 carried through); these
// accessors read and write the fields at their offsets. ShortString fields
// are 70 characters (71 bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

constexpr size_t kConfigSize = 591;
constexpr size_t kConfigSizeLister = 590;   // the lister never needs the last byte
constexpr size_t kConfigTextLength = 70;

namespace config {
constexpr size_t kProtocolDir = 0;
constexpr size_t kTagFileDir = 71;
constexpr size_t kLowerCaseColor = 142;
constexpr size_t kUpperCaseColor = 143;
constexpr size_t kOtherCharColor = 144;
constexpr size_t kDigitColor = 145;
constexpr size_t kCounterColor = 146;
constexpr size_t kFileNameColor = 147;
constexpr size_t kFileSizeColor = 148;
constexpr size_t kMenuNormalColor = 149;
constexpr size_t kMenuHighlightFg = 150;
constexpr size_t kMenuHighlightBg = 151;
constexpr size_t kPlainDescColor = 152;
constexpr size_t kReserved = 153;           // 9 bytes
constexpr size_t kUploadDir = 162;
constexpr size_t kPrivateUploadDir = 233;
constexpr size_t kCommercialFile = 304;
constexpr size_t kBannerFile = 375;
constexpr size_t kViewerCommand = 446;
constexpr size_t kNewArchiveType = 517;
constexpr size_t kVirusCheckCommand = 518;
constexpr size_t kIceListing = 589;
constexpr size_t kLogoffAfterTransfer = 590;
}  // namespace config

enum class ArchiveType : uint8_t { kNone = 0, kArj = 1, kZip = 2, kRar = 3 };

struct ConfigRecord {
  std::array<uint8_t, kConfigSize> bytes{};
};

// Text and byte fields at the offsets above.
std::string ConfigText(const ConfigRecord& record, size_t offset);
void SetConfigText(ConfigRecord* record, size_t offset, std::string_view text);
uint8_t ConfigByte(const ConfigRecord& record, size_t offset);
void SetConfigByte(ConfigRecord* record, size_t offset, uint8_t value);

// The setup's defaults: every field of the table, zero elsewhere.
ConfigRecord DefaultConfig();

// The setup's repair of a file that opened but did not give 591 bytes:
// directory, banner and commercial fields and the colours at 142..146 and
// 149..151 back to their defaults, CounterColor 3; the rest as read.
void RepairShortConfig(ConfigRecord* record);

// The setup's start: defaults, then the file's values when it reads in full,
// the repair above when it is short. Returns false when the file did not open.
bool LoadSetupConfig(std::string_view path, ConfigRecord* record);

// The setup's end: creates or replaces the file with the 591 bytes.
bool SaveSetupConfig(std::string_view path, const ConfigRecord& record, int* error);

}  // namespace kvr
