// The member headers of an ARJ archive, read here rather than from `arj v`
// (whose listing prints each member's comment between its name and its
// attributes, so a caller's comment could forge entries). The layout is
// ARJ's: a main header found by its signature 0x60 0xEA and header CRC-32,
// then one local header per member, each followed by its extended headers
// and its packed data; a header size of 0 ends the archive. Sizes in bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace kvr {

// ARJ's file types of a local header.
enum : uint8_t {
  kArjBinary = 0,
  kArjText = 1,
  kArjComment = 2,
  kArjDirectory = 3,
  kArjVolumeLabel = 4,
  kArjChapterLabel = 5,
  kArjUnixSpecial = 6,   // a symbolic or hard link, a device or a FIFO
};

// ARJ's hosts that store a member's time as seconds since 1970 (UTC); every
// other host stores a DOS date and time.
enum : uint8_t {
  kArjHostUnix = 2,
  kArjHostNext = 8,
};

// ARJ's header flags that matter here: a member split over volumes.
enum : uint8_t {
  kArjVolumeFlag = 0x04,    // continued in the next volume
  kArjExtFileFlag = 0x08,   // continued from the previous volume
};

struct ArjMember {
  std::string name;         // as stored: code page 437 bytes, "/" or "\" between parts
  uint8_t fileType = 0;
  uint8_t flags = 0;
  uint8_t hostOs = 0;
  uint32_t originalSize = 0;
  uint32_t packedSize = 0;
  uint32_t time = 0;        // the stored modification time, as its host writes it
  uint16_t mode = 0;        // the stored access mode (UNIX permission bits, or DOS attributes)
};

// A member's modification time as a local date and time: seconds since 1970
// from a UNIX or NeXT host, a DOS date and time (2-second steps) from any
// other; nullopt for a DOS date and time that no calendar has.
std::optional<LocalDateTime> ArjMemberTime(const ArjMember& member);

// Reads `count` bytes at `offset` of the archive into `out`; the bytes read
// (fewer at the end of the file).
using ArjReader = std::function<size_t(uint64_t offset, std::span<uint8_t> out)>;

// The members of the archive of `size` bytes, in order. False with a reason
// when no main header is found or a header is damaged or cut (nothing after
// the first bad header is trusted).
bool ReadArjMembers(const ArjReader& read, uint64_t size, std::vector<ArjMember>* members, std::string* problem);

// The same over bytes in memory (tests, fuzzing).
bool ReadArjMembers(std::span<const uint8_t> archive, std::vector<ArjMember>* members, std::string* problem);

// The same over a file at a host path.
bool ReadArjMembersOfFile(const std::string& hostPath, std::vector<ArjMember>* members, std::string* problem);

}  // namespace kvr
