// The lister's entry, dispatcher and main menu; see dispatch.h.
#include "lister/dispatch.h"

#include <array>

#include "board/catalogs.h"
#include "board/exit_info.h"
#include "door/activity_log.h"
#include "door/config.h"
#include "door/console.h"
#include "door/run_program.h"
#include "door/serial.h"
#include "door/session.h"
#include "lister/browse.h"
#include "lister/lister_state.h"
#include "lister/searches.h"
#include "lister/selection.h"
#include "lister/tags.h"
#include "lister/viewer.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/names.h"
#include "platform/screen.h"
#include "platform/text.h"

namespace kvr {
namespace {

// High in the 16-bit range, so the local caller passes every area and group check that asks for
// 65000 or less.
constexpr uint16_t kLocalSecurity = 65000;
constexpr uint16_t kLocalFileArea = 65000;
constexpr uint16_t kLocalScreenLength = 25;

// The order is tied to the case numbers in MainMenu: item 1 there is index 0 here. An item added
// or moved must change both.
constexpr std::array<std::string_view, 5> kMenuItems = {"List files", "Keyword search", "Download", "Upload",
                                                        "Back to bbs"};
constexpr int kMenuColumn = 10;
constexpr int kMenuFirstRow = 5;

// The fields of the caller's record that the lister itself changes; a child
// door's record is taken over except for these.
constexpr std::array<size_t, 4> kListerFields = {exit_info::kFileArea, exit_info::kFileGroup,
                                                 exit_info::kMessageArea, exit_info::kMessageGroup};

// Fills the caller's record in memory instead of reading it from the board's files, so a local run
// needs no EXITINFO.BBS. The last date is written month-day-year with two digits each: 3 July 2024
// gives "07-03-24".
void SetLocalCaller(DoorSession& session) {
  session.statusLine = false;
  PutShortString(session.exitInfo, exit_info::kUserName, exit_info::kNameLength, "Qel");
  PutU16(session.exitInfo, exit_info::kScreenLength, kLocalScreenLength);
  PutU16(session.exitInfo, exit_info::kSecurity, kLocalSecurity);
  PutU16(session.exitInfo, exit_info::kFileArea, kLocalFileArea);
  LocalDateTime today = NowLocal();
  std::string lastDate = TwoDigits(static_cast<unsigned>(today.month)) + "-" +
                         TwoDigits(static_cast<unsigned>(today.day)) + "-" +
                         TwoDigits(static_cast<unsigned>(today.year % 100));
  PutShortString(session.exitInfo, exit_info::kLastDate, exit_info::kLastDateLength, lastDate);
}

// The status line is turned on only once the caller's record is loaded. A record that cannot be
// loaded is written to the activity log before the fatal error.
void StartDoorRun(DoorSession& session) {
  ReadDorInfo(session, "1");
  if (!LoadExitInfo(session)) {
    WriteActivityLog(session, "unable to open EXITINFO.BBS");
    FatalError(session, "Unable to open EXITINFO.BBS", HostPath(ExitInfoPath(session.env.bbsDir)));
  }
  session.statusLine = true;
}

// One listing with the list buffer around it.
template <typename Listing>
void WithListBuffer(ListerState& state, Listing listing) {
  // The buffer exists only around the one listing, which relies on it being allocated. A listing
  // must not keep views into it after it returns.
  AllocListBuffer(state);
  listing(state);
  FreeListBuffer(state);
}

// The last key steers the loop. An "S" left by an earlier command opens the selection first; an
// "S" out of the browse selects again and lists the new area. Escape in the selection skips the
// browse and ends the loop.
void ListCommand(ListerState& state) {
  do {
    if (state.session.lastKey == 'S') SelectFileGroup(state, GroupStart::kAreaList);
    if (state.session.lastKey != kKeyEscape) WithListBuffer(state, BrowseArea);
  } while (state.session.lastKey == 'S');
}

// Items count from 1: item 3 is "Download", index 2, on row 7. Padding to 20 characters after the
// leading blank gives all items a highlight bar of the same width.
void DrawMenuItem(ListerState& state, int item) {
  DoorWriteAtPlain(state.session, kMenuColumn, kMenuFirstRow + item - 1,
                   " " + PadRight(kMenuItems[static_cast<size_t>(item - 1)], 20));
}

// The cursor loop of the menu; returns the item taken with Enter.
int ChooseMenuItem(ListerState& state, int selected) {
  DoorSession& session = state.session;
  for (;;) {
    DoorSetColor(session, MenuHighlightFg(state), MenuHighlightBg(state));
    DrawMenuItem(state, selected);
    // Only Enter and the up and down keys are accepted, so the default case below means Enter. A
    // key added here needs a case of its own, or it would take the selected item.
    DoorWaitKey(session, std::string_view("\r28\xC8\xD0", 5));
    // The old item is redrawn in the normal colour before `selected` changes; otherwise its
    // highlight would stay on the screen beside the new one.
    DoorSetColor(session, MenuNormalColor(state), 0);
    DrawMenuItem(state, selected);
    switch (session.lastKey) {
      case '8':
      case kKeyUp:
        if (selected > 1) --selected;
        break;
      case '2':
      case kKeyDown:
        if (selected < static_cast<int>(kMenuItems.size())) ++selected;
        break;
      default:
        return selected;   // Enter
    }
  }
}

// Reads the tag file the download door left, keeping the details of the
// run's tags whose names are still in it (so their marks stay in listings).
void ReloadTagFile(ListerState& state) {
  // The copy must be taken before the table is cleared, as it is the only place the details of
  // this run's tags survive.
  TagTable before = state.tags;
  ClearTagTable(&state.tags);
  LoadTagFile(state);
  std::array<bool, kTagSlots> taken{};
  for (TagEntry& entry : state.tags.slots) {
    if (entry.name.empty()) continue;
    for (size_t slot = 0; slot < kTagSlots; ++slot) {
      const TagEntry& old = before.slots[slot];
      // An old slot is used once, so two tags of the same name each get their own details back, in
      // slot order. A size of 0 marks a slot without details worth keeping, and the entry from the
      // file stands.
      if (!taken[slot] && old.size != 0 && old.name == entry.name) {
        entry = old;
        taken[slot] = true;
        break;
      }
    }
  }
}

// Takes over the caller's record as the child door wrote it back, keeping
// the lister's own current areas and groups.
void ReloadCallerRecord(ListerState& state) {
  DoorSession& session = state.session;
  // Without a record loaded from the board there is nothing to take over, and the one in memory is
  // kept.
  if (!session.exitInfoLoaded) return;
  std::array<uint16_t, kListerFields.size()> kept{};
  // The four words are saved before the load overwrites the whole record and put back after it, so
  // the caller returns to the area and groups chosen in the lister.
  for (size_t i = 0; i < kListerFields.size(); ++i) kept[i] = GetU16(session.exitInfo, kListerFields[i]);
  LoadExitInfo(session);
  for (size_t i = 0; i < kListerFields.size(); ++i) PutU16(session.exitInfo, kListerFields[i], kept[i]);
}

}  // namespace

// No value means the word is no area parameter; 0 means it is one without a usable number. At most
// three digits are read, so the number fits 16 bits: "-12" gives 12, "-1234" gives 123, and "-" or
// "-1x" gives 0, which LoadCurrentArea takes as area 1.
std::optional<uint16_t> AreaParameter(std::string_view parameter) {
  if (parameter.empty() || parameter[0] != '-') return std::nullopt;
  std::string_view digits = parameter.substr(1, 3);
  uint16_t number = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return 0;
    number = static_cast<uint16_t>(number * 10 + (ch - '0'));
  }
  return digits.empty() ? 0 : number;
}

