// The caller's EXITINFO.BBS record (2363 bytes) as the doors use it: kept as
// its byte image and changed in place at these offsets; every other byte is
// carried through untouched. Integers little-endian; text[N] is a ShortString.
// The file is read and written here; what a failure means to a door is the
// door's to decide.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

constexpr size_t kExitInfoSize = 2363;
using ExitInfoImage = std::array<uint8_t, kExitInfoSize>;

namespace exit_info {
constexpr size_t kBaudRate = 0;            // u16, bits per second
constexpr size_t kUserName = 241;          // text[35]
constexpr size_t kNameLength = 35;
constexpr size_t kHandle = 507;            // text[35]
constexpr size_t kHandleLength = 35;
constexpr size_t kLastDate = 666;          // text[8], MM-DD-YY
constexpr size_t kLastDateLength = 8;
constexpr size_t kSecurity = 691;          // u16
constexpr size_t kUploads = 701;           // i32
constexpr size_t kDownloads = 705;         // i32
constexpr size_t kUploadsK = 709;          // i32
constexpr size_t kDownloadsK = 713;        // i32
constexpr size_t kTodayK = 717;            // i32, kilobytes downloaded today
constexpr size_t kScreenLength = 723;      // u16
constexpr size_t kMessageArea = 1194;      // u16
constexpr size_t kFileArea = 1196;         // u16
constexpr size_t kFileGroup = 1199;        // u16
constexpr size_t kMessageGroup = 1207;     // u16
constexpr size_t kDownloadLimit = 1305;    // u16, kilobytes
}  // namespace exit_info

// EXITINFO.BBS in the BBS directory `bbsDir`.
std::string ExitInfoPath(std::string_view bbsDir);

// What reading the record found.
enum class ExitInfoRead {
  kWhole,        // the record: a longer file's first kExitInfoSize bytes
  kUnreadable,   // the file could not be opened or read
  kShort,        // the file holds fewer bytes than the record
};

// Reads the record at `path` into `*image`, which only kWhole changes; the
// errno of kUnreadable goes to `*error`, the byte count of kShort to `*size`.
ExitInfoRead ReadExitInfoFile(std::string_view path, ExitInfoImage* image, size_t* size, int* error);

// Writes the record to `path`: a new file beside the old one, renamed over
// it. False, with the errno in `*error`, when it cannot be written.
bool WriteExitInfoFile(std::string_view path, const ExitInfoImage& image, int* error);

}  // namespace kvr
