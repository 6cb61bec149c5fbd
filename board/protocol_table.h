// KVRPROT.CFG: the table of ten transfer protocols, 165-byte ProtocolEntry
// records back to back (1650 bytes, no header), read by both transfer doors
// and written by the setup's protocol editor. Texts are ShortStrings of code
// page 437 bytes; an entry never filled is all zero bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace kvr {

constexpr size_t kProtocolEntrySize = 165;
constexpr size_t kProtocolCount = 10;
constexpr size_t kProtocolTableSize = kProtocolEntrySize * kProtocolCount;

constexpr size_t kActivationCharLength = 1;
constexpr size_t kProtocolNameLength = 40;
constexpr size_t kProtocolCommandLength = 60;
// The longest command line run once its macros are expanded: the 255
// characters the expansion may reach. The expanded line is not cut back to
// the 60 characters a record stores, since host paths (a node's BBS
// directory, the upload directory) are longer than DOS ones, and a cut path
// leaves the protocol without its file list.
constexpr size_t kExpandedCommandLength = 255;

// Field offsets within one record.
namespace protocol_entry {
constexpr size_t kActivationChar = 0;     // ShortString[1]: 2 bytes
constexpr size_t kName = 2;               // ShortString[40]: 41 bytes
constexpr size_t kDownloadCommand = 43;   // ShortString[60]: 61 bytes
constexpr size_t kUploadCommand = 104;    // ShortString[60]: 61 bytes
}  // namespace protocol_entry

// One protocol: the key that picks it, its menu name and its two command lines.
struct ProtocolEntry {
  std::string activationChar;   // at most 1 character; empty: no key
  std::string name;             // at most 40
  std::string downloadCommand;  // at most 60
  std::string uploadCommand;    // at most 60
  bool operator==(const ProtocolEntry&) const = default;
};

// Entries 1 to 10 are indexes 0 to 9.
using ProtocolTable = std::array<ProtocolEntry, kProtocolCount>;
using ProtocolTableImage = std::array<uint8_t, kProtocolTableSize>;

// Decodes the record at the start of `image` (length bytes clamped to the
// field; a short image reads as zero bytes beyond its end).
ProtocolEntry DecodeProtocolEntry(Bytes image);

// Writes the record into the first 165 bytes of `image`, texts cut to their
// fields, unused character bytes zero.
void EncodeProtocolEntry(const ProtocolEntry& entry, MutableBytes image);

ProtocolTable DecodeProtocolTable(Bytes image);
ProtocolTableImage EncodeProtocolTable(const ProtocolTable& table);

// The table the doors use when KVRPROT.CFG does not exist: entry 1 "ZModem"
// without a key, sending the download list FILESDWN.LST of the BBS
// directory and receiving into `uploadDir` through DSZ.COM on COM(port + 1);
// `raValue` is $RA, given a backslash unless it ends in one. Command lines
// are cut to 60 characters; entries 2 to 10 are empty.
ProtocolTable FallbackProtocolTable(int port, std::string_view raValue, std::string_view uploadDir);

enum class ProtocolFileStatus {
  kLoaded,      // 1650 bytes read (anything after them is ignored)
  kNotOpened,   // the file could not be opened or read; `*error` holds the errno
  kShort,       // it holds fewer than 1650 bytes; `*bytesRead` says how many
};

// Reads the table from the file; `*table` is all empty unless it loaded.
ProtocolFileStatus ReadProtocolTable(std::string_view path, ProtocolTable* table, int* error,
                                     size_t* bytesRead);

// Replaces the file with the 1650 bytes of the table, never leaving a cut
// file: on failure the old file stays as it was (errno in `*error`).
bool SaveProtocolTable(std::string_view path, const ProtocolTable& table, int* error);

}  // namespace kvr
