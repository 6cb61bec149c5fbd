// KVR.CFG; see config.h.
#include "door/config.h"

#include <algorithm>

#include "door/activity_log.h"
#include "door/console.h"
#include "door/session.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/names.h"

namespace kvr {
namespace {

struct TextDefault {
  size_t offset;
  const char* text;
};

constexpr TextDefault kTextDefaults[] = {
    {config::kProtocolDir, "C:\\RA\\IZM\\"}, {config::kTagFileDir, "C:\\RA\\"},
    {config::kUploadDir, "C:\\RA\\UPLOAD\\"}, {config::kPrivateUploadDir, "C:\\RA\\PVUP\\"},
    {config::kBannerFile, "BANNER.TXT"},     {config::kCommercialFile, ""},
};

struct ByteDefault {
  size_t offset;
  uint8_t value;
};

constexpr ByteDefault kColorDefaults[] = {
    {config::kLowerCaseColor, 15}, {config::kUpperCaseColor, 7},  {config::kOtherCharColor, 11},
    {config::kDigitColor, 9},      {config::kCounterColor, 14},   {config::kFileNameColor, 0},
    {config::kFileSizeColor, 0},   {config::kMenuNormalColor, 7}, {config::kMenuHighlightFg, 11},
    {config::kMenuHighlightBg, 3}, {config::kPlainDescColor, 0},
};

// The colours a short file gets back: 142..146 and 149..151.
bool RepairedColor(size_t offset) {
  return (offset >= config::kLowerCaseColor && offset <= config::kCounterColor) ||
         (offset >= config::kMenuNormalColor && offset <= config::kMenuHighlightBg);
}

void CopyClassColors(DoorSession& session, const ConfigRecord& record) {
  session.lowerColor = ConfigByte(record, config::kLowerCaseColor);
  session.upperColor = ConfigByte(record, config::kUpperCaseColor);
  session.otherColor = ConfigByte(record, config::kOtherCharColor);
  session.digitColor = ConfigByte(record, config::kDigitColor);
}

}  // namespace

std::string ConfigText(const ConfigRecord& record, size_t offset) {
  return GetShortString(record.bytes, offset, kConfigTextLength);
}

void SetConfigText(ConfigRecord* record, size_t offset, std::string_view text) {
  PutShortString(record->bytes, offset, kConfigTextLength, text);
}

uint8_t ConfigByte(const ConfigRecord& record, size_t offset) { return GetU8(record.bytes, offset); }

void SetConfigByte(ConfigRecord* record, size_t offset, uint8_t value) { PutU8(record->bytes, offset, value); }

ConfigRecord DefaultConfig() {
  ConfigRecord record;
  for (const TextDefault& field : kTextDefaults) SetConfigText(&record, field.offset, field.text);
  for (const ByteDefault& field : kColorDefaults) SetConfigByte(&record, field.offset, field.value);
  return record;
}

void RepairShortConfig(ConfigRecord* record) {
  for (const TextDefault& field : kTextDefaults) SetConfigText(record, field.offset, field.text);
  for (const ByteDefault& field : kColorDefaults)
    if (RepairedColor(field.offset)) SetConfigByte(record, field.offset, field.value);
  SetConfigByte(record, config::kCounterColor, 3);
}

void LoadDoorConfig(DoorSession& session, ConfigRecord* record) {
  std::string path = session.programDir + "KVR.CFG";
  std::string alsoLooked;   // for the sysop: where else the file was looked for
  if (session.program == DoorProgram::kUpload) {
    // The upload door alone may run with the file of the current directory.
    if (!IsPlainFile(path)) {
      alsoLooked = path + " and ";
      path = "KVR.CFG";
    }
  } else {
    LocalLine(session, path);
  }
  std::vector<uint8_t> bytes;
  int error = 0;
  size_t wanted = session.program == DoorProgram::kLister ? kConfigSizeLister : kConfigSize;
  if (!ReadFileBytes(path, &bytes, &error, wanted)) {
    WriteActivityLog(session, "Configurationfile not found, aborted");
    FatalError(session, "Configurationfile not found, aborted", alsoLooked + path + ": " + OsErrorText(error));
  }
  if (bytes.size() < wanted && session.program != DoorProgram::kLister)
    RunTimeError(session, "disk read error: " + path + " holds " + std::to_string(bytes.size()) + " of " +
                              std::to_string(wanted) + " bytes");
  *record = ConfigRecord{};
  std::copy(bytes.begin(), bytes.end(), record->bytes.begin());
  CopyClassColors(session, *record);
}

bool LoadSetupConfig(std::string_view path, ConfigRecord* record) {
  *record = DefaultConfig();
  std::vector<uint8_t> bytes;
  int error = 0;
  if (!ReadFileBytes(path, &bytes, &error, kConfigSize)) return false;
  std::copy(bytes.begin(), bytes.end(), record->bytes.begin());
  if (bytes.size() < kConfigSize) RepairShortConfig(record);
  return true;
}

bool SaveSetupConfig(std::string_view path, const ConfigRecord& record, int* error) {
  return ReplaceFile(path, record.bytes, error);
}

}  // namespace kvr
