// The caller's EXITINFO.BBS record (2363 bytes) as the doors use it: kept as
// its byte image and changed in place at these offsets; every other byte is
// carried through untouched. Integers little-endian; text[N] is a ShortString.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

}  // namespace kvr
