// The setup's configuration form for KVR.CFG: every setting on one framed
// page with a live colour preview, the virus checker's command line on a
// second page, the directory checks on leaving, and the whole setup run.
// Form positions 3 to 23 are the fields in the order they are visited.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "board/config_record.h"
#include "setup/setup_screen.h"

namespace kvr {

constexpr int kFirstFormPosition = 3;
constexpr int kLastFormPosition = 23;

// "None", "ARJ ", "ZIP " or "RAR " for the types 0 to 3 (a type the setup
// never writes shows as its number).
std::string ArchiveTypeName(uint8_t type);

// Draws the whole form: shaded background, title row, both frames, labels,
// the record's values and the colour preview.
void DrawSetupForm(SetupScreen* setup, const ConfigRecord& record);

// Redraws the preview texts in the record's colours inside the lower frame.
void DrawColorPreview(SetupScreen* setup, const ConfigRecord& record);

// The NewArchive selector at (col, row): Left raises the type (to 3 at most),
// Right lowers it (to 0), until Enter, Up or Down; ESC is not an ending here.
uint8_t EditArchiveType(SetupScreen* setup, int col, int row, uint8_t type);

// The colour editor of form position 12 to 22: Left raises, Right lowers,
// running round 1 to 15, with the preview redrawn at every step, until
// Enter, ESC, Up, Down or F1 (reported as code 3). Changes the record.
void EditColor(SetupScreen* setup, ConfigRecord* record, int position);

// The second page: edits VirusCheckCommand until ESC, then puts the form's
// screen back and clears SetupLastKey.
void VirusCheckPage(SetupScreen* setup, ConfigRecord* record);

// The form loop from position 3 until ESC, storing every edit in the record.
void RunSetupForm(SetupScreen* setup, ConfigRecord* record);

// Leaving: a message box for each of TagFileDir, ProtocolDir and UploadDir
// that does not exist, then the exit screen.
void LeaveSetupForm(SetupScreen* setup, const ConfigRecord& record);

// One setup run: KVR.CFG from `programDir` (a directory text ending in its
// separator, "" for the current directory) with the setup's defaults; the
// protocol editor when `parameter` is PROTOCOL in any case (KVR.CFG is then
// not written), otherwise the form, after which KVR.CFG is replaced with the
// 591 bytes. Returns the exit code: 0, or kSetupFailureExitCode when a file
// could not be written or the terminal went away (shown on the screen; the
// old file then stays as it was).
int RunSetup(SetupScreen* setup, std::string_view programDir, std::string_view parameter);

}  // namespace kvr
