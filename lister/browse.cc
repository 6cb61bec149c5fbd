// The browse of one area; see browse.h. A line is shown as a file line when
// its file was found in the directory with a size above 0, as a
// continuation line when its first "+" is in column 1 or 2, and not at all
// otherwise.
#include "lister/browse.h"

#include "door/console.h"
#include "door/serial.h"
#include "door/session.h"
#include "lister/area_list.h"
#include "lister/list_screen.h"
#include "lister/lister_state.h"

namespace kvr {
namespace {

constexpr std::string_view kPagePrompt = "[G]o ahead [T]ag [V]iew [Q]uit [S]elect area [A]gain...";
constexpr std::string_view kPageKeys = "\rAGQSTV";

// How the caller left a page.
enum class PageAction { kNext, kRedraw, kRestart, kLeave };

PageAction PagePrompt(ListerState& state) {
  DoorSession& session = state.session;
  for (;;) {
    DoorWriteAt(session, 1, ScreenLength(state), kPagePrompt);
    DoorWaitKey(session, kPageKeys);
    ErasePromptRow(state);
    switch (session.lastKey) {
      case 'T':
        TagMode(state);
        break;
      case 'V':
        if (ViewMode(state)) return PageAction::kRedraw;
        break;
      case 'A':
        return PageAction::kRestart;
      case 'Q':
      case 'S':
        return PageAction::kLeave;
      default:
        return PageAction::kNext;   // "G" or Enter
    }
  }
}

}  // namespace

void BrowseArea(ListerState& state) {
  ClearPageTable(state);
  ReadAreaList(state);
  AreaDirectory directory;
  LineSizes sizes;
  ScanAreaSizes(state, &directory, &sizes);
  const std::string_view listText = ListText(state.list);

  ListPage page;
  ListHeader(state, HeaderMode::kFullTitle);
  for (;;) {
    ListPosition line = page.firstLine;
    bool full = false;
    {
      // The page's lines go out in one piece.
      DoorBatch batch(state.session);
      std::string_view text;
      while (!full && NextListLine(listText, &line, kListLineLength, &text)) {
        const int32_t size = LineSize(sizes, text).value_or(0);
        if (size > 0) {
          ShowFileLine(state, &page, text, size, NewMarkColumn::kShown,
                       IsNewFile(directory, LookupName(text), state.newSinceDate));
        } else if (IsContinuationLine(text)) {
          ShowContinuationLine(state, &page, text);
        }
        full = page.row >= ScreenLength(state);
      }
      if (!full) {
        FillPage(state, &page);
        page.lastPage = true;
      }
      batch.Finish();
    }
    switch (PagePrompt(state)) {
      case PageAction::kLeave:
        return;
      case PageAction::kRestart:
        ClearPageTable(state);
        page = ListPage{};
        ListHeader(state, HeaderMode::kFullTitle);
        break;
      case PageAction::kRedraw:
        // The viewer had the caller's screen: the title is drawn again too.
        ClearPageTable(state);
        ListHeader(state, HeaderMode::kFullTitle);
        page.row = kFirstListRow;
        page.lastPage = false;
        break;
      case PageAction::kNext:
        if (page.lastPage) return;
        ListHeader(state, HeaderMode::kClearOnly);
        ClearPageTable(state);
        page.row = kFirstListRow;
        page.firstLine = line;
        break;
    }
  }
}

}  // namespace kvr
