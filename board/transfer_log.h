// The transfer log of a protocol (the file named by $DSZLOG, one line per
// file) as both transfer doors read it: what each line says by each door's
// rules, and the file it names. Characters of a log line count from 1 in
// comments, from 0 in code; texts are code page 437.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

// The way files go: to the caller in the download door, from the caller in
// the upload door. It also picks the door's rules wherever the two differ.
enum class TransferDirection { kDownload, kUpload };

// A transfer log holds one short line per file; a file longer than this is
// not a log of ours, and only this much of it is read.
constexpr size_t kTransferLogLimit = 16 * 1024 * 1024;

// Reads at most kTransferLogLimit bytes of the log at `path`. False with the
// errno in `*error` when it cannot be read.
bool ReadTransferLog(std::string_view path, std::string* text, int* error);

enum class LogLineKind { kOther, kSent, kReceived };

// True when a log line can name the path: a line's path ends at its first
// blank (and a received line's also at a byte 0 or 255), so a path holding
// one of them cannot be read back from a line.
bool LoggablePath(std::string_view path);

// What a log line says by its letters and where its path stands, before any
// file is looked at. `uploadDir` is the upload directory in effect; the
// carrier matters only to the upload door's sent lines.
struct LogLineText {
  LogLineKind kind = LogLineKind::kOther;
  std::string path;   // a sent line's path as written; a received line's upper-cased, "/" turned to "\"
  bool operator==(const LogLineText&) const = default;
};
LogLineText ClassifyTransferLogLine(std::string_view line, TransferDirection direction, std::string_view uploadDir,
                                    bool carrierPresent);

// A log line whose file was found.
struct LoggedFile {
  LogLineKind kind = LogLineKind::kOther;
  std::string path;    // the path text of the line
  std::string name;    // sent: the name the directory reports; received: the text after the last "\"
  int64_t size = 0;    // sent: the file's size on disk
};

// ClassifyTransferLogLine, then the file: a sent line whose path names no
// plain file, or names the listing TAGDUDE.HUH, and a received line whose path
// names no plain file, count as other lines. A path with wildcards names no
// file.
LoggedFile ParseTransferLogLine(std::string_view line, TransferDirection direction, std::string_view uploadDir,
                                bool carrierPresent);

}  // namespace kvr
