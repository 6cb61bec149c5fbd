// The transfer protocols both transfer doors use: the table of KVRPROT.CFG
// (or the built-in ZModem entry), the protocol menu, the three command-line
// macros and the start of the protocol program. Its transfer log is read by
// board/transfer_log.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "board/protocol_table.h"
#include "board/transfer_log.h"

namespace kvr {

struct DoorSession;

// What the macros of a command line stand for.
struct MacroValues {
  std::string uploadDir;   // *U: the upload directory in effect
  std::string logPath;     // *L: $DSZLOG in the download door, BBS directory + DSZ.LOG in the upload door
  uint32_t baud = 0;       // *B: the caller's connection speed, 0 in local mode
};

// The macro values of a door: "*U" `uploadDir` (UploadDir as stored in the
// download door, the upload directory in effect in the upload door), "*L"
// $DSZLOG in the download door and $RA with a backslash + "DSZ.LOG" in the
// upload door, "*B" the caller's speed from EXITINFO.BBS, 0 when the
// session is local.
MacroValues DoorMacroValues(const DoorSession& session, TransferDirection direction, std::string_view uploadDir);

// The line with the first "*U", then the first "*L", then the first "*B"
// replaced (case-sensitive; later occurrences stay), cut to 255 characters.
std::string ExpandCommandMacros(std::string_view line, const MacroValues& values);

// The table from the program directory's KVRPROT.CFG, or the fallback table
// (COM port + 1, $RA, `uploadDir`) when it cannot be opened; a file shorter
// than 1650 bytes ends the program with a run-time error.
ProtocolTable LoadProtocolTable(DoorSession& session, std::string_view uploadDir);

// The menu's title for the direction.
std::string_view ProtocolMenuTitle(TransferDirection direction);

// An entry is listed when its name is longer than 3 characters.
bool ProtocolListed(const ProtocolEntry& entry);

// The keys the menu takes beside Enter: the activation keys of the listed
// entries, in entry order.
std::string ProtocolMenuKeys(const ProtocolTable& table);

// The index (0 to 9) a key selects: Enter selects entry 1; any other key the
// last entry, listed or not, whose activation key it is (upper-cased first);
// -1 when no entry has the key.
int ProtocolForKey(const ProtocolTable& table, uint8_t key);

// The menu: loads the table, lists it, waits for Enter or a listed key and
// returns the chosen entry with both command lines macro-expanded and cut to
// 60 characters.
ProtocolEntry SelectProtocol(DoorSession& session, TransferDirection direction, const MacroValues& values);

// A command line split at its first blank: the program before it, the
// parameters after it. Without a blank both are empty (nothing can be run).
struct ProtocolCommand {
  std::string program;
  std::string parameters;
  bool operator==(const ProtocolCommand&) const = default;
};
ProtocolCommand SplitProtocolCommand(std::string_view commandLine);

// Runs the selected protocol's command for the direction from `protocolDir`
// (ProtocolDir as stored): the old transfer log deleted first, the line
// released around the program and taken back afterwards (only when the door
// held it), the input the protocol left behind dropped. The program's result
// is not looked at: the log tells what was transferred.
void RunProtocol(DoorSession& session, TransferDirection direction, const ProtocolEntry& selected,
                 std::string_view protocolDir);

}  // namespace kvr
