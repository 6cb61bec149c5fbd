// The door console; see console.h.
#include "door/console.h"

#include "board/exit_info.h"
#include "door/serial.h"
#include "door/session.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kvr {
namespace {

// The header texts: 8 and 42 characters.
constexpr ScrambledText kHeaderName("Kestrova");
constexpr ScrambledText kHeaderTitle("File lists, tagging, searching & transfers");
// The build stops if a text changes its length or a terminating zero is stored with it.
static_assert(sizeof(kHeaderName.bytes) == 8);
static_assert(sizeof(kHeaderTitle.bytes) == 42);

// Marks one console operation: its line bytes go out in one piece when the
// outermost operation finishes.
class Operation {
 public:
  // DoorBatch raises the same counter. DoorWriteLn called on its own runs at depth 1, the
  // DoorWrite inside it at 2 and the colour change inside that at 3; only depth 1 flushes. Within
  // a batch each of them is one deeper and none flushes.
  explicit Operation(DoorSession& session) : session_(session) { ++session_.operationDepth; }
  ~Operation() { --session_.operationDepth; }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  // Must be called while the object lives, as the last step: the destructor only lowers the depth
  // and sends nothing, so an operation left by an exception keeps its bytes queued.
  void Finish(bool drawStatusLine) {
    if (drawStatusLine) StatusLine(session_);
    if (session_.operationDepth == 1) DoorFlush(session_);
  }

 private:
  DoorSession& session_;
};

enum class CharClass { kNone, kUpper, kLower, kDigit, kOther };

// Takes an unsigned byte so that code page 437 characters from 128 up count as kOther; as negative
// chars they would fall to kNone with the control characters.
CharClass ClassOf(uint8_t ch) {
  if (ch >= 'A' && ch <= 'Z') return CharClass::kUpper;
  if (ch >= 'a' && ch <= 'z') return CharClass::kLower;
  if (ch >= '0' && ch <= '9') return CharClass::kDigit;
  if (ch >= 32) return CharClass::kOther;
  return CharClass::kNone;
}

uint8_t ClassColor(const DoorSession& session, CharClass cls) {
  switch (cls) {
    case CharClass::kUpper: return session.upperColor;
    case CharClass::kLower: return session.lowerColor;
    case CharClass::kDigit: return session.digitColor;
    case CharClass::kOther: return session.otherColor;
    case CharClass::kNone: break;
  }
  return 7;
}

void LocalWrite(DoorSession& session, std::string_view text) { ScreenWrite(&session.screen, text); }

// The local cursor moves only to a position on the screen, as the PC's
// cursor positioning ignores coordinates outside it.
void LocalGoto(DoorSession& session, int col, int row) {
  if (col >= 1 && col <= kScreenColumns && row >= 1 && row <= kScreenRows) ScreenGotoWindow(&session.screen, col, row);
}

// Column and row go to the line as bytes.
int AsByte(int value) { return value & 0xFF; }

// A text of 42 characters gives (80 - 42) / 2 = 19; one too long for the row gives 0 instead of a
// negative number.
int CenteredColumn(std::string_view text) { return std::max(0, (80 - static_cast<int>(text.size())) / 2); }

// The decimal digits of `value` appended to `out`.
void AppendNumber(std::string* out, unsigned value) {
  char digits[10];
  int count = 0;
  // The digits come out last first and are then appended in reverse. The do loop makes 0 yield
  // "0", and ten places hold the largest 32-bit value.
  do digits[count++] = static_cast<char>('0' + value % 10);
  while ((value /= 10) != 0);
  while (count > 0) *out += digits[--count];
}

// "1;" or "0;" for the intensity, then the SGR number of the colour.
void AppendIntensityAndColor(std::string* out, int foreground) {
  // Only the low four bits count. Colour 12 gives "1;" and kAnsiColors[4], together "1;31".
  foreground &= 0x0F;
  *out += foreground >= 8 ? "1;" : "0;";
  AppendNumber(out, kAnsiColors[foreground % 8]);
}

}  // namespace

// The sequences are built in place: they are sent for nearly every
// character of a coloured text.
std::string CursorSequence(int col, int row) {
  // The row goes first, the reverse of the parameters: column 20, row 1 becomes ESC [1;20H.
  std::string sequence = "\x1b[";
  AppendNumber(&sequence, static_cast<unsigned>(AsByte(row)));
  sequence += ';';
  AppendNumber(&sequence, static_cast<unsigned>(AsByte(col)));
  sequence += 'H';
  return sequence;
}

// A background of 8 or more is sent as its number modulo 8, as the local
// screen shows it.
std::string ColorSequence(int foreground, int background) {
  std::string sequence = "\x1b[";
  AppendIntensityAndColor(&sequence, foreground);
  sequence += ';';
  // Foreground 14 on background 1 gives ESC [1;33;44m, where 44 is kAnsiColors[1] + 10.
  AppendNumber(&sequence, kAnsiColors[background % 8] + 10u);
  sequence += 'm';
  return sequence;
}

