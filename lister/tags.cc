// The tag table, the tag file and the tag screens; see tags.h.
#include "lister/tags.h"

#include "door/board_files.h"

#include <algorithm>

#include "board/exit_info.h"
#include "door/config.h"
#include "door/console.h"
#include "door/serial.h"
#include "door/session.h"
#include "lister/lister_state.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/text.h"

namespace kvr {
namespace {

// Keeps the caller's tagged files in a table of slots, carries the table to and from the tag file,
// and draws it. ToggleTag and TagEditor change slots and set the unsaved flag, which SaveTagFile
// clears and SaveTagFileAtEnd tests, so a change made without setting the flag can be lost when
// the run ends. A slot is free when its name is empty. Each slot has a partner of the same index
// in loadedRecords, and the two must be cleared together.
constexpr int kSidebarColumn = 60;
constexpr int kEditorFirstRow = 5;
constexpr int kEditorRowsPerColumn = 11;

void FreeSlot(TagTable* table, size_t slot) {
  table->slots[slot] = TagEntry{};
  table->loadedRecords[slot].reset();
  table->unsaved = true;
}

// The local list of slots 1 to 20 at column 60, black on light grey.
void DrawSlotNames(ListerState& state, bool padded) {
  for (size_t slot = 0; slot < kTagShownSlots; ++slot) {
    const std::string& name = state.tags.slots[slot].name;
    VideoWriteAt(state.session, kSidebarColumn, static_cast<int>(slot) + 1, 0, 7,
                 padded ? PadRight(name, kTagNameLength) : name);
  }
}

// Slots run down 11 rows and then go on 14 columns to the right: slot 12 gives column 10 + 14 * 1
// = 24 and row 5 + 12 % 11 = 6.
int EditorColumn(size_t slot) { return 10 + 14 * static_cast<int>(slot / kEditorRowsPerColumn); }
int EditorRow(size_t slot) { return kEditorFirstRow + static_cast<int>(slot % kEditorRowsPerColumn); }

void DrawEditorName(ListerState& state, size_t slot, std::string_view text) {
  DoorWriteAtPlain(state.session, EditorColumn(slot), EditorRow(slot), text);
}

std::optional<size_t> NextNamedSlot(const TagTable& table, size_t from, int direction) {
  // The signed index lets a step up from slot 0 end the loop at -1, where size_t would wrap.
  // `from` itself is not tested, so nullopt means that no other named slot lies that way.
  for (int slot = static_cast<int>(from) + direction; slot >= 0 && slot < static_cast<int>(kTagShownSlots);
       slot += direction) {
    if (!table.slots[static_cast<size_t>(slot)].name.empty()) return static_cast<size_t>(slot);
  }
  return std::nullopt;
}

uint8_t ReadEditorKey(ListerState& state, std::string_view keys) {
  for (;;) {
    uint8_t key = DoorReadKey(state.session);
    // Raised before the lookup, so that "d" matches the "D" in `keys`.
    if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
    state.session.lastKey = key;
    if (keys.find(static_cast<char>(key)) != std::string_view::npos) return key;
  }
}

}  // namespace

std::string TagFilePath(const ListerState& state) {
  return AddBackslash(ConfigText(state.config, config::kTagFileDir)) + "BBSTAGFL.1";
}

void LoadTagFile(ListerState& state) {
  std::string path = TagFilePath(state);
  if (!FileExists(path)) return;
  std::vector<uint8_t> bytes;
  if (!ReadBoardFile(state.session, path, SIZE_MAX, &bytes)) return;
  DecodeTagFile(bytes, &state.tags);
}

void SaveTagFile(ListerState& state) {
  std::string path = TagFilePath(state);
  int error = 0;
  // A failed write leaves through RunTimeError, which throws ProgramEnd, so the flag below is
  // cleared only once the file is written.
  if (!ReplaceFile(path, TagFileBytes(state.tags), &error)) RunTimeError(state.session, "cannot write", path, error);
  state.tags.unsaved = false;
}

void SaveTagFileAtEnd(ListerState& state) {
  if (!state.tags.unsaved) return;
  try {
    SaveTagFile(state);
  } catch (const ProgramEnd&) {
    // Reported by RunTimeError; the end in progress goes on as it was.
  }
}

bool IsTagged(const ListerState& state, const TagEntry& row) {
  return std::any_of(state.tags.slots.begin(), state.tags.slots.end(), [&](const TagEntry& slot) {
    // The name test keeps free slots out, so a row with an empty name never counts as tagged.
    return !slot.name.empty() && slot.name == row.name && slot.area == row.area && slot.size == row.size;
  });
}

int SessionTagCount(const TagTable& table) {
  return static_cast<int>(
      std::count_if(table.slots.begin(), table.slots.end(), [](const TagEntry& slot) { return slot.size != 0; }));
}

void ToggleTag(ListerState& state, const TagEntry& pageRow, int col, int row) {
  DrawSlotNames(state, true);
  TagTable& table = state.tags;
  for (size_t slot = 0; slot < kTagSlots; ++slot) {
    const TagEntry& entry = table.slots[slot];
    if (!entry.name.empty() && entry.name == pageRow.name && entry.area == pageRow.area &&
        entry.size == pageRow.size) {
      FreeSlot(&table, slot);
      DoorWriteAt(state.session, col, row, " ");
      return;
    }
  }
  // Tested only after the search above, so that a caller at the limit can still untag a file.
  if (SessionTagCount(table) >= kSessionTagLimit) {
    DoorSetForeground(state.session, 12, 0);
    DoorWriteAtPlain(state.session, 1, 2, "MaXiMuM TaGGeD!");
    DoorDelay(state.session, 1000);
    DoorWriteAtPlain(state.session, 1, 2, std::string(15, ' '));
    return;
  }
  // The last slot is never taken by a tag of the run.
  for (size_t slot = 0; slot + 1 < kTagSlots; ++slot) {
    if (!table.slots[slot].name.empty()) continue;
    TagEntry& entry = table.slots[slot];
    entry.name = pageRow.name.substr(0, kTagNameLength);
    entry.size = pageRow.size;
    entry.directory = pageRow.directory.substr(0, kTagDirectoryLength);
    entry.cdRom = pageRow.cdRom;
    // The area comes from the caller's word, while the searches compare the row's own area: the
    // page row must belong to the current file area for its tag to be found again.
    entry.area = CallerWord(state, exit_info::kFileArea);
    table.loadedRecords[slot].reset();
    table.unsaved = true;
    DoorWriteAt(state.session, col, row, "*");
    return;
  }
}

void TagSidebar(ListerState& state) {
  DrawSlotNames(state, false);
  int count = static_cast<int>(std::count_if(state.tags.slots.begin(), state.tags.slots.end(),
                                             [](const TagEntry& slot) { return !slot.name.empty(); }));
  DoorWriteAt(state.session, 45, ScreenLength(state), PadRight(IntToStr(count), 3) + " tagged");
}

void TagEditor(ListerState& state) {
  DoorSession& session = state.session;
  TagTable& table = state.tags;
  DoorClearScreen(session);
  DoorWriteLn(session, "These files are currently tagged");
  DoorWriteAt(session, 1, 17, "Use [\x1E\x1F] to move, [D] to erase, [ENTER] to continue..");
  DoorSetColor(session, 7, 0);
  for (size_t slot = 0; slot < kTagShownSlots; ++slot) DrawEditorName(state, slot, table.slots[slot].name);

  std::optional<size_t> cursor;
  for (size_t slot = 0; slot < kTagShownSlots && !cursor; ++slot)
    if (!table.slots[slot].name.empty()) cursor = slot;
  if (!cursor) {
    // Nothing to move over or erase: the empty grid waits for Enter.
    ReadEditorKey(state, "\r");
    return;
  }
  int direction = 1;
  for (;;) {
    DoorSetColor(session, 15, 1);
    DrawEditorName(state, *cursor, table.slots[*cursor].name);
    uint8_t key = ReadEditorKey(state, std::string_view("\r28D\xC8\xD0", 6));
    DoorSetColor(session, 7, 0);
    DrawEditorName(state, *cursor, table.slots[*cursor].name);
    switch (key) {
      case '8':
      case kKeyUp:
        direction = -1;
        break;
      case '2':
      case kKeyDown:
        direction = 1;
        break;
      case 'D':
        // Blanks are needed to wipe the name, because drawing the freed slot's empty name would
        // write nothing over it.
        DrawEditorName(state, *cursor, std::string(kTagNameLength, ' '));
        FreeSlot(&table, *cursor);
        break;
      default:
        return;   // Enter
    }
    // The direction outlives the key: with slots 0, 3 and 7 tagged, Up from 7 lands on 3, and D
    // there goes on to 0. With no named slot that way the cursor stays where it is, after D on the
    // emptied slot, from which it can still be moved the other way.
    if (std::optional<size_t> next = NextNamedSlot(table, *cursor, direction)) cursor = next;
  }
}

}  // namespace kvr
