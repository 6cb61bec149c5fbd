// The door console: every screen text of a door goes to the local screen and,
// unless the session is local, to the caller as text with ANSI sequences.
// Columns and rows count from 1; colours are the PC text colours 0 to 15.
// Each operation's bytes for the line go out in one piece at its end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

struct DoorSession;

// The SGR foreground numbers of the PC colours 0 to 7 (a background adds 10).
constexpr uint8_t kAnsiColors[8] = {30, 34, 32, 36, 31, 35, 33, 37};

// The remote sequences, exactly as sent.
std::string CursorSequence(int col, int row);
std::string ColorSequence(int foreground, int background);
std::string ForegroundSequence(int foreground);

void DoorWritePlain(DoorSession& session, std::string_view text);
void DoorWriteLnPlain(DoorSession& session, std::string_view text);
void DoorNewLine(DoorSession& session);
// Coloured by character class (upper, lower, digit, other), a colour sequence
// wherever the class changes.
void DoorWrite(DoorSession& session, std::string_view text);
void DoorWriteLn(DoorSession& session, std::string_view text);
void DoorWriteAtPlain(DoorSession& session, int col, int row, std::string_view text);
// A full colour sequence before every classed byte.
void DoorWriteAt(DoorSession& session, int col, int row, std::string_view text);
void DoorWriteCentered(DoorSession& session, int row, std::string_view text);
void DoorWriteCenteredPlain(DoorSession& session, int row, std::string_view text);
void DoorSetColor(DoorSession& session, int foreground, int background);
void DoorSetForeground(DoorSession& session, int foreground, int background);
void RemoteClearScreen(DoorSession& session);
void DoorClearScreen(DoorSession& session);
void DoorHeaderLine(DoorSession& session);
// The caller's name bar at columns 20 to 60 of row 1, local only.
void StatusLine(DoorSession& session);
void VideoWriteAt(DoorSession& session, int col, int row, int foreground, int background,
                  std::string_view text);
// The file's bytes to the line and through the local console device (which
// interprets ANSI). False, showing nothing, when it cannot be opened.
bool DoorShowFile(DoorSession& session, std::string_view name);
std::string DoorReadLine(DoorSession& session, std::string_view initial, size_t maximum);
// Waits for a key in `keys` (letters raised to capitals); the key is left in lastKey.
void DoorWaitKey(DoorSession& session, std::string_view keys);
void DoorErase(DoorSession& session, int count);
void DoorFlashPrompt(DoorSession& session, std::string_view text, std::string_view keys);
// "Error: " and the message on both screens, then the end of the program;
// the sysop's notes get the message with `detail` (the path or setting it
// concerns, when there is one).
[[noreturn]] void FatalError(DoorSession& session, std::string_view message, std::string_view detail = {});

// A line on the local screen only, in the current colours (for the sysop).
void LocalLine(DoorSession& session, std::string_view text);

// Holds back the line bytes of the console operations made while it lives, so
// that a page drawn in many small pieces goes out in one: Finish sends them
// (when no operation or batch encloses it); key waits and pauses still send
// everything before they wait. Ending without Finish leaves the bytes queued
// for the next operation.
struct DoorBatch {
  explicit DoorBatch(DoorSession& session);
  ~DoorBatch();
  DoorBatch(const DoorBatch&) = delete;
  DoorBatch& operator=(const DoorBatch&) = delete;
  void Finish();
  DoorSession& session;
};

}  // namespace kvr
