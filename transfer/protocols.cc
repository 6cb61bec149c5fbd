// The transfer protocols; see protocols.h.
#include "transfer/protocols.h"

#include <vector>

#include "board/exit_info.h"
#include "board/file_names.h"
#include "door/command_runners.h"
#include "door/console.h"
#include "door/run_program.h"
#include "door/serial.h"
#include "door/session.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/line.h"
#include "platform/names.h"
#include "platform/text.h"

namespace kvr {
namespace {

// A protocol may need all the memory there is: the memory need -1.
constexpr uint16_t kAnyMemory = 0xFFFF;

// Keeps the first `length` bytes; shorter text comes back unchanged. The argument is a copy, so
// the caller's string stays as it was.
std::string Cut(std::string text, size_t length) {
  if (text.size() > length) text.resize(length);
  return text;
}

// Replaces the first occurrence of `macro`; the line may grow to 255.
void ExpandMacro(std::string* line, std::string_view macro, std::string_view value) {
  *line = Cut(ReplaceFirst(*line, macro, value), kMaxText);
}

// A directory text with a separator at its end, unless it is empty (then a
// bare program name is searched as written) or already ends in one.
std::string DirectoryPrefix(std::string_view dir) {
  if (dir.empty() || dir.back() == '\\' || dir.back() == '/') return std::string(dir);
  return std::string(dir) + "\\";
}

}  // namespace

MacroValues DoorMacroValues(const DoorSession& session, TransferDirection direction, std::string_view uploadDir) {
  MacroValues values;
  values.uploadDir = std::string(uploadDir);
  // In the download door an unset transfer log gives an empty text, so "*L" then simply vanishes
  // from the command line.
  if (direction == TransferDirection::kDownload) {
    values.logPath = session.env.transferLog.value_or("");
  } else {
    values.logPath = AddBackslash(session.env.bbsDir) + "DSZ.LOG";
  }
  // A local session never looks at the caller's record here. The field is 16 bits wide, so "*B" is
  // at most 65535.
  values.baud = session.local ? 0 : GetU16(session.exitInfo, exit_info::kBaudRate);
  return values;
}

std::string ExpandCommandMacros(std::string_view line, const MacroValues& values) {
  // The cut applies before the first macro too. With "ab *U *B" and a 250-character directory, the
  // first step yields 256 characters and keeps 255, ending in " *"; the "*B" step then finds
  // nothing to replace.
  std::string expanded = Cut(std::string(line), kMaxText);
  ExpandMacro(&expanded, "*U", values.uploadDir);
  ExpandMacro(&expanded, "*L", values.logPath);
  ExpandMacro(&expanded, "*B", IntToStr(values.baud));
  return expanded;
}

ProtocolTable LoadProtocolTable(DoorSession& session, std::string_view uploadDir) {
  // The two texts are joined as they are, so session.programDir must already end in a separator.
  std::string path = session.programDir + std::string(kProtocolFileName);
  ProtocolTable table;
  int error = 0;
  size_t bytesRead = 0;
  switch (ReadProtocolTable(path, &table, &error, &bytesRead)) {
    case ProtocolFileStatus::kLoaded:
      return table;
    case ProtocolFileStatus::kNotOpened:
      return FallbackProtocolTable(session.port, session.env.bbsDir, uploadDir);
    // A file that opened but is too short does not get the fallback table: control leaves the
    // switch for the run-time error below, which must not return because no table follows it.
    case ProtocolFileStatus::kShort:
      break;
  }
  RunTimeError(session, "disk read error: " + path + " holds " + IntToStr(static_cast<int64_t>(bytesRead)) +
                            " of " + IntToStr(static_cast<int64_t>(kProtocolTableSize)) + " bytes");
}

std::string_view ProtocolMenuTitle(TransferDirection direction) {
  return direction == TransferDirection::kDownload ? "How to download, choose your protocol..."
                                                   : "How to upload, choose your protocol...";
}

// Hiding an entry only keeps it off the menu; ProtocolForKey may still pick it when a listed entry
// has the same key.
bool ProtocolListed(const ProtocolEntry& entry) { return entry.name.size() > 3; }

std::string ProtocolMenuKeys(const ProtocolTable& table) {
  std::string keys;
  // An entry with an empty activation key adds nothing, so a first entry without one is reached
  // through Enter alone. Repeated keys are harmless, as the menu only asks whether a key occurs.
  for (const ProtocolEntry& entry : table)
    if (ProtocolListed(entry)) keys += entry.activationChar;
  return keys;
}

int ProtocolForKey(const ProtocolTable& table, uint8_t key) {
  if (key == kKeyEnter) return 0;
  // Only the pressed key is raised. The table's keys are compared as stored, so a letter there
  // must be upper case to match.
  if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
  int chosen = -1;
  // The loop runs to the end, so a later entry overrides an earlier one: with X at indexes 1 and 6
  // the result is 6. The length test keeps an empty key from matching a zero byte.
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].activationChar.size() == 1 && static_cast<uint8_t>(table[i].activationChar[0]) == key)
      chosen = static_cast<int>(i);
  return chosen;
}

