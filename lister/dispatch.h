// The lister's entry and command dispatch: start-up in its order (local run
// "!" or the drop files), the area named by a "-" parameter, the command
// words N, L, K, F, E, T, SG, SA, SMG, SMA and MNU carried out in their turn
// (Escape left in lastKey ends the sequence), the main menu, and the end of
// the run with the tag file written back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kvr {

struct ListerState;

// The whole run of kvr with its command-line parameters (without the
// program name); ends the program through EndProgram with exit code 0.
[[noreturn]] void RunLister(ListerState& state, std::span<const std::string> parameters);

// The file area a parameter names: for one whose first character is "-",
// its characters 2 to 4 read as a decimal number (0 when they are not one);
// nullopt for any other parameter.
std::optional<uint16_t> AreaParameter(std::string_view parameter);

// Carries out one parameter when it is a command word (exact, upper case);
// anything else is passed over.
void DispatchCommand(ListerState& state, std::string_view word);

// The "MNU" command: List files, Keyword search, Download, Upload, Back to bbs.
void MainMenu(ListerState& state);

// The transfer doors the menu starts.
enum class ChildDoor { kDownload, kUpload };

// Starts KVR_DOWN or KVR_UP with the line released around it, then takes
// over the caller's record as the child wrote it back, keeping the lister's
// own current areas and groups; the download door gets the tag table written
// first, and the tag file as it left it is loaded again.
void RunChildDoor(ListerState& state, ChildDoor door);

}  // namespace kvr
