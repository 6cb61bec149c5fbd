// Byte helpers of the ARJ tests: the CRC-32 of ARJ's headers, and the
// member headers of an archive made by the real arj found and changed in
// place (their CRC set again), so that a test can give a member what a
// hostile archive holds (a name, a mode, a host, a time).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kvr::archive_test {

inline uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

inline uint32_t U16At(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
}
inline uint32_t U32At(const std::string& bytes, size_t at) { return U16At(bytes, at) | U16At(bytes, at + 2) << 16; }

// The basic headers of an ARJ archive's members as (offset, size): each
// after its signature and size field, before its CRC-32.
inline std::vector<std::pair<size_t, size_t>> ArjMemberHeaders(const std::string& bytes) {
  std::vector<std::pair<size_t, size_t>> headers;
  bool mainHeader = true;
  for (size_t at = 0; at + 4 <= bytes.size();) {
    size_t size = U16At(bytes, at + 2);
    if (size == 0) break;
    size_t header = at + 4;
    at = header + size + 4;
    while (size_t ext = U16At(bytes, at)) at += 2 + ext + 4;
    at += 2;
    if (!mainHeader) {
      headers.emplace_back(header, size);
      at += U32At(bytes, header + 12);
    }
    mainHeader = false;
  }
  return headers;
}

// Changes the basic header of member `index` in place and sets its CRC-32 again.
inline void PatchArjHeader(std::string* bytes, size_t index, const std::function<void(char* header)>& change) {
  auto [header, size] = ArjMemberHeaders(*bytes).at(index);
  change(bytes->data() + header);
  uint32_t crc = Crc32(std::string_view(*bytes).substr(header, size));
  for (int i = 0; i < 4; ++i) (*bytes)[header + size + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
}

// A basic header's name, which starts right after its fixed part.
inline char* ArjName(char* header) { return header + static_cast<uint8_t>(header[0]); }

// The place in the archive of the member stored as `name`.
inline size_t ArjMemberIndex(std::string bytes, const std::string& name) {
  std::vector<std::pair<size_t, size_t>> headers = ArjMemberHeaders(bytes);
  for (size_t i = 0; i < headers.size(); ++i)
    if (std::string(ArjName(bytes.data() + headers[i].first)) == name) return i;
  ADD_FAILURE() << name << " is not in the archive";
  return 0;
}

// The access mode of a basic header (UNIX bits in its low 12).
inline void SetArjMode(char* header, uint32_t bits) {
  uint32_t mode = (static_cast<uint8_t>(header[26]) | static_cast<uint8_t>(header[27]) << 8) & ~07777u;
  mode |= bits;
  header[26] = static_cast<char>(mode & 0xFF);
  header[27] = static_cast<char>(mode >> 8);
}

}  // namespace kvr::archive_test
