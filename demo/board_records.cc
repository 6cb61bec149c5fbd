// Catalog and tag file encoders; see board_records.h.
#include "demo/board_records.h"

#include "lister/tags.h"
#include "platform/bytes.h"

namespace kvr::demo {

std::vector<uint8_t> EncodeFileArea(const FileAreaRecord& area) {
  std::vector<uint8_t> record(kFileAreaRecordSize, 0);
  PutShortString(record, file_area::kName, file_area::kNameLength, area.name);
  PutU8(record, file_area::kAttributes, area.attributes);
  PutShortString(record, file_area::kDirectory, file_area::kDirectoryLength, area.directory);
  PutU16(record, file_area::kGroup, area.group);
  PutU8(record, file_area::kGroupFlags, area.groupFlags);
  PutU16(record, file_area::kSecurity, area.security);
  return record;
}

std::vector<uint8_t> EncodeGroup(const GroupRecord& group) {
  std::vector<uint8_t> record(kGroupRecordSize, 0);
  PutShortString(record, group_record::kName, group_record::kNameLength, group.name);
  PutU16(record, group_record::kSecurity, group.security);
  return record;
}

std::vector<uint8_t> EncodeMessageArea(const MessageAreaRecord& area) {
  std::vector<uint8_t> record(kMessageAreaRecordSize, 0);
  PutShortString(record, message_area::kName, message_area::kNameLength, area.name);
  PutU16(record, message_area::kSecurity, area.security);
  PutU16(record, message_area::kGroup, area.group);
  return record;
}

std::vector<uint8_t> EncodeTagFile(const std::vector<std::string>& names) {
  std::vector<uint8_t> bytes(kTagRecordSize * (1 + names.size()), 0);
  bytes[9] = 1;
  for (size_t i = 0; i < names.size(); ++i)
    PutShortString(MutableBytes(bytes).subspan((i + 1) * kTagRecordSize, kTagRecordSize), 0, kTagNameLength,
                   names[i]);
  return bytes;
}

}  // namespace kvr::demo
