// The configuration form and the setup run; see setup_form.h.
#include "setup/setup_form.h"

#include <array>
#include <span>

#include "platform/files.h"
#include "platform/text.h"
#include "setup/protocol_editor.h"

namespace kvr {

using namespace setup_key;

namespace {

// Edits the configuration record in memory through one table of fields, which drives both the
// drawing and the editing, and saves it once at the end. RunSetup loads the record, then draws the
// form, runs its loop, shows the exit screen and writes the file, in that order; the PROTOCOL
// parameter leads to the protocol editor instead. For the current position, RunSetupForm picks an
// editor by the field's kind and stores the result. The editor leaves its ending key in
// setupLastKey, and that key alone decides whether the loop moves on, opens the second page or
// stops.
enum class FieldKind : uint8_t { kPath, kText, kArchiveType, kYesNo, kColor };

// One field of the form: its label, where its value stands, how it is edited.
struct FormField {
  const char* label;
  int labelCol, labelRow;
  int valueCol, valueRow;
  FieldKind kind;
  int width;        // text fields
  // Tells where the value lives; the kind decides whether it is read and written as text or as a
  // single byte, so the two have to agree.
  size_t offset;    // in the ConfigRecord
};

// In the order of the form positions 3 to 23. Rows 12 to 15 are labelled
// the other way round from the doors' use of the two letter colours, and
// the DIGITS row (15) is visited before the extended row (14).
constexpr FormField kFormFields[] = {
    {"Path to easttag compatible tagfile:", 7, 4, 43, 4, FieldKind::kPath, 30, config::kTagFileDir},
    {"Path to protocols:", 7, 5, 26, 5, FieldKind::kPath, 30, config::kProtocolDir},
    {"Upload directory:", 7, 6, 25, 6, FieldKind::kPath, 30, config::kUploadDir},
    {"Private upload dir:", 7, 7, 27, 7, FieldKind::kPath, 30, config::kPrivateUploadDir},
    {"Bannerfile: ", 7, 8, 19, 8, FieldKind::kText, 30, config::kBannerFile},
    {"NewArchive:", 50, 8, 63, 8, FieldKind::kArchiveType, 4, config::kNewArchiveType},
    {"File to add to archive :", 7, 9, 32, 9, FieldKind::kText, 40, config::kCommercialFile},
    {"ICE for listing:", 42, 10, 59, 10, FieldKind::kYesNo, 4, config::kIceListing},
    {"X-Ternal fileviewing:", 7, 10, 7, 11, FieldKind::kText, 34, config::kViewerCommand},
    {"Color fo NO ice:", 42, 11, 59, 11, FieldKind::kColor, 3, config::kPlainDescColor},
    {"Color for UPPERCASE abc:", 7, 12, 32, 12, FieldKind::kColor, 3, config::kLowerCaseColor},
    {"Color for LOWERCASE abc:", 7, 13, 32, 13, FieldKind::kColor, 3, config::kUpperCaseColor},
    {"Color for DIGITS 123:", 7, 15, 29, 15, FieldKind::kColor, 3, config::kDigitColor},
    {"Color for extended chars:", 7, 14, 33, 14, FieldKind::kColor, 3, config::kOtherCharColor},
    {"Color for DL-counter:", 7, 16, 29, 16, FieldKind::kColor, 3, config::kCounterColor},
    {"Normal area:", 42, 12, 55, 12, FieldKind::kColor, 3, config::kMenuNormalColor},
    {"Highlightedarea(fg):", 42, 13, 63, 13, FieldKind::kColor, 3, config::kMenuHighlightFg},
    {"Highlightedarea(bg):", 42, 14, 63, 14, FieldKind::kColor, 3, config::kMenuHighlightBg},
    {"FileName:", 42, 15, 52, 15, FieldKind::kColor, 3, config::kFileNameColor},
    {"FileSize:", 42, 16, 52, 16, FieldKind::kColor, 3, config::kFileSizeColor},
    {"Logoff after X-FER:", 42, 17, 62, 17, FieldKind::kYesNo, 4, config::kLogoffAfterTransfer},
};
// The 21 rows must match positions 3 to 23 (23 - 3 + 1 = 21). A new field therefore needs
// kLastFormPosition raised too, and its place in the table sets when it is visited.
static_assert(std::size(kFormFields) == kLastFormPosition - kFirstFormPosition + 1);

// Position 3 is row 0 of the table and position 23 is row 20. There is no range check, so callers
// must stay within the first and last position.
const FormField& FieldAt(int position) { return kFormFields[position - kFirstFormPosition]; }

// One text of the colour preview, on black in its colour (the highlighted
// area text on its own background).
struct PreviewText {
  const char* text;
  int col, row;
  size_t foreground;
  size_t background;   // 0: black
};

// ABC and def use the same offsets as the UPPERCASE and LOWERCASE fields of the form, so each
// sample follows the number shown beside its label. Swap the offsets in both tables or in neither.
constexpr PreviewText kPreview[] = {
    {"ABC", 6, 19, config::kLowerCaseColor, 0},
    {"def", 9, 19, config::kUpperCaseColor, 0},
    {"123", 12, 19, config::kDigitColor, 0},
    {"$%^", 15, 19, config::kOtherCharColor, 0},
    {"[002]", 19, 19, config::kCounterColor, 0},
    {"[ Normal area text      ]", 6, 20, config::kMenuNormalColor, 0},
    {"[ Highlighted area text ]", 6, 21, config::kMenuHighlightFg, config::kMenuHighlightBg},
    {"FileName.ext", 42, 20, config::kFileNameColor, 0},
    {"12947463", 56, 20, config::kFileSizeColor, 0},
    {"Description color if NO ice", 42, 21, config::kPlainDescColor, 0},
};

struct DirectoryCheck {
  size_t offset;
  const char* message;
};

constexpr DirectoryCheck kDirectoryChecks[] = {
    {config::kTagFileDir, "The TAGFILE path is NOT correct!"},
    {config::kProtocolDir, "The ICEZMODEM directory is NOT correct!"},
    {config::kUploadDir, "The UPLOAD directory is NOT correct!"},
};

// Lines of the exit screen between its first and last line.
constexpr const char* kSupportLines[] = {
    "  KVR.CFG holds the settings of the lister and of both transfer doors;",
    "  keep every Kestrova program in this one directory.",
};

constexpr uint8_t kLightShade = 177;

// The ring is closed in both directions: 23 is followed by 3, and going back from 3 leads to 23.
int NextPosition(int position) { return position == kLastFormPosition ? kFirstFormPosition : position + 1; }
int PreviousPosition(int position) { return position == kFirstFormPosition ? kLastFormPosition : position - 1; }

void DrawTitleRow(SetupScreen* setup) {
  SetTextAttr(setup, 0, 7);
  // The blanks replace the shading over the full row first; the title then overwrites part of
  // them.
  ScreenWrite(setup, 1, 1, std::string(kScreenColumns, ' '));
  ScreenWrite(setup, 2, 1, "Kestrova setup-utility v1.5");
}

// The shaded background and the title row, as both pages start.
void DrawPageBackground(SetupScreen* setup) {
  SetTextAttr(setup, 7, 0);
  ScreenFill(setup, kLightShade);
  // Leaves black on light grey as the current attribute, so both pages set their own colour before
  // drawing a frame.
  DrawTitleRow(setup);
}

// A text field's value as the form shows it: cut to its field, as the
// editor keeps it.
void DrawTextValue(SetupScreen* setup, const FormField& field, std::string_view text) {
  ScreenWrite(setup, field.valueCol, field.valueRow, PadText(text, field.width, ' '));
}

}  // namespace

std::string ArchiveTypeName(uint8_t type) {
  constexpr const char* kNames[] = {"None", "ARJ ", "ZIP ", "RAR "};
  // The names are four characters wide so that a shorter one covers the one before it on the
  // screen. A type outside the table is padded likewise: 7 becomes "7" and three blanks.
  if (type < std::size(kNames)) return kNames[type];
  return PadText(IntToStr(type), 4, ' ');
}

void DrawSetupForm(SetupScreen* setup, const ConfigRecord& record) {
  ScreenClear(setup);
  CursorOff(setup);
  DrawPageBackground(setup);
  SetTextAttr(setup, 8, 7);
  DrawBox(setup, 5, 3, 76, 23);
  ScreenWrite(setup, 6, 23, " Jump on ESC when ready, (F1 for next page) ");
  SetTextAttr(setup, 7, 0);
  // Has to follow the large frame: DrawBox blanks its inside, so the other order would wipe this
  // one out.
  DrawBox(setup, 3, 18, 77, 22);

  SetTextAttr(setup, 15, 7);
  for (const FormField& field : kFormFields) ScreenWrite(setup, field.labelCol, field.labelRow, field.label);
  ScreenWrite(setup, 7, 17, "(use LEFT/RIGHT to change)");

  SetTextAttr(setup, 0, 7);
  for (const FormField& field : kFormFields) {
    switch (field.kind) {
      case FieldKind::kPath:
      case FieldKind::kText:
        DrawTextValue(setup, field, ConfigText(record, field.offset));
        break;
      case FieldKind::kArchiveType:
        ScreenWrite(setup, field.valueCol, field.valueRow, ArchiveTypeName(ConfigByte(record, field.offset)));
        break;
      case FieldKind::kYesNo:
        ScreenWrite(setup, field.valueCol, field.valueRow, YesNoText(ConfigByte(record, field.offset)));
        break;
      case FieldKind::kColor: {
        std::string number = IntToStr(ConfigByte(record, field.offset));
        // The remaining colours go unpadded onto the freshly blanked frame; EditColor pads to
        // three when it rewrites them, so that 9 after 10 leaves no stray digit.
        if (field.offset == config::kPlainDescColor) number = PadText(number, 3, ' ');
        ScreenWrite(setup, field.valueCol, field.valueRow, number);
        break;
      }
    }
  }
  // Comes last because it changes the current attribute with each sample, and because the lower
  // frame would otherwise blank it.
  DrawColorPreview(setup, record);
}

void DrawColorPreview(SetupScreen* setup, const ConfigRecord& record) {
  for (const PreviewText& text : kPreview) {
    // Since 0 stands for black here, a setting stored at offset 0 of the record could not serve as
    // a background.
    int background = text.background == 0 ? 0 : ConfigByte(record, text.background);
    SetTextAttr(setup, ConfigByte(record, text.foreground), background);
    ScreenWrite(setup, text.col, text.row, text.text);
  }
}

uint8_t EditArchiveType(SetupScreen* setup, int col, int row, uint8_t type) {
  for (;;) {
    ScreenWrite(setup, col, row, ArchiveTypeName(type));
    SetupGotoXY(setup, col, row);
    CursorOn(setup);
    uint8_t key = SetupReadByte(setup);
    // Extended keys arrive as a 0 followed by a scan code; only the scan code is kept, and it is
    // what the form loop later sees.
    if (key == 0) key = SetupReadByte(setup);
    setup->setupLastKey = key;
    CursorOff(setup);
    // The two limits differ for a type above 3: Left does nothing, while Right steps it down, for
    // instance from 7 to 6, until it is back among the named types.
    if (key == kScanRight && type > 0) --type;
    if (key == kScanLeft && type < 3) ++type;
    if (key == kEnter || key == kScanUp || key == kScanDown) return type;
  }
}

void EditColor(SetupScreen* setup, ConfigRecord* record, int position) {
  const KeySet keys = MakeKeySet({kEnter, kEscape, kScanF1, kScanUp, kScanLeft, kScanRight, kScanDown});
  const FormField& current = FieldAt(position);
  for (;;) {
    SetTextAttr(setup, 0, 7);
    for (const FormField& field : kFormFields)
      if (field.kind == FieldKind::kColor)
        ScreenWrite(setup, field.valueCol, field.valueRow,
                    PadText(IntToStr(ConfigByte(*record, field.offset)), 3, ' '));
    SetupGotoXY(setup, current.valueCol, current.valueRow);
    DrawColorPreview(setup, *record);
    CursorOn(setup);
    WaitKeyIn(setup, keys);
    // WaitKeyIn reports the raw scan code, but RunSetupForm opens the second page on kF1, the code
    // EditText gives for the same key.
    if (setup->setupLastKey == kScanF1) setup->setupLastKey = kF1;
    CursorOff(setup);
    uint8_t key = setup->setupLastKey;
    if (key == kScanLeft || key == kScanRight) {
      // Byte arithmetic, so a stored 0 lowered wraps above 15 and becomes 1.
      uint8_t colour = ConfigByte(*record, current.offset);
      colour = static_cast<uint8_t>(key == kScanLeft ? colour + 1 : colour - 1);
      // Lowering 1 gives 0 and so 15; raising 15 gives 16, which the next line turns into 1.
      if (colour == 0) colour = 15;
      if (colour > 15) colour = 1;
      // Stored at once, so the next pass of the loop shows the new number and preview. Leaving
      // with ESC does not bring the old colour back.
      SetConfigByte(record, current.offset, colour);
    }
    if (key == kF1 || key == kEnter || key == kEscape || key == kScanUp || key == kScanDown) return;
  }
}

void VirusCheckPage(SetupScreen* setup, ConfigRecord* record) {
  std::array<uint8_t, 4000> saved = ScreenImage(setup->screen);
  DrawPageBackground(setup);
  SetTextAttr(setup, 8, 7);
  DrawBox(setup, 5, 3, 76, 23);
  ScreenWrite(setup, 6, 23, " Jump on ESC to return to main ");
  DrawBox(setup, 3, 18, 77, 22);
  SetTextAttr(setup, 15, 7);
  ScreenWrite(setup, 5, 19, "Use the \"@\" character for the dir that is to be scanned!");
  ScreenWrite(setup, 5, 20, "this character will be replaced by the dir!");
  ScreenWrite(setup, 7, 4, "Commandline for viruschecker (blank for no viruscheck):");
  constexpr int kWidth = 40;
  ScreenWrite(setup, 7, 5, PadText(ConfigText(*record, config::kVirusCheckCommand), kWidth, ' '));
  // EditText also returns on Enter and the arrow codes; those only start the same field again with
  // the text just stored.
  do {
    std::string text = EditText(setup, 7, 5, ConfigText(*record, config::kVirusCheckCommand), kWidth);
    SetConfigText(record, config::kVirusCheckCommand, text);
  } while (setup->setupLastKey != kEscape);
  // Without this the form loop would take the ESC of this page for its own and end the setup.
  setup->setupLastKey = 0;
  ScreenSetImage(&setup->screen, saved);
}

void RunSetupForm(SetupScreen* setup, ConfigRecord* record) {
  int position = kFirstFormPosition;
  do {
    // Needed on every pass: EditColor and VirusCheckPage leave other colours behind, and the
    // archive and yes/no editors draw with the current attribute.
    SetTextAttr(setup, 0, 7);
    const FormField& field = FieldAt(position);
    switch (field.kind) {
      case FieldKind::kPath:
        SetConfigText(record, field.offset,
                      EditPath(setup, field.valueCol, field.valueRow, ConfigText(*record, field.offset),
                               field.width));
        break;
      case FieldKind::kText:
        SetConfigText(record, field.offset,
                      EditText(setup, field.valueCol, field.valueRow, ConfigText(*record, field.offset),
                               field.width));
        break;
      case FieldKind::kArchiveType:
        SetConfigByte(record, field.offset,
                      EditArchiveType(setup, field.valueCol, field.valueRow, ConfigByte(*record, field.offset)));
        break;
      case FieldKind::kYesNo:
        SetConfigByte(record, field.offset,
                      EditYesNo(setup, field.valueCol, field.valueRow, ConfigByte(*record, field.offset)));
        break;
      case FieldKind::kColor:
        EditColor(setup, record, position);
        break;
    }
    switch (setup->setupLastKey) {
      case kEnter:
      // Two codes for one key: EditText translates the arrows to kDown and kUp, while the archive,
      // yes/no and colour editors leave the raw scan codes.
      case kScanDown:
      case kDown:
        position = NextPosition(position);
        break;
      case kScanUp:
      case kUp:
        position = PreviousPosition(position);
        break;
      case kF1:
        // Reached from path, text and colour fields; the archive and yes/no editors do not return
        // on F1. The position is unchanged, so the same field is edited again afterwards.
        VirusCheckPage(setup, record);
        break;
      default:   // F2, Shift-F1, Shift-F2: the same field again
        break;
    }
  } while (setup->setupLastKey != kEscape);
}

// The checks only inform: whatever they find, RunSetup goes on to save the record. An empty path
// raises no message, because DirExists accepts it.
void LeaveSetupForm(SetupScreen* setup, const ConfigRecord& record) {
  for (const DirectoryCheck& check : kDirectoryChecks)
    if (!DirExists(ConfigText(record, check.offset))) MessageBox(setup, check.message);
  ScreenClear(setup);
  SetupGotoXY(setup, 1, 1);
  // From here the text goes out at the screen's own cursor in the colours of ScreenSetColors; the
  // attribute set by SetTextAttr plays no part.
  Screen* screen = &setup->screen;
  ScreenSetColors(screen, 15, 0);
  // The blank after \xFE matters: a hex escape takes in every hex digit that follows it.
  ScreenWrite(screen, "\xFE Thanx for using...\r\n\r\n");
  for (const char* line : kSupportLines) ScreenWrite(screen, std::string(line) + "\r\n");
  ScreenSetColors(screen, 7, 0);
  ScreenWrite(screen, "\xFE \"KVR_STP PROTOCOL\" for protocol editting\r\n");
  CursorOn(setup);
}

int RunSetup(SetupScreen* setup, std::string_view programDir, std::string_view parameter) {
  setup->navKeysEnabled = true;
  std::string path = std::string(programDir) + "KVR.CFG";
  ConfigRecord record;
  LoadSetupConfig(path, &record);
  // SetupReadByte throws from any depth, even from a message box on leaving. The save stands after
  // this block, so an interrupted run cannot write a half-edited record.
  try {
    if (UpperCase(parameter) == "PROTOCOL") return ProtocolList(setup, programDir);
    DrawSetupForm(setup, record);
    RunSetupForm(setup, &record);
    LeaveSetupForm(setup, record);
  } catch (const SetupInputEnded&) {
    ScreenClear(setup);
    SetupGotoXY(setup, 1, 1);
    ShowSetupFailure(setup,
                     "the setup ended before ESC (its terminal closed or it was stopped); nothing was saved");
    return kSetupFailureExitCode;
  }
  int error = 0;
  // The exit screen is already up at this point and is not cleared, so a failure message appears
  // below its lines.
  if (!SaveSetupConfig(path, record, &error)) {
    ShowSetupFailure(setup,
                     "cannot write " + path + " (" + OsErrorText(error) + "); the old file is kept as it was");
    return kSetupFailureExitCode;
  }
  return 0;
}

}  // namespace kvr