// A word that matches no command does nothing. RunLister relies on this, as it also passes "!" and
// the area parameters through here.
void DispatchCommand(ListerState& state, std::string_view word) {
  if (word == "N") {
    WithListBuffer(state, NewFilesScan);
  } else if (word == "L") {
    ListCommand(state);
  } else if (word == "K") {
    WithListBuffer(state, KeywordSearch);
  } else if (word == "F") {
    WithListBuffer(state, FilenameSearch);
  } else if (word == "E") {
    TagEditor(state);
  } else if (word == "T") {
    TodaysTransfers(state);
  } else if (word == "SG") {
    SelectFileGroup(state, GroupStart::kGroupList);
  } else if (word == "SA") {
    SelectFileArea(state, AreaScreen::kOwn);
  } else if (word == "SMG") {
    SelectMessageGroup(state);
  } else if (word == "SMA") {
    SelectMessageArea(state, AreaScreen::kOwn);
  } else if (word == "MNU") {
    MainMenu(state);
  }
}

void RunChildDoor(ListerState& state, ChildDoor door) {
  DoorSession& session = state.session;
  // The download door reads the tag file: it gets this run's tags too.
  if (door == ChildDoor::kDownload) SaveTagFile(state);
  // Remembered before the close, so that the port is opened again only if this run had it open.
  bool portWasOpen = session.portOpen;
  SerialClose(session);
  RunProgram(session, door == ChildDoor::kDownload ? "KVR_DOWN.EXE" : "KVR_UP.EXE", session.programDir, kChildSwap,
             kChildMemory, kChildNewEnvironment);
  // A local run never had a port: none is opened behind the sysop's back.
  if (portWasOpen) SerialOpen(session);
  // The child may have changed the caller's record on disk, so it is read again before the lister
  // goes on. The tag file is read again only after a download, the one case where it was saved for
  // the child.
  ReloadCallerRecord(state);
  if (door == ChildDoor::kDownload) ReloadTagFile(state);
}

