// The selection windows; see selection.h. Entries count from 0 in code; the
// window shows kWindowRows of them from `first` on.
#include "lister/selection.h"

#include "board/catalogs.h"
#include "board/exit_info.h"
#include "door/board_files.h"
#include "door/console.h"
#include "door/serial.h"
#include "door/session.h"
#include "lister/lister_state.h"
#include "platform/screen.h"
#include "platform/text.h"

namespace kvr {
namespace {

// Lets the caller pick a record of a board catalog in a scrolling window and stores its record
// number in the caller's exit-info words. BuildList reads the catalog and keeps the records listed
// for the caller; RunSelectionWindow moves the cursor and returns a position in that list, which
// is turned back into a record number. A group choice must be stored before the area list is
// built, since that list is filtered by the group. The file windows also steer what follows
// through session.lastKey, where Escape means leaving without a choice.
constexpr size_t kWindowRows = 10;
constexpr int kWindowColumn = 18;
constexpr int kWindowTopRow = 5;
constexpr size_t kAreaCapacity = 1000;
constexpr size_t kGroupCapacity = 100;
constexpr int kSelectedWaitMs = 500;

// The literal is split because a hex escape takes every hex digit after it: joined, \x1b would
// swallow the 2 and the 8. The length is counted by hand, so a key added here needs it raised, and
// a case in RunSelectionWindow, whose default means Escape.
constexpr std::string_view kKeysWithEscape("\r\x1b" "28\xC8\xD0", 6);
constexpr std::string_view kKeysWithoutEscape("\r28\xC8\xD0", 5);

constexpr WindowStyle kFileAreaWindow{"KVR_AREA.ANS", "Fileareas availabel 4 you", true};
constexpr WindowStyle kFileGroupWindow{"KVR_GRP.ANS", "Filegroups available 4 you", true};
constexpr WindowStyle kMessageAreaWindow{"KVR_MARE.ANS", "Messageareas availabel 4 you", false};
constexpr WindowStyle kMessageGroupWindow{"KVR_MGRP.ANS", "Mailgroups availabel 4 you", false};

// Padding to 40 makes a short name cover a longer one drawn earlier on the same row; an empty name
// blanks the row in the same way.
std::string RowText(std::string_view name) { return " " + PadRight(name, 40) + " "; }

void DrawRow(ListerState& state, size_t windowRow, std::string_view text) {
  DoorWriteAtPlain(state.session, kWindowColumn, kWindowTopRow + static_cast<int>(windowRow), text);
}

void DrawEntries(ListerState& state, const std::vector<SelectionEntry>& entries, size_t first) {
  DoorSetForeground(state.session, MenuNormalColor(state), 0);
  for (size_t row = 0; row < kWindowRows; ++row) {
    size_t index = first + row;
    DrawRow(state, row, index < entries.size() ? RowText(entries[index].name) : RowText(""));
  }
}

void ClearBothScreens(ListerState& state) {
  RemoteClearScreen(state.session);
  ScreenClearWindow(&state.session.screen);
}

// The "Selected" row in place of the chosen entry.
void ShowSelected(ListerState& state, size_t windowRow) {
  DoorSetColor(state.session, MenuHighlightFg(state), 0);
  DrawRow(state, windowRow, RowText("Selected"));
}

// The listed records of a catalog, with their record numbers, up to `capacity`.
template <typename Decode, typename Listed>
std::optional<std::vector<SelectionEntry>> BuildList(ListerState& state, std::string_view file, size_t recordSize,
                                                     size_t capacity, Decode decode, Listed listed) {
  std::optional<Catalog> catalog = ReadCatalog(state.session, file, recordSize);
  // nullopt stands for a catalog that could not be read; one that was read but has no listed
  // record gives an empty vector, for which the window still opens.
  if (!catalog) return std::nullopt;
  std::vector<SelectionEntry> entries;
  // Record numbers count from 1 and run on over unlisted records: if only records 2 and 5 are
  // listed, entries 0 and 1 carry numbers 2 and 5. A choice is therefore stored by number, not by
  // index. Only listed records use up the capacity.
  for (size_t number = 1; number <= RecordCount(*catalog) && entries.size() < capacity; ++number) {
    auto record = decode(RecordAt(*catalog, number));
    if (listed(record)) entries.push_back({record.name, static_cast<uint16_t>(number)});
  }
  return entries;
}

std::optional<std::vector<SelectionEntry>> FileAreaList(ListerState& state) {
  uint16_t security = CallerWord(state, exit_info::kSecurity);
  uint16_t group = CallerWord(state, exit_info::kFileGroup);
  return BuildList(state, "FILES.RA", kFileAreaRecordSize, kAreaCapacity, DecodeFileArea,
                   [&](const FileAreaRecord& area) { return FileAreaListed(area, security, group); });
}

std::optional<std::vector<SelectionEntry>> GroupList(ListerState& state, std::string_view file) {
  uint16_t security = CallerWord(state, exit_info::kSecurity);
  return BuildList(state, file, kGroupRecordSize, kGroupCapacity, DecodeGroup,
                   [&](const GroupRecord& group) { return GroupListed(group, security); });
}

std::optional<std::vector<SelectionEntry>> MessageAreaList(ListerState& state) {
  uint16_t security = CallerWord(state, exit_info::kSecurity);
  uint16_t group = CallerWord(state, exit_info::kMessageGroup);
  return BuildList(state, "MESSAGES.RA", kMessageAreaRecordSize, kAreaCapacity, DecodeMessageArea,
                   [&](const MessageAreaRecord& area) { return MessageAreaListed(area, security, group); });
}

// The file-group window; the screen drawn first when asked.
void FileGroupWindow(ListerState& state, bool drawScreen) {
  std::optional<std::vector<SelectionEntry>> entries = GroupList(state, "FGROUPS.RA");
  if (!entries) return;
  if (drawScreen) DrawWindowScreen(state, kFileGroupWindow);
  std::optional<WindowChoice> chosen = RunSelectionWindow(state, *entries, kFileGroupWindow);
  if (!chosen) return;
  ShowSelected(state, chosen->row);
  DoorDelay(state.session, kSelectedWaitMs);
  SetCallerWord(state, exit_info::kFileGroup, (*entries)[chosen->index].number);
}

}  // namespace

void DrawWindowScreen(ListerState& state, const WindowStyle& style) {
  if (DoorShowFile(state.session, state.session.programDir + std::string(style.displayFile))) return;
  DoorSetForeground(state.session, state.session.otherColor, 0);
  std::string line(70, '\xCD');
  // Rows 4 and 15 enclose the entry rows 5 to 14, so they must move along with kWindowTopRow and
  // kWindowRows.
  DoorWriteCenteredPlain(state.session, 4, line);
  DoorWriteCenteredPlain(state.session, 15, line);
  DoorWriteCentered(state.session, 3, style.title);
  DoorWriteCentered(state.session, 16, "Use <UP/DOWN> to move <ENTER> to select..  ");
}

std::optional<WindowChoice> RunSelectionWindow(ListerState& state, const std::vector<SelectionEntry>& entries,
                                               const WindowStyle& style) {
  DoorSession& session = state.session;
  std::string_view keys = style.takesEscape ? kKeysWithEscape : kKeysWithoutEscape;
  DrawEntries(state, entries, 0);
  if (entries.empty()) {
    // No entry to put the cursor on: the frame waits for the key that closes it.
    DoorWaitKey(session, style.takesEscape ? "\r\x1b" : "\r");
    return std::nullopt;
  }
  size_t cursor = 0;
  size_t first = 0;
  for (;;) {
    // Runs before the cursor is drawn, so that cursor - first stays within 0 to 9. Down from entry
    // 9 to 10 with first at 0 gives first = 10 - 9 = 1 and the cursor on the bottom row; going up
    // past the top puts the cursor's entry on the first row.
    if (cursor >= first + kWindowRows || cursor < first) {
      first = cursor < first ? cursor : cursor - (kWindowRows - 1);
      DrawEntries(state, entries, first);
    }
    DoorSetColor(session, MenuHighlightFg(state), MenuHighlightBg(state));
    DrawRow(state, cursor - first, RowText(entries[cursor].name));
    DoorWaitKey(session, keys);
    // The row goes back to normal colors before the cursor moves, while cursor - first still
    // points at it; otherwise the highlight would stay behind.
    DoorSetColor(session, MenuNormalColor(state), 0);
    DrawRow(state, cursor - first, RowText(entries[cursor].name));
    switch (session.lastKey) {
      case '2':
      case kKeyDown:
        if (cursor + 1 < entries.size()) ++cursor;
        break;
      case '8':
      case kKeyUp:
        // The index is unsigned: without this test, Up on entry 0 would wrap to a huge value.
        if (cursor > 0) --cursor;
        break;
      case kKeyEnter:
        return WindowChoice{cursor, cursor - first};
      default:
        return std::nullopt;   // Escape
    }
  }
}

void SelectFileArea(ListerState& state, AreaScreen screen) {
  if (screen == AreaScreen::kOwn) ClearBothScreens(state);
  std::optional<std::vector<SelectionEntry>> entries = FileAreaList(state);
  if (!entries) return;
  if (screen == AreaScreen::kOwn) DrawWindowScreen(state, kFileAreaWindow);
  std::optional<WindowChoice> chosen = RunSelectionWindow(state, *entries, kFileAreaWindow);
  if (chosen) ShowSelected(state, chosen->row);
  DoorDelay(state.session, kSelectedWaitMs);
  if (chosen) SetCallerWord(state, exit_info::kFileArea, (*entries)[chosen->index].number);
  entries.reset();
  // Goes by the key, not by `chosen`: Enter on an empty list loads the area already in the
  // caller's word, while Escape loads nothing.
  if (state.session.lastKey != kKeyEscape) LoadCurrentArea(state, CallerWord(state, exit_info::kFileArea));
}

void SelectFileGroup(ListerState& state, GroupStart start) {
  ClearBothScreens(state);
  // The group screen is drawn once; later group windows come over the area window.
  if (start == GroupStart::kAreaList) {
    DrawWindowScreen(state, kFileGroupWindow);
  } else {
    FileGroupWindow(state, true);
  }
  for (;;) {
    // Catches Escape from the group window, whether it ran before the loop or at its end. With
    // kAreaList no window has run yet, so the first test sees the key left from before the call.
    if (state.session.lastKey == kKeyEscape) return;
    SelectFileArea(state, AreaScreen::kOverCurrent);
    // Enter in the area window ends the selection. Escape falls through to the group window, after
    // which the area list is built anew from the group word.
    if (state.session.lastKey != kKeyEscape) return;
    FileGroupWindow(state, false);
  }
}

void SelectMessageArea(ListerState& state, AreaScreen screen) {
  if (screen == AreaScreen::kOwn) ClearBothScreens(state);
  std::optional<std::vector<SelectionEntry>> entries = MessageAreaList(state);
  if (!entries) return;
  if (screen == AreaScreen::kOwn) DrawWindowScreen(state, kMessageAreaWindow);
  std::optional<WindowChoice> chosen = RunSelectionWindow(state, *entries, kMessageAreaWindow);
  // This window takes no Escape, so only an empty list comes back without a choice, and the
  // message area then stays as it was.
  if (chosen) SetCallerWord(state, exit_info::kMessageArea, (*entries)[chosen->index].number);
}

void SelectMessageGroup(ListerState& state) {
  ClearBothScreens(state);
  std::optional<std::vector<SelectionEntry>> entries = GroupList(state, "MGROUPS.RA");
  if (entries) {
    DrawWindowScreen(state, kMessageGroupWindow);
    std::optional<WindowChoice> chosen = RunSelectionWindow(state, *entries, kMessageGroupWindow);
    if (chosen) SetCallerWord(state, exit_info::kMessageGroup, (*entries)[chosen->index].number);
  }
  // Runs even when the group catalog could not be read or listed nothing; the areas shown are then
  // those of the group already in the caller's word.
  SelectMessageArea(state, AreaScreen::kOverCurrent);
}

}  // namespace kvr
