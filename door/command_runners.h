// The command runners of the transfer doors: commands through the command
// interpreter with the caller's bar on row 1, the local screen kept in
// \KVRTMP.DUH (the node's work directory) around a command, and the spinner.
// None of them sends anything to the line except the spinner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvr {

struct DoorSession;

// The swap options of the two transfer doors (no effect on Linux).
constexpr uint16_t kDownloadSwapOptions = 7;
constexpr uint16_t kUploadSwapOptions = 519;

// The saved local screen: 4000 cell bytes, then the cursor's window column and row.
constexpr std::string_view kSavedScreenFile = "\\KVRTMP.DUH";
constexpr size_t kSavedScreenSize = 4002;

// Writes " <caller> is uploading" as a blue on light grey bar over row 1 of
// the local screen, then runs "/C " + command through COMSPEC with the
// door's swap options. The result is not looked at.
void RunUploadCommand(DoorSession& session, std::string_view command);

// Stores the local screen and cursor in \KVRTMP.DUH and clears the local
// window; a file that cannot be written is a run-time error.
void SaveLocalScreen(DoorSession& session);

// Puts the stored screen and cursor back; a file that cannot be read, or is
// short, is a run-time error.
void RestoreLocalScreen(DoorSession& session);

// Runs "/C " + command through COMSPEC (upload options, no bar) with the
// local screen saved before and restored after; returns RunProgram's result
// (the virus check looks at its low byte).
uint16_t RunCommandKeepScreen(DoorSession& session, std::string_view command);

// The colour sequence the caller gets before a spinner character: the
// transfer doors send foreground and background, the lister the foreground
// alone.
enum class SpinnerColor { kFull, kForegroundOnly };

// The next character of "|/-\" in dark grey at the start of the current
// line, followed by CR, on both screens; the position is the session's, one
// round of eight characters.
void ShowSpinner(DoorSession& session, SpinnerColor color = SpinnerColor::kFull);

}  // namespace kvr