ProtocolEntry SelectProtocol(DoorSession& session, TransferDirection direction, const MacroValues& values) {
  ProtocolTable table = LoadProtocolTable(session, values.uploadDir);
  DoorClearScreen(session);
  DoorWriteLn(session, ProtocolMenuTitle(direction));
  DoorNewLine(session);
  for (const ProtocolEntry& entry : table)
    if (ProtocolListed(entry)) DoorWriteLn(session, "<" + entry.activationChar + "> " + entry.name);
  DoorNewLine(session);
  DoorWrite(session, "Protocol: ");

  std::string keys = ProtocolMenuKeys(table);
  int chosen = -1;
  while (chosen < 0) {
    uint8_t key = DoorReadKey(session);
    if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
    // Tested after raising, so "h" passes for a listed "H". A refused key leaves session.lastKey
    // untouched.
    if (key != kKeyEnter && keys.find(static_cast<char>(key)) == std::string::npos) continue;
    session.lastKey = key;
    chosen = ProtocolForKey(table, key);
  }

  ProtocolEntry selected = table[static_cast<size_t>(chosen)];
  // Both commands are expanded here, since RunProtocol replaces no macros and takes the entry as
  // ready to run.
  selected.uploadCommand = Cut(ExpandCommandMacros(selected.uploadCommand, values), kExpandedCommandLength);
  selected.downloadCommand = Cut(ExpandCommandMacros(selected.downloadCommand, values), kExpandedCommandLength);
  DoorWriteLn(session, selected.name);
  DoorDelay(session, 500);
  return selected;
}

ProtocolCommand SplitProtocolCommand(std::string_view commandLine) {
  // Only one blank is consumed: "GSZ  two blanks" gives "GSZ" and " two blanks". A leading blank
  // gives an empty program, which RunProtocol does not start.
  size_t blank = commandLine.find(' ');
  if (blank == std::string_view::npos) return {};
  return {std::string(commandLine.substr(0, blank)), std::string(commandLine.substr(blank + 1))};
}

void RunProtocol(DoorSession& session, TransferDirection direction, const ProtocolEntry& selected,
                 std::string_view protocolDir) {
  std::string log = session.env.transferLog.value_or("");
  // An old log left in place could pass for the result of this run. Anything but a plain file is
  // left alone.
  if (!log.empty() && IsPlainFile(std::string_view(log))) {
    if (direction == TransferDirection::kDownload) {
      int error = 0;
      // The error is not looked at: a log that cannot be removed does not stop the transfer.
      RemoveFile(log, &error);
    } else {
      RunUploadCommand(session, "DEL " + log);
    }
  }

  // A local run never held a line: none is opened behind the sysop's back.
  bool lineHeld = session.portOpen;
  // lineHeld has to be noted before this close, because it decides below whether the line is
  // opened again.
  SerialClose(session);
  bool download = direction == TransferDirection::kDownload;
  ProtocolCommand command = SplitProtocolCommand(download ? selected.downloadCommand : selected.uploadCommand);
  // Without a program part there is nothing to start (an empty name would
  // start the command interpreter instead).
  if (!command.program.empty())
    RunProgram(session, DirectoryPrefix(protocolDir) + command.program, command.parameters,
               download ? kDownloadSwapOptions : kUploadSwapOptions, kAnyMemory, true);
  // The two directions differ in order: a download takes the line back before the pause, an upload
  // after it.
  if (download) {
    if (lineHeld) SerialOpen(session);
    DoorDelay(session, 1000);
  } else {
    DoorDelay(session, 1000);
    if (lineHeld) SerialOpen(session);
  }
  // Left unread, such bytes would reach the door as if the caller had typed them. Without an open
  // port there is nothing to drop.
  if (session.portOpen) LineDropInput(&session.line);
}

}  // namespace kvr
