// The download door's run record and its first half: start-up, the protocol
// menu, names typed by the caller, the scan of the tag file's names over every
// file area the caller may download from, the download list FILESDWN.LST and
// the listing TAGDUDE.HUH (both in the BBS directory), the totals and the
// confirmation. Sizes are bytes; areas are numbered by their FILES.RA record
// from 1. Text files are written with CR LF line ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/catalogs.h"
#include "board/protocol_table.h"
#include "door/config.h"

namespace kvr {

struct DoorSession;

// Everything one run of the download door keeps, from start-up to the results.
struct DownloadState {
  explicit DownloadState(DoorSession& doorSession) : session(doorSession) {}

  DoorSession& session;
  ConfigRecord config{};
  bool logoffAfterTransfer = false;   // the sysop's switch, off once the caller declines
  ProtocolEntry protocol;             // the selected one, command lines expanded
  std::string bbsDir;                 // $RA ending in a separator
  std::string tagDir;                 // TagFileDir ending in a separator
  Catalog areas;                      // FILES.RA

  // The selection.
  int64_t downloadLimit = 0;
  int64_t selectedTotal = 0;
  uint16_t selectedCount = 0;
  bool always = false;                // the caller answered A
  uint16_t areaNumber = 0;            // the area being scanned
  std::string downloadList;           // the lines of FILESDWN.LST so far
  std::vector<std::string> refusedNames;   // tag-file names already reported as refused

  // The results of the transfer.
  uint16_t sentCount = 0;
  int64_t sentTotal = 0;
  int64_t receivedTotal = 0;          // received files that were not duplicates
};

// The download door's whole run (parameter 1 "!" is a local run); returns at
// its planned end, every other end goes through EndProgram.
void DownloadMain(DownloadState& state, const std::vector<std::string>& parameters);

// Lets the caller type names into the tag file until an empty line. Only a
// plain file name is taken (see IsPlainFileName); any other is refused with
// a message and not stored.
void AddNamesManually(DownloadState& state);

// Offers every tagged name found in an area the caller may download from,
// while it fits in the download limit, and notes the chosen files.
void ScanTaggedFiles(DownloadState& state);

// Appends the entry of `name` from the file list at `listPath` to the
// listing: nothing when the list cannot be read or has no entry for it.
void CopyDescription(DownloadState& state, std::string_view listPath, std::string_view name);

// A name the caller may have a file looked up under: one name in the area's
// directory, wildcards allowed; no drive, no "\" or "/", no "..", no control
// bytes, not empty.
bool IsPlainFileName(std::string_view name);

// "About MM:SS minutes at <speed>bps" for sending `total` bytes at `speed`
// bits per second (19200 when 0), 2 seconds added.
std::string TimeEstimateText(int64_t total, uint32_t speed);

}  // namespace kvr
