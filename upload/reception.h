// The upload door kvr_up: start-up with the transfer log ($DSZLOG) created
// empty, door mode (private question, protocol menu, free space, the
// protocol's receive run) or local mode ("!" and a mask over the current
// directory), one pass over the transfer log, and the ending with the
// caller's counters. Sizes are bytes; the caller's counters kilobytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/config.h"
#include "transfer/archives.h"
#include "transfer/protocols.h"

namespace kvr {

struct DoorSession;

// Everything one run of the upload door keeps.
struct UploadRun {
  explicit UploadRun(DoorSession& doorSession) : session(doorSession) {}

  DoorSession& session;
  ConfigRecord config{};
  ArchiveSettings archive;
  std::string uploadDir;     // the upload directory in effect, ending in a backslash
  std::vector<std::string> localNotes;   // what a local run left out, shown with the results
  int64_t uploadTotal = 0;   // received files that were not duplicates
  uint32_t sentCount = 0;    // files the caller received in the same transfer
  int64_t sentTotal = 0;
};

// The local run's log line for a file of the current directory.
std::string LocalLogLine(std::string_view uploadDir, std::string_view name);

// The whole run of the upload door with its command-line parameters.
void RunUploadDoor(UploadRun& run, const std::vector<std::string>& parameters);

}  // namespace kvr