std::string ForegroundSequence(int foreground) {
  std::string sequence = "\x1b[";
  AppendIntensityAndColor(&sequence, foreground);
  sequence += 'm';
  return sequence;
}

void DoorWritePlain(DoorSession& session, std::string_view text) {
  Operation op(session);
  LocalWrite(session, text);
  RemoteWrite(session, text);
  op.Finish(false);
}

void DoorWriteLnPlain(DoorSession& session, std::string_view text) {
  Operation op(session);
  LocalWrite(session, text);
  LocalWrite(session, "\r\n");
  RemoteWrite(session, std::string(text) + "\r\n");
  op.Finish(false);
}

void DoorNewLine(DoorSession& session) {
  Operation op(session);
  LocalWrite(session, "\r\n");
  RemoteWrite(session, "\r\n");
  op.Finish(false);
}

// "AB 12" sends three colour sequences: before A, before the space and before 1. A control
// character sets the previous class back to kNone, so the character after it gets its colour again
// even if the class is the same.
void DoorWrite(DoorSession& session, std::string_view text) {
  Operation op(session);
  CharClass previous = CharClass::kNone;
  for (char ch : text) {
    CharClass cls = ClassOf(static_cast<uint8_t>(ch));
    if (cls != CharClass::kNone && cls != previous) DoorSetForeground(session, ClassColor(session, cls), 0);
    LocalWrite(session, std::string_view(&ch, 1));
    RemoteWrite(session, std::string_view(&ch, 1));
    previous = cls;
  }
  op.Finish(true);
}

void DoorWriteLn(DoorSession& session, std::string_view text) {
  Operation op(session);
  DoorWrite(session, text);
  LocalWrite(session, "\r\n");
  RemoteWrite(session, "\r\n");
  // The bar is drawn again after the line end, which can scroll the screen and carry row 1 away.
  op.Finish(true);
}

void DoorWriteAtPlain(DoorSession& session, int col, int row, std::string_view text) {
  Operation op(session);
  LocalGoto(session, col, row);
  LocalWrite(session, text);
  RemoteWrite(session, CursorSequence(col, row) + std::string(text));
  op.Finish(false);
}

// Unlike DoorWrite, this keeps no previous class: "AB" sends its colour twice, each time with
// background 0.
void DoorWriteAt(DoorSession& session, int col, int row, std::string_view text) {
  Operation op(session);
  RemoteWrite(session, CursorSequence(col, row));
  LocalGoto(session, col, row);
  for (char ch : text) {
    CharClass cls = ClassOf(static_cast<uint8_t>(ch));
    if (cls != CharClass::kNone) DoorSetColor(session, ClassColor(session, cls), 0);
    RemoteWrite(session, std::string_view(&ch, 1));
    LocalWrite(session, std::string_view(&ch, 1));
  }
  op.Finish(true);
}

void DoorWriteCentered(DoorSession& session, int row, std::string_view text) {
  DoorWriteAt(session, CenteredColumn(text), row, text);
}

void DoorWriteCenteredPlain(DoorSession& session, int row, std::string_view text) {
  DoorWriteAtPlain(session, CenteredColumn(text) + 1, row, text);
}

void DoorSetColor(DoorSession& session, int foreground, int background) {
  Operation op(session);
  ScreenSetColors(&session.screen, foreground, background);
  RemoteWrite(session, ColorSequence(foreground, background));
  op.Finish(false);
}

// The background reaches the local screen alone; the caller's terminal keeps the one it has.
void DoorSetForeground(DoorSession& session, int foreground, int background) {
  Operation op(session);
  ScreenSetColors(&session.screen, foreground, background);
  RemoteWrite(session, ForegroundSequence(foreground));
  op.Finish(false);
}

// The local screen is left untouched. The colours are reset before the clear because many
// terminals fill cleared cells with the current background.
void RemoteClearScreen(DoorSession& session) {
  Operation op(session);
  // Terminals of the xterm kind keep the cursor where it was on a clear: it
  // goes home too, so what follows starts at row 1, column 1 everywhere.
  RemoteWrite(session, "\x1b[0m\x1b[2J" + CursorSequence(1, 1));
  op.Finish(false);
}

void DoorClearScreen(DoorSession& session) {
  Operation op(session);
  RemoteClearScreen(session);
  ScreenClearWindow(&session.screen);
  DoorHeaderLine(session);
  // DoorHeaderLine has already ended its own line, so this leaves one blank row below the header.
  DoorNewLine(session);
  op.Finish(true);
}

void DoorHeaderLine(DoorSession& session) {
  Operation op(session);
  DoorWrite(session, "\xFA\xFE ");
  DoorSetColor(session, session.digitColor, 0);
  // Written plain so that the whole name keeps the digit colour; DoorWrite would colour it by
  // class.
  DoorWritePlain(session, Unscramble(kHeaderName));
  // The header is 3 + 8 + 1 + 42 + 3 = 57 characters, so it fits on one row.
  DoorWriteLn(session, " " + Unscramble(kHeaderTitle) + " \xFE\xFA");
  op.Finish(true);
}

