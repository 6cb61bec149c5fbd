// The listing screen; see list_screen.h. Page table row r is page[r - 1].
#include "lister/list_screen.h"

#include "board/catalogs.h"
#include "board/exit_info.h"
#include "door/config.h"
#include "door/console.h"
#include "door/serial.h"
#include "door/session.h"
#include "lister/area_list.h"
#include "lister/lister_state.h"
#include "lister/tags.h"
#include "lister/viewer.h"
#include "platform/screen.h"
#include "platform/text.h"

namespace kvr {
namespace {

// Draws a page of a file listing on the remote and local screens and lets a cursor walk over it.
// ListHeader prepares the rows, ShowFileLine and ShowContinuationLine write at the page's current
// row and move it on, and FillPage blanks what is left. ShowFileLine also records its file in the
// page table, which MoveOverPage later uses to find, tag or view files. The table must be emptied
// with ClearPageTable before a new page is drawn, or rows of the former page could still be
// chosen.
constexpr int kCursorRows = 25;              // cursor movement visits rows 1 to 25
// ShowFileLine pads the name to 12 columns and puts the mark right after it; ToggleTag is given
// this column, so the two must change together.
constexpr int kTagMarkColumn = 13;
constexpr int kPromptBlanks = 65;            // what leaving tag or view mode clears
constexpr int kErasedColumns = 79;
constexpr size_t kSizeWidth = 10;
// Name 12, tag mark 1, size 10 and new mark 1 make 24, so the text starts under the counter of a
// line that shows the new mark.
constexpr int kContinuationIndent = 24;
constexpr uint8_t kNewMark = 224;
constexpr uint8_t kLightGreyOnBlack = 0x07;

constexpr std::string_view kCursorKeys("\r28Q\xC8\xD0", 6);

// Nothing is checked here: the row must be 1 to 26, as row 0 would wrap to a huge index.
TagEntry& PageRow(ListerState& state, int row) { return state.page[static_cast<size_t>(row - 1)]; }

int FileNameColor(const ListerState& state) { return ConfigByte(state.config, config::kFileNameColor); }

// The description or continuation text: class colours with IceListing on.
void WriteDescription(ListerState& state, std::string_view text) {
  if (ConfigByte(state.config, config::kIceListing) != 0) {
    DoorWriteLn(state.session, text);
  } else {
    DoorSetForeground(state.session, ConfigByte(state.config, config::kPlainDescColor), 0);
    DoorWriteLnPlain(state.session, text);
  }
}

enum class CursorMode { kTag, kView };

// The cursor loop of tag and view mode; true when view mode ran the viewer.
bool MoveOverPage(ListerState& state, CursorMode mode) {
  DoorSession& session = state.session;
  int promptRow = ScreenLength(state);
  DoorWriteAt(session, 1, promptRow,
              mode == CursorMode::kTag ? "[Q]uit <UP/DOWN> to move <ENTER> to tag.."
                                       : "[Q]uit <UP/DOWN> to move <ENTER> to view..");
  int cursor = 0;
  // Starts on the first row that holds a file; on a page without files the cursor stays 0 and the
  // loop below is skipped.
  for (int row = 1; row <= kCursorRows && cursor == 0; ++row)
    if (PageRow(state, row).area != 0) cursor = row;
  if (mode == CursorMode::kTag) TagSidebar(state);
  bool viewed = false;
  while (cursor != 0) {
    const TagEntry& entry = PageRow(state, cursor);
    DoorSetColor(session, 0, 7);
    DoorWriteAtPlain(session, 1, cursor, PadRight(entry.name, kListNameColumns));
    DoorWaitKey(session, kCursorKeys);
    // The row goes back to its usual colour before the key is acted on, so no highlighted bar
    // stays behind however the loop ends.
    DoorSetColor(session, FileNameColor(state), 0);
    DoorWriteAtPlain(session, 1, cursor, PadRight(entry.name, kListNameColumns));
    int step = 0;
    switch (session.lastKey) {
      case '8':
      case kKeyUp:
        step = -1;
        break;
      case '2':
      case kKeyDown:
        step = 1;
        break;
      case kKeyEnter:
        if (mode == CursorMode::kView) {
          ViewFile(state, AddBackslash(entry.directory) + LookupName(entry.name));
          viewed = true;
        } else {
          ToggleTag(state, entry, kTagMarkColumn, cursor);
          step = 1;
          TagSidebar(state);
        }
        break;
      default:
        break;   // "Q"
    }
    if (session.lastKey == 'Q' || viewed) break;
    // Steps around rows 1 to 25 until a row holds a file: up from row 1 gives (1 - 1 - 1 + 25) %
    // 25 + 1 = 25, down from 25 gives 1. It ends because the row it started from holds a file
    // itself.
    do cursor = (cursor - 1 + step + kCursorRows) % kCursorRows + 1;
    while (PageRow(state, cursor).area == 0);
  }
  if (!viewed) DoorWriteAt(session, 1, promptRow, std::string(kPromptBlanks, ' '));
  return viewed;
}

}  // namespace

void ListHeader(ListerState& state, HeaderMode mode) {
  DoorSession& session = state.session;
  // The header goes out in one piece.
  DoorBatch batch(session);
  if (mode == HeaderMode::kClearOnly) {
    DoorWriteAtPlain(session, 1, kFirstListRow, "");
    const std::string blankRow(kScreenColumns, ' ');
    for (int row = kFirstListRow; row < ScreenLength(state); ++row) {
      RemoteWrite(session, "\x1b[K\r\n");
      ScreenPutCells(&session.screen, 1, row, kLightGreyOnBlack, blankRow);
    }
    // The line feeds have carried the remote cursor down to the prompt row, so it is set back to
    // where the first file line goes.
    DoorWriteAtPlain(session, 1, kFirstListRow, "");
    batch.Finish();
    return;
  }
  const std::string& name = state.currentArea.name;
  RemoteClearScreen(session);
  ScreenClearWindow(&session.screen);
  DoorSetForeground(session, session.otherColor, 0);
  DoorWritePlain(session, "| ");
  DoorWrite(session, name + " ");
  if (IsCdRomArea(state.currentArea)) {
    DoorWriteLn(session, "[CDROM]");
  } else {
    DoorNewLine(session);
  }
  DoorSetForeground(session, session.otherColor, 0);
  // The underline is as wide as "| " and the name: for 10 characters, 1 + 6 + 3 + 2 = 12. The cast
  // comes before the subtraction, so a name under 4 characters gives a negative count and not a
  // huge unsigned one.
  DoorWriteLnPlain(session, "\xC0" + Replicate(static_cast<int>(name.size()) - 4, '\xC4') + "---\xFA\xFA");
  batch.Finish();
}

void ClearPageTable(ListerState& state) { state.page.fill(TagEntry{}); }

void ShowFileLine(ListerState& state, ListPage* page, std::string_view line, int32_t size, NewMarkColumn column,
                  bool isNew) {
  DoorSession& session = state.session;
  TagEntry entry;
  // The number comes from the caller's record, not from currentArea, so a scan must set both
  // before it lists an area.
  entry.area = CallerWord(state, exit_info::kFileArea);
  entry.name = std::string(ListName(line));
  entry.size = size;
  entry.directory = state.currentArea.directory;
  entry.cdRom = IsCdRomArea(state.currentArea) ? 1 : 0;
  if (page->row >= 1 && page->row <= static_cast<int>(kPageRows)) PageRow(state, page->row) = entry;

  FileLineText text = SplitFileLine(line);
  DoorSetForeground(session, FileNameColor(state), 0);
  DoorWritePlain(session, PadRight(entry.name, kListNameColumns));
  if (IsTagged(state, entry)) {
    DoorWrite(session, "*");
  } else {
    DoorWritePlain(session, " ");
  }
  DoorSetForeground(session, ConfigByte(state.config, config::kFileSizeColor), 0);
  DoorWritePlain(session, PadRight(IntToStr(size), kSizeWidth));
  if (column == NewMarkColumn::kShown) {
    if (isNew) {
      DoorWrite(session, std::string(1, static_cast<char>(kNewMark)));
    } else {
      DoorWritePlain(session, " ");
    }
  }
  DoorSetForeground(session, ConfigByte(state.config, config::kCounterColor), 0);
  DoorWritePlain(session, text.counter.empty() ? std::string_view("[000] ") : text.counter);
  WriteDescription(state, text.description);
  // WriteDescription has ended the screen line, so the row must advance here to stay in step with
  // the cursor.
  ++page->row;
}

void ShowContinuationLine(ListerState& state, ListPage* page, std::string_view line) {
  ScreenWrite(&state.session.screen, std::string(kContinuationIndent, ' '));
  // The remote side skips the indent with a cursor move, 5 bytes for 24 blanks; the 24 here must
  // match kContinuationIndent.
  RemoteWrite(state.session, "\x1b[24C");
  WriteDescription(state, ContinuationText(line).substr(0, kContinuationWidth));
  // The page table gets no entry for this row, so it stays at area 0 and the cursor passes over
  // it.
  ++page->row;
}

void FillPage(ListerState& state, ListPage* page) {
  // With screen length 25 and the next row 11, this writes 14 empty lines, rows 11 to 24, and
  // leaves the cursor on the prompt row.
  for (; page->row < ScreenLength(state); ++page->row) {
    DoorNewLine(state.session);
    if (page->row >= 1) PageRow(state, page->row) = TagEntry{};
  }
}

void ErasePromptRow(ListerState& state) {
  int row = ScreenLength(state);
  DoorWriteAtPlain(state.session, 1, row, "");
  RemoteWrite(state.session, "\x1b[K");
  ScreenWrite(&state.session.screen, std::string(kErasedColumns, ' '));
  DoorWriteAtPlain(state.session, 1, row, "");
}

// The result is dropped because only view mode can return true.
void TagMode(ListerState& state) { MoveOverPage(state, CursorMode::kTag); }

bool ViewMode(ListerState& state) { return MoveOverPage(state, CursorMode::kView); }

}  // namespace kvr
