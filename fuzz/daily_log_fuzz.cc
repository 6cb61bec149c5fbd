// KVRTODAY.DWN and KVRTODAY.UP: the input split into a log's bytes and a file
// name (the part after the first 0 byte); DecodeDailyLog reads the log and
// AddTransfer counts one transfer of the name, in memory and on the file
// under its lock. The records must stay whole and the name counted once.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/daily_log.h"
#include "fuzz/fuzz_support.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvr;
  std::string_view input = fuzz::AsText(data, size);
  size_t zero = input.find('\0');
  std::string_view log = input.substr(0, zero);
  std::string_view name = zero == std::string_view::npos ? std::string_view("FOO.ZIP") : input.substr(zero + 1);
  std::vector<uint8_t> bytes(log.begin(), log.end());

  std::vector<DailyEntry> before = DecodeDailyLog(bytes);
  fuzz::Check(before.size() == bytes.size() / kDailyRecordSize, "a record lost or made up");
  for (const DailyEntry& entry : before) fuzz::Check(entry.name.size() <= kDailyNameLength, "a name past 12");

  std::vector<uint8_t> added = bytes;
  AddTransfer(&added, name);
  fuzz::Check(added.size() % kDailyRecordSize == 0, "a partial record left after adding");
  std::vector<DailyEntry> after = DecodeDailyLog(added);
  std::string stored(name.substr(0, kDailyNameLength));
  bool found = false;
  for (const DailyEntry& entry : before) found = found || entry.name == stored;
  fuzz::Check(after.size() == before.size() + (found ? 0 : 1), "a record added for a name already there");
  for (size_t i = 0; i < after.size(); ++i) {
    const DailyEntry& was = i < before.size() ? before[i] : DailyEntry{stored, 0};
    uint8_t count = was.name == stored ? static_cast<uint8_t>(was.count + 1) : was.count;
    fuzz::Check(after[i].name == was.name && after[i].count == count, "a record counted wrongly");
  }

  fuzz::WriteBbsFile("KVRTODAY.DWN", bytes);
  int error = 0;
  std::string path = fuzz::BbsDir() + "/KVRTODAY.DWN";
  fuzz::Check(RecordTransferAt(path, name, &error), "the log file was not updated");
  std::vector<uint8_t> onDisk;
  fuzz::Check(ReadFileBytes(path, &onDisk, &error), "the log file cannot be read back");
  fuzz::Check(onDisk == added, "the log file differs from the update in memory");
  return 0;
}
