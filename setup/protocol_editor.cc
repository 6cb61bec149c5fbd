// The protocol editor; see protocol_editor.h.
#include "setup/protocol_editor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/text.h"

namespace kvr {

using namespace setup_key;

namespace {

// Lets the user pick one entry of the protocol table from a list and edit it in a form, working on
// a single copy in memory. ProtocolList owns that table: it loads it, hands it by pointer to
// ProtocolForm, and writes it back after ESC. The form changes entries in place, so it has no way
// to cancel an edit. Both loops steer by setupLastKey, which the key and text routines leave
// behind. When input ends, SetupInputEnded passes through both and the final save is skipped.
constexpr int kListWidth = 57;   // the name column of a list row

// One field of the entry form.
struct EntryField {
  const char* label;
  int labelRow;
  int valueCol;
  int width;
  std::string ProtocolEntry::*text;
};

constexpr EntryField kEntryFields[] = {
    {"Char used to activate:", 8, 29, 1, &ProtocolEntry::activationChar},
    {"Name of protocol:", 9, 25, 40, &ProtocolEntry::name},
    {"Comline(download):", 10, 25, 50, &ProtocolEntry::downloadCommand},
    {"Comline(upload):", 11, 25, 50, &ProtocolEntry::uploadCommand},
};
constexpr int kFieldCount = static_cast<int>(std::size(kEntryFields));

constexpr const char* kHelpLines[] = {
    "The Protocol you install MUST support the DSZ.LOG logfile",
    "it, therefore, must write the logfile in the same directory",
    "where your DSZLOG variable points to (eg. SET DSZLOG=C:\\DSZ.LOG)",
    "With comport and download-listfile (that must be supported too)",
    "The download-listfile is located in you RA-dir and named: FILESDWN.LST",
    "Use *U for upload directory",
    "Use *B for current BAUD-RATE",
    "Use *L for logfile position (is DSZLOG variable)",
};

// With a one-character key the row is 1 + 3 + 57 + 1 + 1 + 1 = 64 columns, exactly the inside of
// the list box from column 9 to 72. Change kListWidth and the box together.
std::string ListRow(int number, const ProtocolEntry& entry) {
  return " " + PadText(IntToStr(number), 3, ' ') + PadText(entry.name, kListWidth, ' ') + " " +
         entry.activationChar + " ";
}

// A failure before or after the list: a clear screen with the message.
int ListFailure(SetupScreen* setup, const std::string& message) {
  ScreenClear(setup);
  // ScreenClear leaves the cursor where it was, and ShowSetupFailure starts a new line unless the
  // cursor is in the left column, so this step puts the message on the top row.
  SetupGotoXY(setup, 1, 1);
  ShowSetupFailure(setup, message);
  return kSetupFailureExitCode;
}

}  // namespace

int ProtocolList(SetupScreen* setup, std::string_view programDir) {
  CursorOff(setup);
  SetTextAttr(setup, 0, 7);
  ScreenFill(setup, 177);
  SetTextAttr(setup, 8, 7);
  DrawBox(setup, 8, 3, 73, 14);
  ScreenWrite(setup, 9, 3, " Protocol-listing ");

  std::string path = std::string(programDir) + "KVRPROT.CFG";
  ProtocolTable table;
  int error = 0;
  size_t bytesRead = 0;
  switch (ReadProtocolTable(path, &table, &error, &bytesRead)) {
    case ProtocolFileStatus::kLoaded:
      break;
    case ProtocolFileStatus::kNotOpened:
      // Only a missing file is created; one that exists but cannot be read
      // is not replaced by the empty table.
      if (error != ENOENT) return ListFailure(setup, "cannot read " + path + " (" + OsErrorText(error) + ")");
      if (!SaveProtocolTable(path, table, &error))
        return ListFailure(setup, "cannot create " + path + " (" + OsErrorText(error) + ")");
      break;
    // Returning before the key loop means the save after it is not reached, so the short file
    // stays untouched.
    case ProtocolFileStatus::kShort:
      return ListFailure(setup, "disk read error: " + path + " holds " + std::to_string(bytesRead) + " of " +
                                    std::to_string(kProtocolTableSize) + " bytes");
  }

  // WaitKeyIn reports the second byte of an extended key like a plain one and upper-cases typed
  // letters, so a typed h or p moves the bar just as Up and Down do.
  const KeySet keys = MakeKeySet({kEnter, kEscape, 'H', 'P'});
  int selected = 1;
  do {
    for (int number = 1; number <= static_cast<int>(kProtocolCount); ++number) {
      if (number == selected) {
        SetTextAttr(setup, 15, 1);
      } else {
        SetTextAttr(setup, 0, 7);
      }
      ScreenWrite(setup, 9, 3 + number, ListRow(number, table[static_cast<size_t>(number - 1)]));
    }
    WaitKeyIn(setup, keys);
    if (setup->setupLastKey == 'P') ++selected;
    if (setup->setupLastKey == 'H') --selected;
    if (setup->setupLastKey == kEnter) ProtocolForm(setup, &table, selected);
    // Stops the bar at both ends: H on entry 1 gives 0, which is put back to 1. It also guarantees
    // ProtocolForm a valid number on the next pass.
    selected = std::clamp(selected, 1, static_cast<int>(kProtocolCount));
  } while (setup->setupLastKey != kEscape);

  CursorOn(setup);
  if (!SaveProtocolTable(path, table, &error))
    return ListFailure(setup,
                       "cannot write " + path + " (" + OsErrorText(error) + "); the old file is kept as it was");
  ScreenClear(setup);
  SetupGotoXY(setup, 1, 1);
  return 0;
}

void ProtocolForm(SetupScreen* setup, ProtocolTable* table, int number) {
  std::array<uint8_t, 4000> saved = ScreenImage(setup->screen);
  ProtocolHelp(setup);
  SetTextAttr(setup, 8, 7);
  DrawBox(setup, 4, 7, 77, 12);
  ScreenWrite(setup, 5, 7, " Current protocol (nr " + IntToStr(number) + ") ");
  SetTextAttr(setup, 15, 7);
  for (const EntryField& field : kEntryFields) ScreenWrite(setup, 6, field.labelRow, field.label);

  // A reference into the caller's table, so storing a field below is already the change that
  // ProtocolList saves. The number must be 1 to kProtocolCount; it is not checked here.
  ProtocolEntry& entry = (*table)[static_cast<size_t>(number - 1)];
  // The entry's values stand in their fields before any is edited, as each
  // editor leaves its field.
  SetTextAttr(setup, 0, 7);
  for (const EntryField& field : kEntryFields)
    ScreenWrite(setup, field.valueCol, field.labelRow, PadText(entry.*field.text, field.width, ' '));

  int current = 0;
  // EditText turns the Up and Down scan codes into kUp and kDown only while this flag is set, and
  // the switch below tests for those two codes.
  setup->navKeysEnabled = true;
  do {
    const EntryField& field = kEntryFields[current];
    std::string text = EditText(setup, field.valueCol, field.labelRow, entry.*field.text, field.width);
    if (field.text == &ProtocolEntry::activationChar) text = UpperCase(text);
    // Stored before the ending key is looked at, so ESC keeps what was typed in the last field
    // too.
    entry.*field.text = text;
    switch (setup->setupLastKey) {
      case kEnter:
      case kDown:
        current = (current + 1) % kFieldCount;
        break;
      case kUp:
        // Adding kFieldCount keeps the remainder from going negative: from field 0, (0 + 4 - 1) %
        // 4 gives 3, the last field.
        current = (current + kFieldCount - 1) % kFieldCount;
        break;
      default:   // F1, F2, Shift-F1, Shift-F2: the same field again
        break;
    }
  } while (setup->setupLastKey != kEscape);
  // The ESC that closed the form must not still be there when ProtocolList tests its own loop
  // condition, or the list would end as well.
  setup->setupLastKey = 0;
  ScreenSetImage(&setup->screen, saved);
}

void ProtocolHelp(SetupScreen* setup) {
  SetTextAttr(setup, 8, 7);
  DrawBox(setup, 4, 14, 77, 23);
  ScreenWrite(setup, 5, 14, " Protocol install-info ");
  SetTextAttr(setup, 0, 7);
  int row = 15;
  for (const char* line : kHelpLines) ScreenWrite(setup, 6, row++, line);
}

}  // namespace kvr
