// The daily transfer logs KVRTODAY.DWN (files sent) and KVRTODAY.UP (files
// received) in the program directory: 14-byte records with no header, in the
// order names first appeared. Bytes 0..12 hold the name as text[12] (bytes
// after its length carry no meaning), byte 13 the transfer count modulo 256.
// One record per name, compared exactly (FOO.ZIP and foo.zip are two).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

constexpr size_t kDailyRecordSize = 14;
constexpr size_t kDailyNameLength = 12;

namespace daily_record {
constexpr size_t kFileName = 0;        // text[12]
constexpr size_t kTransferCount = 13;  // u8
}  // namespace daily_record

// Which of the two logs.
enum class DailyLog { kDownloads, kUploads };

// The log's file name: "KVRTODAY.DWN" or "KVRTODAY.UP".
std::string_view DailyLogName(DailyLog log);

// One decoded record.
struct DailyEntry {
  std::string name;
  uint8_t count = 0;
  bool operator==(const DailyEntry&) const = default;
};

// The whole records of a log's bytes; a trailing piece shorter than a
// record is ignored and a damaged length byte is clamped to 12.
std::vector<DailyEntry> DecodeDailyLog(const std::vector<uint8_t>& bytes);

// One transfer of `name` entered into a log's bytes: a partial record at the
// end is cut off first, every record holding the name (cut to 12
// characters) has its count raised by one modulo 256, and a name found in
// none gets a new record with count 1.
void AddTransfer(std::vector<uint8_t>* bytes, std::string_view name);

// AddTransfer on the file at `path` (a path text) under a lock held from the
// read to the write, creating the file when missing. False with the errno in
// `*error` when it cannot be created, read or written.
bool RecordTransferAt(std::string_view path, std::string_view name, int* error);

}  // namespace kvr