void StatusLine(DoorSession& session) {
  if (!session.statusLine) return;
  std::string name = GetShortString(session.exitInfo, exit_info::kUserName, exit_info::kNameLength);
  // One blank and 40 padded characters fill columns 20 to 60, so a shorter name leaves nothing of
  // a longer one behind.
  VideoWriteAt(session, 20, 1, 0, 7, " " + PadRight(name, 40));
}

void VideoWriteAt(DoorSession& session, int col, int row, int foreground, int background,
                  std::string_view text) {
  // The attribute holds the background in its high four bits: blue 1 on light grey 7 gives 7 * 16
  // + 1 = 0x71.
  ScreenPutCells(&session.screen, col, row, static_cast<uint8_t>(background * 16 + foreground), text);
}

bool DoorShowFile(DoorSession& session, std::string_view name) {
  Operation op(session);
  std::vector<uint8_t> bytes;
  int error = 0;
  // The error number is dropped: the caller learns only that the file was not shown. The status
  // line is drawn either way.
  bool opened = ReadFileBytes(name, &bytes, &error);
  if (opened) {
    std::string_view text = AsText(bytes);
    RemoteWrite(session, text);
    ScreenConsoleWrite(&session.screen, text);
  }
  op.Finish(true);
  return opened;
}

// `initial` is shown and becomes the start of the result, and backspace can delete it. It is not
// cut to `maximum`; if it is longer, it merely blocks further typing. Enter ends the input without
// moving to a new line, which is left to the caller.
std::string DoorReadLine(DoorSession& session, std::string_view initial, size_t maximum) {
  DoorWrite(session, initial);
  std::string line(initial);
  for (;;) {
    session.lastKey = DoorReadKey(session);
    uint8_t key = session.lastKey;
    if (key == kKeyEnter) break;
    if (key >= 32 && line.size() < maximum) {
      line += static_cast<char>(key);
      DoorWrite(session, std::string(1, static_cast<char>(key)));
    } else if (key == kKeyBackspace && !line.empty()) {
      line.pop_back();
      // Steps back, blanks the cell and steps back again. It is written plain because DoorWrite
      // would send a colour for the space.
      DoorWritePlain(session, "\b \b");
    }
  }
  return line;
}

void DoorWaitKey(DoorSession& session, std::string_view keys) {
  for (;;) {
    uint8_t key = DoorReadKey(session);
    if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
    session.lastKey = key;
    // The key is already a capital here, so `keys` must list letters as capitals: a small letter
    // in it never matches, and an empty `keys` never ends the wait.
    if (keys.find(static_cast<char>(key)) != std::string_view::npos) break;
  }
  StatusLine(session);
  DoorFlush(session);
}

void DoorErase(DoorSession& session, int count) {
  for (int i = 0; i < count; ++i) DoorWritePlain(session, "\b \b");
}

// Needs the cursor in column 1 and a text shorter than the row. The CR in `covered` takes the
// cursor back, so each shade is written over the one before: dark grey, light grey, then the class
// colours until a key comes, and back down again.
void DoorFlashPrompt(DoorSession& session, std::string_view text, std::string_view keys) {
  std::string covered = std::string(text) + "\r";
  DoorSetColor(session, 8, 0);
  DoorWritePlain(session, covered);
  DoorDelay(session, 80);
  DoorSetColor(session, 7, 0);
  DoorWritePlain(session, covered);
  DoorDelay(session, 80);
  DoorWrite(session, covered);
  DoorWaitKey(session, keys);
  DoorSetColor(session, 7, 0);
  DoorWritePlain(session, covered);
  DoorDelay(session, 80);
  DoorSetColor(session, 8, 0);
  // Without the CR the cursor stays behind the text, where DoorErase has to start: after 10
  // characters it stands in column 11, and ten erasures bring it to column 1.
  DoorWritePlain(session, text);
  DoorDelay(session, 80);
  DoorErase(session, static_cast<int>(text.size()));
}

void FatalError(DoorSession& session, std::string_view message, std::string_view detail) {
  // The detail goes into the sysop's notes alone; the caller sees just the message.
  NoteForSysop(session, "Error: " + std::string(message) + (detail.empty() ? "" : ": ") + std::string(detail));
  DoorSetColor(session, 12, 0);
  DoorWritePlain(session, "Error: ");
  DoorSetColor(session, 4, 0);
  DoorWriteLnPlain(session, message);
  // The pause also sends the queued line bytes, so the message goes out even when a batch still
  // encloses this call.
  DoorDelay(session, 50);
  EndProgram(session, 0);
}

DoorBatch::DoorBatch(DoorSession& session) : session(session) { ++session.operationDepth; }

DoorBatch::~DoorBatch() { --session.operationDepth; }

// Inside another batch or operation the depth is above 1 and the bytes wait for the outermost one.
// No status line is drawn here.
void DoorBatch::Finish() {
  if (session.operationDepth == 1) DoorFlush(session);
}

void LocalLine(DoorSession& session, std::string_view text) {
  LocalWrite(session, text);
  LocalWrite(session, "\r\n");
  // Shows the line at once, without waiting for a console operation to finish.
  TerminalRender(&session.terminal, session.screen);
}

}  // namespace kvr
