// Placeholders for the listings; see listings.h. The browse shows the title
// line of the area it would list, today's transfers its heading.
#include "lister/listings.h"

#include "door/console.h"
#include "door/session.h"
#include "lister/lister_state.h"

namespace kvr {

void BrowseArea(ListerState& state) {
  DoorWriteLn(state.session, "| " + state.currentArea.name);
  state.session.lastKey = 'Q';
}

void NewFilesScan(ListerState&) {}

void KeywordSearch(ListerState&) {}

void FilenameSearch(ListerState&) {}

void TodaysTransfers(ListerState& state) {
  DoorClearScreen(state.session);
  DoorWriteLn(state.session, "Todays up & downloads...");
}

}  // namespace kvr
