// KVRPROT.CFG records and file; see protocol_table.h.
#include "board/protocol_table.h"

#include <algorithm>
#include <vector>

#include "platform/files.h"

namespace kvr {
namespace {

// The limit counts bytes, and a shorter text is returned unchanged.
std::string Cut(std::string text, size_t length) {
  if (text.size() > length) text.resize(length);
  return text;
}

}  // namespace

// The image may be shorter than a full entry: DecodeProtocolTable passes on whatever is left at
// the end of its bytes.
ProtocolEntry DecodeProtocolEntry(Bytes image) {
  ProtocolEntry entry;
  entry.activationChar = GetShortString(image, protocol_entry::kActivationChar, kActivationCharLength);
  entry.name = GetShortString(image, protocol_entry::kName, kProtocolNameLength);
  entry.downloadCommand = GetShortString(image, protocol_entry::kDownloadCommand, kProtocolCommandLength);
  entry.uploadCommand = GetShortString(image, protocol_entry::kUploadCommand, kProtocolCommandLength);
  return entry;
}

// The offsets and lengths must match those in DecodeProtocolEntry, or saved tables would not read
// back the same.
void EncodeProtocolEntry(const ProtocolEntry& entry, MutableBytes image) {
  PutShortString(image, protocol_entry::kActivationChar, kActivationCharLength, entry.activationChar);
  PutShortString(image, protocol_entry::kName, kProtocolNameLength, entry.name);
  PutShortString(image, protocol_entry::kDownloadCommand, kProtocolCommandLength, entry.downloadCommand);
  PutShortString(image, protocol_entry::kUploadCommand, kProtocolCommandLength, entry.uploadCommand);
}

ProtocolTable DecodeProtocolTable(Bytes image) {
  ProtocolTable table;
  for (size_t i = 0; i < kProtocolCount; ++i) {
    size_t start = i * kProtocolEntrySize;
    // Entries past the end of the image keep their defaults. An image of two and a half entries
    // fills entries 0 and 1, and entry 2 from the half that is there.
    if (start >= image.size()) break;
    table[i] = DecodeProtocolEntry(image.subspan(start, std::min(kProtocolEntrySize, image.size() - start)));
  }
  return table;
}

ProtocolTableImage EncodeProtocolTable(const ProtocolTable& table) {
  // Starting from zeros gives bytes that no field writes a fixed value in the saved file.
  ProtocolTableImage image{};
  for (size_t i = 0; i < kProtocolCount; ++i)
    EncodeProtocolEntry(table[i], MutableBytes(image).subspan(i * kProtocolEntrySize, kProtocolEntrySize));
  return image;
}

ProtocolTable FallbackProtocolTable(int port, std::string_view raValue, std::string_view uploadDir) {
  std::string bbsDir(raValue);
  // "C:\RA" and "C:\RA\" both lead to "C:\RA\FILESDWN.LST". An empty value gives "\", the root of
  // the current drive.
  if (bbsDir.empty() || bbsDir.back() != '\\') bbsDir += '\\';
  // The port counts from 0 here and from 1 in the command, so port 0 becomes "DSZ.COM port 1".
  std::string portText = "DSZ.COM port " + std::to_string(port + 1);
  ProtocolTable table;
  table[0].name = "ZModem";
  // The commands are complete, with port and paths filled in, so the limit for expanded commands
  // applies and longer text loses its end.
  table[0].downloadCommand = Cut(portText + " sz @" + bbsDir + "FILESDWN.LST", kExpandedCommandLength);
  table[0].uploadCommand = Cut(portText + " rz " + std::string(uploadDir), kExpandedCommandLength);
  return table;
}

// The table is reset before reading, so after kNotOpened or kShort it holds defaults and nothing
// of its old content. Both pointers, error and bytesRead, may be null.
ProtocolFileStatus ReadProtocolTable(std::string_view path, ProtocolTable* table, int* error,
                                     size_t* bytesRead) {
  *table = ProtocolTable{};
  std::vector<uint8_t> bytes;
  int failure = 0;
  if (!ReadFileBytes(path, &bytes, &failure, kProtocolTableSize)) {
    if (error != nullptr) *error = failure;
    return ProtocolFileStatus::kNotOpened;
  }
  if (bytesRead != nullptr) *bytesRead = bytes.size();
  // A short file is not decoded in part; bytesRead, set just before, tells how much there was.
  if (bytes.size() < kProtocolTableSize) return ProtocolFileStatus::kShort;
  *table = DecodeProtocolTable(bytes);
  return ProtocolFileStatus::kLoaded;
}

// The whole image is built in memory first, and ReplaceFile then gets it in one piece.
bool SaveProtocolTable(std::string_view path, const ProtocolTable& table, int* error) {
  ProtocolTableImage image = EncodeProtocolTable(table);
  return ReplaceFile(path, image, error);
}

}  // namespace kvr
