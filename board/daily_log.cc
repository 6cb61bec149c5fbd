// The daily transfer logs; see daily_log.h. The file is updated under a lock
// so that nodes recording at the same moment never lose a count, and a
// partial record left by an interrupted write is cut off before anything is
// added, so the records stay aligned for every later reader.
#include "board/daily_log.h"

#include "platform/bytes.h"
#include "platform/files.h"

namespace kvr {

std::string_view DailyLogName(DailyLog log) {
  return log == DailyLog::kDownloads ? "KVRTODAY.DWN" : "KVRTODAY.UP";
}

std::vector<DailyEntry> DecodeDailyLog(const std::vector<uint8_t>& bytes) {
  std::vector<DailyEntry> entries;
  Bytes all(bytes);
  for (size_t at = 0; at + kDailyRecordSize <= bytes.size(); at += kDailyRecordSize) {
    Bytes record = all.subspan(at, kDailyRecordSize);
    entries.push_back({GetShortString(record, daily_record::kFileName, kDailyNameLength),
                       GetU8(record, daily_record::kTransferCount)});
  }
  return entries;
}

void AddTransfer(std::vector<uint8_t>* bytes, std::string_view name) {
  // A stored name is at most 12 characters: a longer name is matched as it
  // was stored, so its transfers add up in one record.
  std::string_view stored = name.substr(0, kDailyNameLength);
  bytes->resize(bytes->size() / kDailyRecordSize * kDailyRecordSize);
  bool found = false;
  for (size_t at = 0; at < bytes->size(); at += kDailyRecordSize) {
    MutableBytes record = MutableBytes(*bytes).subspan(at, kDailyRecordSize);
    if (GetShortString(record, daily_record::kFileName, kDailyNameLength) != stored) continue;
    PutU8(record, daily_record::kTransferCount, static_cast<uint8_t>(GetU8(record, daily_record::kTransferCount) + 1));
    found = true;
  }
  if (found) return;
  std::vector<uint8_t> record(kDailyRecordSize, 0);
  PutShortString(record, daily_record::kFileName, kDailyNameLength, stored);
  PutU8(record, daily_record::kTransferCount, 1);
  bytes->insert(bytes->end(), record.begin(), record.end());
}

bool RecordTransferAt(std::string_view path, std::string_view name, int* error) {
  return UpdateFileLocked(path, [&](std::vector<uint8_t>* bytes) { AddTransfer(bytes, name); }, error);
}

}  // namespace kvr
