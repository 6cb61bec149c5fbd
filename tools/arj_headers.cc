// ARJ member headers; see arj_headers.h. Offsets of a basic header, from its
// first byte (the size of its fixed part):
//   0 fixed part size   1 version   2 version needed   3 host OS   4 flags
//   5 method   6 file type   7 reserved   8 time (4)   12 packed size (4)
//   16 original size (4)   20 CRC of the data (4)   24 name part offset (2)
//   26 access mode (2)   28 first chapter   29 last chapter
// then the name and the comment, each ended by a NUL. Before it: the
// signature 0x60 0xEA and the basic header size (2); after it: its CRC-32
// (4), then extended headers (size (2), bytes, CRC-32 (4)) until a size of 0.
#include "tools/arj_headers.h"

#include <zlib.h>

#include <algorithm>

#include "platform/bytes.h"
#include "platform/host_files.h"

namespace kvr {
namespace {

constexpr size_t kMaxBasicHeader = 2600;   // the largest header arj writes or reads
constexpr size_t kFixedPartMinimum = 30;
constexpr uint64_t kMainHeaderSearch = 1 << 20;   // a self-extracting stub comes before the main header
constexpr size_t kMaxMembers = 1000000;

bool IsSignature(std::span<const uint8_t> bytes, size_t at) {
  return at + 1 < bytes.size() && bytes[at] == 0x60 && bytes[at + 1] == 0xEA;
}

uint32_t Crc32(std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

// True when a basic header starts at `at` (its signature) and its size and
// CRC hold; `*header` is its bytes (empty: the end of the archive).
bool BasicHeaderAt(std::span<const uint8_t> bytes, size_t at, std::span<const uint8_t>* header) {
  if (!IsSignature(bytes, at)) return false;
  size_t size = GetU16(bytes, at + 2);
  if (size == 0) {
    *header = {};
    return at + 4 <= bytes.size();
  }
  if (size > kMaxBasicHeader || at + 4 + size + 4 > bytes.size()) return false;
  *header = bytes.subspan(at + 4, size);
  return Crc32(*header) == GetU32(bytes, at + 4 + size);
}

// Reads and decodes headers from the archive as they come, keeping only a
// window of bytes in memory.
struct Walker {
  const ArjReader& read;
  uint64_t size;

  // The `count` bytes at `offset`, or fewer at the end.
  std::vector<uint8_t> Bytes(uint64_t offset, size_t count) const {
    std::vector<uint8_t> out(static_cast<size_t>(std::min<uint64_t>(count, offset < size ? size - offset : 0)));
    out.resize(read(offset, out));
    return out;
  }

  // Skips the extended headers starting at `*offset`.
  bool SkipExtendedHeaders(uint64_t* offset) const {
    for (;;) {
      std::vector<uint8_t> field = Bytes(*offset, 2);
      if (field.size() < 2) return false;
      uint64_t extSize = GetU16(field, 0);
      *offset += 2;
      if (extSize == 0) return true;
      *offset += extSize + 4;
      if (*offset > size) return false;
    }
  }
};

bool Fail(std::string* problem, std::string text) {
  *problem = std::move(text);
  return false;
}

}  // namespace

bool ReadArjMembers(const ArjReader& read, uint64_t size, std::vector<ArjMember>* members, std::string* problem) {
  members->clear();
  Walker walker{read, size};
  // The main header: the first signature whose header checks out, as arj finds it.
  std::vector<uint8_t> start = walker.Bytes(0, static_cast<size_t>(kMainHeaderSearch + 4 + kMaxBasicHeader + 4));
  std::span<const uint8_t> header;
  uint64_t offset = 0;
  bool found = false;
  for (size_t at = 0; at < std::min<uint64_t>(start.size(), kMainHeaderSearch) && !found; ++at) {
    if (BasicHeaderAt(start, at, &header) && !header.empty()) {
      offset = at + 4 + header.size() + 4;
      found = true;
    }
  }
  if (!found) return Fail(problem, "no ARJ main header");
  if (!walker.SkipExtendedHeaders(&offset)) return Fail(problem, "the main header is cut");
  for (;;) {
    std::vector<uint8_t> bytes = walker.Bytes(offset, 4 + kMaxBasicHeader + 4);
    if (!BasicHeaderAt(bytes, 0, &header))
      return Fail(problem, "a damaged or cut header at byte " + std::to_string(offset));
    if (header.empty()) return true;
    size_t fixed = GetU8(header, 0);
    if (fixed < kFixedPartMinimum || fixed >= header.size())
      return Fail(problem, "a malformed header at byte " + std::to_string(offset));
    std::span<const uint8_t> rest = header.subspan(fixed);
    auto nul = std::find(rest.begin(), rest.end(), 0);
    if (nul == rest.end()) return Fail(problem, "a name without its end at byte " + std::to_string(offset));
    if (members->size() == kMaxMembers)
      return Fail(problem, "more than " + std::to_string(kMaxMembers) + " members");
    ArjMember member;
    member.name.assign(rest.begin(), nul);
    member.hostOs = GetU8(header, 3);
    member.flags = GetU8(header, 4);
    member.fileType = GetU8(header, 6);
    member.time = GetU32(header, 8);
    member.packedSize = GetU32(header, 12);
    member.originalSize = GetU32(header, 16);
    member.mode = GetU16(header, 26);
    offset += 4 + header.size() + 4;
    if (!walker.SkipExtendedHeaders(&offset)) return Fail(problem, member.name + ": its header is cut");
    offset += member.packedSize;
    if (offset > size) return Fail(problem, member.name + ": the archive is cut");
    members->push_back(std::move(member));
  }
}

std::optional<LocalDateTime> ArjMemberTime(const ArjMember& member) {
  if (member.hostOs == kArjHostUnix || member.hostOs == kArjHostNext) return LocalFromEpoch(member.time);
  // Bits from the top: year since 1980 (7), month, day, hour, minute, seconds / 2.
  LocalDateTime time;
  time.year = 1980 + static_cast<int>(member.time >> 25);
  time.month = static_cast<int>((member.time >> 21) & 0x0F);
  time.day = static_cast<int>((member.time >> 16) & 0x1F);
  time.hour = static_cast<int>((member.time >> 11) & 0x1F);
  time.minute = static_cast<int>((member.time >> 5) & 0x3F);
  time.second = static_cast<int>(member.time & 0x1F) * 2;
  if (time.month < 1 || time.month > 12 || time.day < 1 || time.hour > 23 || time.minute > 59 || time.second > 59)
    return std::nullopt;
  return time;
}

bool ReadArjMembers(std::span<const uint8_t> archive, std::vector<ArjMember>* members, std::string* problem) {
  ArjReader read = [&](uint64_t offset, std::span<uint8_t> out) -> size_t {
    if (offset >= archive.size()) return 0;
    size_t count = std::min<size_t>(out.size(), archive.size() - static_cast<size_t>(offset));
    std::copy_n(archive.begin() + static_cast<ptrdiff_t>(offset), count, out.begin());
    return count;
  };
  return ReadArjMembers(read, archive.size(), members, problem);
}

bool ReadArjMembersOfFile(const std::string& hostPath, std::vector<ArjMember>* members, std::string* problem) {
  ReadableFile file;
  int error = 0;
  if (!file.Open(hostPath, &error)) return Fail(problem, "cannot be read");
  ArjReader read = [&](uint64_t offset, std::span<uint8_t> out) { return file.ReadAt(offset, out); };
  return ReadArjMembers(read, file.size(), members, problem);
}

}  // namespace kvr
