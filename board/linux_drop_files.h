// The drop files that today's Linux BBSes write for a door, DOOR32.SYS and
// DOOR.SYS, read into the caller's fields the doors need, and the doors' own
// drop files made from them: DORINFO1.DEF and EXITINFO.BBS (the board's
// template record with the caller's fields put in). DOOR.SYS also takes the
// counters a door changed back into its lines. Pure: bytes in, bytes out,
// errors returned as one message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace kvr {

// How the caller reaches the door, as the drop file says.
enum class DropLine {
  kLocal,    // DOOR32 comm type 0, DOOR.SYS COM0:
  kSerial,   // DOOR32 comm type 1, DOOR.SYS COM1: to COM4:
  kSocket,   // DOOR32 comm type 2: the descriptor `socket`
};

// The counters a BBS keeps of its caller and may read back from DOOR.SYS.
struct CallerCounters {
  int32_t uploads = 0;
  int32_t downloads = 0;
  int32_t uploadsK = 0;
  int32_t downloadsK = 0;
  int32_t todayK = 0;       // kilobytes downloaded today
  int32_t filesToday = 0;   // files downloaded today
  bool operator==(const CallerCounters&) const = default;
};

// The caller and the call from either drop file; unknown fields keep these
// values.
struct DropCaller {
  DropLine line = DropLine::kLocal;
  int socket = -1;
  uint32_t baud = 0;
  int node = 0;                 // 1 and above
  uint32_t userRecord = 0;      // counted from 1; 0 unknown
  std::string softwareName;     // DOOR32 line 4
  std::string name;             // at most 35 characters
  std::string handle;           // at most 35 characters; the name when the file gives none
  uint16_t security = 0;
  uint16_t screenLength = 24;
  std::string lastDate;         // MM-DD-YY; empty unknown
  std::optional<uint16_t> downloadLimitK;    // unknown: the template's
  uint16_t minutesLeft = 0;
  std::optional<CallerCounters> counters;     // DOOR32.SYS has none: the template's
};

constexpr int kMaxNode = 999;

// DOOR32.SYS: all 11 lines are needed. False with a message naming the line.
bool ParseDoor32Sys(Bytes bytes, DropCaller* caller, std::string* error);

// DOOR.SYS: the 31 lines of the old form are needed, the lines of the new
// form are read when present. False with a message naming the line.
bool ParseDoorSys(Bytes bytes, DropCaller* caller, std::string* error);

// DORINFO1.DEF for the caller: port line COM0 for a local call, else COM1
// (the launcher puts the line on COM1), lines ended by CR LF.
std::string DorInfoText(const DropCaller& caller);

// The board's EXITINFO.BBS template with the caller's fields put in; every
// other byte of the template (a longer record's tail too) kept. False with
// a message when the template is shorter than the record.
bool ExitInfoFromTemplate(Bytes templateBytes, const DropCaller& caller, std::vector<uint8_t>* record,
                          std::string* error);

// The caller's counters after a door: `before` raised by what the door
// added to the record between `recordBefore` and `recordAfter` (files
// downloaded today by the downloads added).
CallerCounters CountersAfterDoor(const CallerCounters& before, Bytes recordBefore, Bytes recordAfter);

// The DOOR.SYS bytes with the counter lines (28, 29, 30, 47, 48, 49) set to
// `counters`; lines the file does not have stay missing, every other line
// and the line ends stay as they were.
std::string DoorSysWithCounters(Bytes doorSys, const CallerCounters& counters);

}  // namespace kvr
