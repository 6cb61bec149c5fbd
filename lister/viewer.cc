// The viewer and today's transfers; see viewer.h.
#include "lister/viewer.h"

#include "door/board_files.h"

#include <cctype>
#include <cstdint>
#include <vector>

#include "board/catalogs.h"
#include "board/daily_log.h"
#include "door/config.h"
#include "door/console.h"
#include "door/run_program.h"
#include "door/serial.h"
#include "door/session.h"
#include "lister/lister_state.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/text.h"

namespace kvr {
namespace {

constexpr size_t kShortestViewer = 3;
constexpr int kEntryWidth = 19;
constexpr int kLineColumns = 60;
constexpr size_t kUploadNameWidth = 18;

// Shows one log's entries, four to a line; false when the log cannot be read.
bool ShowDailyLog(ListerState& state, DailyLog log) {
  DoorSession& session = state.session;
  std::vector<uint8_t> bytes;
  if (!ReadBoardFile(session, session.programDir + std::string(DailyLogName(log)), SIZE_MAX, &bytes)) return false;
  int column = 1;
  for (const DailyEntry& entry : DecodeDailyLog(bytes)) {
    if (log == DailyLog::kDownloads) {
      DoorWrite(session, PadRight(UpperCase(entry.name), kDailyNameLength) + " (" + IntToStr(entry.count) + "x) ");
    } else {
      DoorWrite(session, PadRight(UpperCase(entry.name), kUploadNameWidth));
    }
    column += kEntryWidth;
    if (column > kLineColumns) {
      column = 1;
      DoorNewLine(session);
    }
  }
  DoorNewLine(session);
  return true;
}

// RunProgram splits its parameter text at blanks and reads < and > as
// redirections, so a file whose path holds one reaches the viewer through a
// link with a plain name in the node's work directory (its extension kept,
// for viewers that go by it).
bool HandsOverWhole(const std::string& hostPath) { return hostPath.find_first_of(" \t<>") == std::string::npos; }

// Makes that link to `hostPath`; empty when it cannot be made.
std::string PlainNameLink(const std::string& hostPath) {
  std::string extension;
  if (size_t dot = hostPath.rfind('.'); dot != std::string::npos && hostPath.size() - dot - 1 <= 3) {
    extension = hostPath.substr(dot);
    for (size_t i = 1; i < extension.size(); ++i)
      if (std::isalnum(static_cast<unsigned char>(extension[i])) == 0) extension.clear();
  }
  std::string link = WorkDir() + "/" + std::string(kViewerLinkStem) + extension;
  int error = 0;
  if (!ReplaceWithSymbolicLink(link, hostPath, &error)) return {};
  return link;
}

}  // namespace

void ViewFile(ListerState& state, std::string_view path) {
  DoorSession& session = state.session;
  std::string command = ConfigText(state.config, config::kViewerCommand);
  if (command.size() <= kShortestViewer) return;
  DoorClearScreen(session);
  DoorWriteLn(session, "Loading viewer");
  size_t blank = command.find(' ');
  std::string program = blank == std::string::npos ? std::string() : command.substr(0, blank);
  std::string arguments = blank == std::string::npos ? command : command.substr(blank + 1);
  // The viewer is a program of this system: it gets the file's host path.
  std::string link;
  if (size_t at = arguments.find('@'); at != std::string::npos) {
    std::string hostPath = HostPath(path);
    if (!HandsOverWhole(hostPath)) {
      link = PlainNameLink(hostPath);
      if (link.empty()) {
        DoorWriteLn(session, "This file's name cannot be handed to the viewer");
        return;
      }
    }
    arguments.replace(at, 1, link.empty() ? hostPath : link);
  }
  bool portWasOpen = session.portOpen;
  SerialClose(session);
  RunProgram(session, program, arguments, kChildSwap, kChildMemory, kChildNewEnvironment);
  if (portWasOpen) SerialOpen(session);
  int error = 0;
  if (!link.empty()) RemoveHostPath(link, &error);
}

void TodaysTransfers(ListerState& state) {
  DoorSession& session = state.session;
  DoorClearScreen(session);
  DoorWriteLn(session, "Todays up & downloads...");
  DoorNewLine(session);
  DoorWriteLn(session, "Downloadz..");
  DoorNewLine(session);
  if (!ShowDailyLog(state, DailyLog::kDownloads)) DoorWriteLn(session, "No downloads today");
  DoorNewLine(session);
  DoorWriteLn(session, "Todayz uploadz...");
  DoorNewLine(session);
  if (!ShowDailyLog(state, DailyLog::kUploads)) DoorWriteLn(session, "No uploads today");
  DoorFlashPrompt(session, "Smashz ENTER for bbs..", "\r");
}

}  // namespace kvr