// Each pass redraws the whole screen, since the command just run has drawn over it. `selected`
// lives outside the loop, so the bar comes back on the item last taken.
void MainMenu(ListerState& state) {
  DoorSession& session = state.session;
  int selected = 1;
  for (;;) {
    RemoteClearScreen(session);
    ScreenClearWindow(&session.screen);
    DoorShowFile(session, session.programDir + "KVRMAIN.ANS");
    DoorSetColor(session, MenuNormalColor(state), 0);
    for (int item = 1; item <= static_cast<int>(kMenuItems.size()); ++item) DrawMenuItem(state, item);
    selected = ChooseMenuItem(state, selected);
    switch (selected) {
      case 1:
        do {
          SelectFileGroup(state, GroupStart::kGroupList);
          WithListBuffer(state, BrowseArea);
        } while (session.lastKey == 'S');
        break;
      case 2:
        WithListBuffer(state, KeywordSearch);
        break;
      case 3:
        RunChildDoor(state, ChildDoor::kDownload);
        break;
      case 4:
        RunChildDoor(state, ChildDoor::kUpload);
        break;
      default:
        return;   // Back to bbs
    }
  }
}

void RunLister(ListerState& state, std::span<const std::string> parameters) {
  DoorSession& session = state.session;
  state.newSinceDate = DefaultNewSinceDate(NowLocal());
  ClearTagTable(&state.tags);
  state.nonStop = false;
  session.spinnerPosition = 1;
  LoadDoorConfig(session, &state.config);
  // The local run is recognised only when "!" is the first parameter; anywhere else it has no
  // effect.
  if (!parameters.empty() && parameters[0] == "!") {
    SetLocalCaller(session);
  } else {
    StartDoorRun(session);
  }
  LoadTagFile(state);
  // All area parameters are applied before any command runs, so "L -5" lists area 5 just as "-5 L"
  // does. With several of them the last one counts.
  for (const std::string& parameter : parameters) {
    if (std::optional<uint16_t> area = AreaParameter(UpperCase(parameter))) SetCallerWord(state, exit_info::kFileArea, *area);
  }
  LoadCurrentArea(state, CallerWord(state, exit_info::kFileArea));
  for (const std::string& parameter : parameters) {
    DispatchCommand(state, parameter);
    // Escape drops the remaining commands but not the ending: the tags are still saved below.
    if (session.lastKey == kKeyEscape) break;
  }
  // Must come before EndProgram, so that tags set by the commands above reach the tag file.
  SaveTagFile(state);
  session.statusLine = false;
  DoorClearScreen(session);
  DoorWriteLn(session, "Back 2 bbs..");
  DoorDelay(session, 200);
  EndProgram(session, 0);
}

}  // namespace kvr
