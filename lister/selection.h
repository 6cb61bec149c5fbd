// The four selection windows through which the caller changes the current
// file area, file group, message area and message group: ten entries on rows
// 5 to 14 at column 18, moved over with "8"/"2" or the cursor keys, chosen
// with Enter. Each window leaves the key that closed it in the session's
// lastKey: Enter after a choice, Escape when a file window was left without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

struct ListerState;

// Whether an area window clears the screen and draws its own frame first.
enum class AreaScreen { kOwn, kOverCurrent };

// Where the file-group selection starts.
enum class GroupStart { kGroupList, kAreaList };

// One listed record: its name and its record number in the catalog.
struct SelectionEntry {
  std::string name;
  uint16_t number = 0;
};

// What a window draws and takes.
struct WindowStyle {
  std::string_view displayFile;   // in the program directory
  std::string_view title;         // drawn when the display file is missing
  bool takesEscape = false;
};

// The window's screen: the display file, or the drawn frame and title.
void DrawWindowScreen(ListerState& state, const WindowStyle& style);

// The entry chosen with Enter and the window row (from 0) it stands on.
struct WindowChoice {
  size_t index = 0;
  size_t row = 0;
};

// Runs the cursor loop over `entries` (drawn over whatever is on the screen)
// and returns the entry chosen with Enter; nullopt after Escape or when
// nothing is listed (the window then waits for Enter, or Escape where taken).
std::optional<WindowChoice> RunSelectionWindow(ListerState& state, const std::vector<SelectionEntry>& entries,
                                         const WindowStyle& style);

// The file areas of the caller's current file group; a choice becomes the
// session's current file area and is loaded.
void SelectFileArea(ListerState& state, AreaScreen screen);

// The file groups, each choice followed by the file-area window; Escape in
// the area window returns to the group window.
void SelectFileGroup(ListerState& state, GroupStart start);

// The message areas of the caller's current message group.
void SelectMessageArea(ListerState& state, AreaScreen screen);

// The message groups, then the message areas of the group chosen.
void SelectMessageGroup(ListerState& state);

}  // namespace kvr
