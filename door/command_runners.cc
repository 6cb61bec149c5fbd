// The command runners of the transfer doors; see command_runners.h.
#include "door/command_runners.h"

#include <span>

#include "board/exit_info.h"
#include "door/console.h"
#include "door/run_program.h"
#include "door/session.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "platform/terminal.h"
#include "platform/text.h"

namespace kvr {
namespace {

// The four characters stand here twice, so that each of the eight positions has its own index.
constexpr std::string_view kSpinner = "|/-\\|/-\\";

uint16_t DoorSwapOptions(const DoorSession& session) {
  return session.program == DoorProgram::kUpload ? kUploadSwapOptions : kDownloadSwapOptions;
}

// An unset COMSPEC is passed on as an empty program name. JoinText keeps "/C " and the command
// within 255 characters together.
uint16_t RunThroughInterpreter(DoorSession& session, std::string_view command, uint16_t swapOptions) {
  return RunProgram(session, session.env.comspec.value_or(""), JoinText("/C ", command), swapOptions, 0xFFFF,
                    true);
}

}  // namespace

void RunUploadCommand(DoorSession& session, std::string_view command) {
  std::string name = GetShortString(session.exitInfo, exit_info::kUserName, exit_info::kNameLength);
  // Padding to the full width wipes whatever row 1 showed to the right of the text.
  VideoWriteAt(session, 1, 1, 1, 7, PadRight(" " + name + " is uploading", kScreenColumns));
  RunThroughInterpreter(session, command, DoorSwapOptions(session));
}

void SaveLocalScreen(DoorSession& session) {
  std::array<uint8_t, 4000> image = ScreenImage(session.screen);
  std::vector<uint8_t> bytes(image.begin(), image.end());
  // The cursor is stored relative to the window, but the window's bounds are not stored:
  // RestoreLocalScreen needs the same window in force, or the cursor lands elsewhere.
  bytes.push_back(static_cast<uint8_t>(ScreenWhereX(session.screen)));
  bytes.push_back(static_cast<uint8_t>(ScreenWhereY(session.screen)));
  int error = 0;
  if (!WriteFileBytes(kSavedScreenFile, bytes, &error)) RunTimeError(session, "cannot write", kSavedScreenFile, error);
  ScreenClearWindow(&session.screen);
  TerminalRender(&session.terminal, session.screen);
}

void RestoreLocalScreen(DoorSession& session) {
  std::vector<uint8_t> bytes;
  int error = 0;
  if (!ReadFileBytes(kSavedScreenFile, &bytes, &error, kSavedScreenSize))
    RunTimeError(session, "cannot read", kSavedScreenFile, error);
  // This check must come before the image and cursor are taken, as they read up to bytes[4001]. A
  // longer file passes, since the read stops at 4002 bytes.
  if (bytes.size() < kSavedScreenSize)
    RunTimeError(session, "disk read error: " + std::string(kSavedScreenFile) + " holds " +
                              IntToStr(static_cast<int64_t>(bytes.size())) + " of " +
                              IntToStr(static_cast<int64_t>(kSavedScreenSize)) + " bytes");
  ScreenSetImage(&session.screen, std::span<const uint8_t, 4000>(bytes.data(), 4000));
  ScreenGotoWindow(&session.screen, bytes[4000], bytes[4001]);
  TerminalRender(&session.terminal, session.screen);
}

uint16_t RunCommandKeepScreen(DoorSession& session, std::string_view command) {
  // If the screen cannot be stored, the run-time error ends the door before the command starts.
  SaveLocalScreen(session);
  uint16_t result = RunThroughInterpreter(session, command, kUploadSwapOptions);
  RestoreLocalScreen(session);
  return result;
}

void ShowSpinner(DoorSession& session, SpinnerColor color) {
  // A position outside 1 to 8, such as 0, starts the round anew and keeps the index inside
  // kSpinner.
  if (session.spinnerPosition < 1 || session.spinnerPosition > 8) session.spinnerPosition = 1;
  if (color == SpinnerColor::kFull) DoorSetColor(session, 8, 0);
  else DoorSetForeground(session, 8, 0);
  // The CR takes the cursor back to column 1, so the next call overwrites this character.
  DoorWritePlain(session, std::string(1, kSpinner[static_cast<size_t>(session.spinnerPosition - 1)]) + "\r");
  // Position 3 becomes 4, and 8 becomes 8 % 8 + 1 = 1.
  session.spinnerPosition = session.spinnerPosition % 8 + 1;
}

}  // namespace kvr
