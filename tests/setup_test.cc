// End-to-end tests of the setup utility kvr_stp: the program installed in a
// board's program directory, its terminal a pty (TERM=xterm) whose master is
// read through libvterm, keys typed as xterm sends them. Drive C is the
// board's root, so the default directories C:\RA\... are the board's.
// Every wait is bounded.
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "board/protocol_table.h"
#include "door/config.h"
#include "tests/harness/board.h"
#include "tests/harness/caller.h"
#include "tests/harness/runner.h"
#include "tests/harness/text.h"

namespace kvr::harness {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 4000;
constexpr int kEndMs = 5000;

constexpr std::string_view kUp = "\x1b[A";
constexpr std::string_view kDown = "\x1b[B";
constexpr std::string_view kRight = "\x1b[C";
constexpr std::string_view kLeft = "\x1b[D";
constexpr std::string_view kF1 = "\x1bOP";
constexpr std::string_view kTitle = "Kestrova setup-utility v1.5";

std::string Repeat(std::string_view keys, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += keys;
  return all;
}

// The glyphs of `length` cells from (col, row).
std::string TextAt(const Caller& caller, int col, int row, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += CellAt(caller, col + i, row).glyph;
  return text;
}

bool WaitForTextAt(Caller* caller, int col, int row, std::string_view text) {
  int length = 0;
  for (char c : text) length += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return WaitFor(caller, [&](const Caller& c) { return TextAt(c, col, row, length) == text; }, kWaitMs);
}

bool WaitForCursor(Caller* caller, int col, int row) {
  return WaitFor(
      caller,
      [&](const Caller& c) {
        int atCol = 0, atRow = 0;
        CursorOf(c, &atCol, &atRow);
        return atCol == col && atRow == row;
      },
      kWaitMs);
}

std::string Where(const Caller& caller) {
  int col = 0, row = 0;
  CursorOf(caller, &col, &row);
  return "cursor at " + std::to_string(col) + "," + std::to_string(row) + "\n" + ScreenText(caller);
}

// A lone ESC, then quiet long enough for the terminal's decoder to take it
// as the key and not as the start of a sequence.
void PressEscape(Caller* caller) {
  ASSERT_TRUE(Send(caller, "\x1b"));
  Pump(caller, 80);
}

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeBoard(&scoped.board, &error)) << error;
    ASSERT_TRUE(InstallProgram(board(), "kvr_stp", &error)) << error;
    ASSERT_TRUE(OpenCaller(&caller, LineKind::kPty, &error)) << error;
    caller.utf8Output = true;   // the renderer sends the glyphs as UTF-8
  }

  const Board& board() const { return scoped.board; }
  std::string ConfigPath() const { return board().programDir + "/KVR.CFG"; }
  std::string ProtocolPath() const { return board().programDir + "/KVRPROT.CFG"; }

  // The default directories C:\RA\, C:\RA\IZM\ and C:\RA\UPLOAD\ (the
  // board's ra directory is drive C's RA), so no message box stops the end.
  void MakeDefaultDirectories(bool withUpload = true) {
    fs::create_directories(board().root + "/ra/izm");
    if (withUpload) fs::create_directories(board().root + "/ra/upload");
  }

  // Starts kvr_stp on the pty and waits for its first screen.
  void Start(std::vector<std::string> args = {}, std::string_view firstText = kTitle) {
    ProgramSpec spec = DoorSpec(board(), "kvr_stp", std::move(args));
    SetEnvironment(&spec, "KVR_CONSOLE", caller.doorLine);
    SetEnvironment(&spec, "TERM", "xterm");
    SetEnvironment(&spec, "KVR_DRIVE_C", board().root);
    spec.lines.push_back(&caller);
    std::string error;
    ASSERT_TRUE(StartProgram(spec, &setup, &error)) << error;
    ASSERT_TRUE(WaitForText(&caller, firstText, kWaitMs)) << ScreenText(caller);
  }

  // ESC on a form field: the directory checks pass, the file is written.
  void LeaveForm() {
    ASSERT_NO_FATAL_FAILURE(PressEscape(&caller));
    EXPECT_EQ(WaitProgram(&setup, kEndMs), Exited(0));
  }

  std::vector<uint8_t> SavedConfig() {
    std::vector<uint8_t> bytes = ReadFileBytes(ConfigPath()).value_or(std::vector<uint8_t>{});
    EXPECT_EQ(bytes.size(), kvr::kConfigSize);
    bytes.resize(kvr::kConfigSize);
    return bytes;
  }

  ScopedBoard scoped;
  Caller caller;
  Running setup;
};

TEST_F(SetupTest, FreshStartShowsTheFormAndEscSavesTheDefaults) {
  MakeDefaultDirectories(/*withUpload=*/false);
  ASSERT_NO_FATAL_FAILURE(Start());
  // The title can come in an earlier piece than the rest: the form is
  // whole once its last row, drawn last, has arrived.
  ASSERT_TRUE(WaitForTextAt(&caller, 1, 25, Repeat("▒", 80))) << ScreenText(caller);

  // The screen as the terminal shows it: title row, frame corners, the
  // shaded background, labels and values, the preview row in its colours.
  std::string shown = ScreenText(caller);
  EXPECT_EQ(RowText(caller, 1), " " + std::string(kTitle)) << shown;
  EXPECT_EQ(TextAt(caller, 1, 2, 80), Repeat("▒", 80)) << shown;
  EXPECT_EQ(TextAt(caller, 5, 3, 2), "╒═") << shown;
  EXPECT_EQ(TextAt(caller, 75, 3, 2), "═╕") << shown;
  EXPECT_EQ(TextAt(caller, 5, 23, 45), "╘ Jump on ESC when ready, (F1 for next page) ") << shown;
  EXPECT_EQ(TextAt(caller, 76, 23, 1), "╛") << shown;
  EXPECT_EQ(TextAt(caller, 3, 18, 1), "╒") << shown;
  EXPECT_EQ(TextAt(caller, 7, 4, 42), "Path to easttag compatible tagfile: C:\\RA\\") << shown;
  EXPECT_EQ(TextAt(caller, 50, 8, 17), "NewArchive:  None") << shown;
  EXPECT_EQ(TextAt(caller, 42, 17, 24), "Logoff after X-FER: NOPE") << shown;
  EXPECT_EQ(TextAt(caller, 3, 19, 21), "│  ABCdef123$%^ [002]") << shown;
  EXPECT_EQ(TextAt(caller, 6, 21, 25), "[ Highlighted area text ]") << shown;
  struct Colour {
    int col, row;
    int foreground, background;
    bool bold;
  };
  constexpr Colour kPreview[] = {
      {6, 19, 7, 0, true},    // "ABC" in LowerCaseColor 15
      {9, 19, 7, 0, false},   // "def" in UpperCaseColor 7
      {12, 19, 4, 0, true},   // "123" in DigitColor 9
      {15, 19, 6, 0, true},   // "$%^" in OtherCharColor 11
      {19, 19, 3, 0, true},   // "[002]" in CounterColor 14
      {6, 21, 6, 6, true},    // 11 on 3
  };
  for (const Colour& colour : kPreview) {
    CellStyle style = CellAt(caller, colour.col, colour.row);
    EXPECT_EQ(style.foreground, colour.foreground) << colour.col << "," << colour.row;
    EXPECT_EQ(style.background, colour.background) << colour.col << "," << colour.row;
    EXPECT_EQ(style.bold, colour.bold) << colour.col << "," << colour.row;
  }

  ASSERT_NO_FATAL_FAILURE(PressEscape(&caller));
  ASSERT_TRUE(WaitForText(&caller, "The UPLOAD directory is NOT correct!", kWaitMs)) << ScreenText(caller);
  EXPECT_NE(RowText(caller, 8).find(" Bericht "), std::string::npos) << ScreenText(caller);
  ASSERT_TRUE(Send(&caller, "\r"));
  EXPECT_EQ(WaitProgram(&setup, kEndMs), Exited(0));
  EXPECT_EQ(caller.raw.find("TAGFILE"), std::string::npos);
  EXPECT_EQ(caller.raw.find("ICEZMODEM"), std::string::npos);

  std::vector<uint8_t> saved = SavedConfig();
  EXPECT_EQ(std::vector<uint8_t>(saved.begin() + 142, saved.begin() + 153),
            (std::vector<uint8_t>{15, 7, 11, 9, 14, 0, 0, 7, 11, 3, 0}));
  kvr::ConfigRecord defaults = kvr::DefaultConfig();
  EXPECT_EQ(saved, std::vector<uint8_t>(defaults.bytes.begin(), defaults.bytes.end()));
  std::string dump = ReadScreenDump(board()).value_or("");
  EXPECT_TRUE(dump.starts_with("■ Thanx for using...\n")) << dump;
}

TEST_F(SetupTest, UpAndDownRunRoundTheForm) {
  MakeDefaultDirectories();
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitForCursor(&caller, 43, 4)) << Where(caller);   // the first field
  ASSERT_TRUE(Send(&caller, kUp));
  ASSERT_TRUE(WaitForCursor(&caller, 62, 17)) << Where(caller);  // "Logoff after X-FER:"
  ASSERT_TRUE(Send(&caller, kDown));
  ASSERT_TRUE(WaitForCursor(&caller, 43, 4)) << Where(caller);
  EXPECT_EQ(CellAt(caller, 43, 4).background, 4);   // the field being edited is white on blue
  ASSERT_TRUE(Send(&caller, kUp));
  ASSERT_TRUE(WaitForCursor(&caller, 62, 17)) << Where(caller);
  LeaveForm();
}

TEST_F(SetupTest, NewArchiveSelectorStopsAtRar) {
  MakeDefaultDirectories();
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(Send(&caller, Repeat(kDown, 5)));
  ASSERT_TRUE(WaitForCursor(&caller, 63, 8)) << Where(caller);
  for (std::string_view name : {"ARJ ", "ZIP ", "RAR "}) {
    ASSERT_TRUE(Send(&caller, kLeft));
    ASSERT_TRUE(WaitForTextAt(&caller, 63, 8, name)) << Where(caller);
  }
  // A fourth Left keeps RAR: one Right then shows ZIP.
  ASSERT_TRUE(Send(&caller, kLeft));
  ASSERT_TRUE(Send(&caller, kRight));
  ASSERT_TRUE(WaitForTextAt(&caller, 63, 8, "ZIP ")) << Where(caller);
  // ESC does not end the selector; Enter moves on to the next field.
  ASSERT_NO_FATAL_FAILURE(PressEscape(&caller));
  ASSERT_TRUE(Send(&caller, "\r"));
  ASSERT_TRUE(WaitForCursor(&caller, 32, 9)) << Where(caller);
  LeaveForm();
  EXPECT_EQ(SavedConfig()[kvr::config::kNewArchiveType], 2);
}

TEST_F(SetupTest, ColourOf15RaisedBecomes1) {
  MakeDefaultDirectories();
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(Send(&caller, Repeat(kDown, 10)));   // to "Color for UPPERCASE abc:"
  ASSERT_TRUE(WaitForCursor(&caller, 32, 12)) << Where(caller);
  ASSERT_TRUE(WaitForTextAt(&caller, 32, 12, "15 ")) << Where(caller);
  ASSERT_TRUE(Send(&caller, kLeft));
  ASSERT_TRUE(WaitForTextAt(&caller, 32, 12, "1  ")) << Where(caller);
  CellStyle preview = CellAt(caller, 6, 19);   // "ABC" now in blue
  EXPECT_EQ(preview.foreground, 4);
  EXPECT_FALSE(preview.bold);
  LeaveForm();
  EXPECT_EQ(SavedConfig()[kvr::config::kLowerCaseColor], 1);
}

TEST_F(SetupTest, SecondPageKeepsItsFieldUntilEsc) {
  MakeDefaultDirectories();
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(Send(&caller, kDown));   // "Path to protocols:"
  ASSERT_TRUE(WaitForCursor(&caller, 26, 5)) << Where(caller);
  ASSERT_TRUE(Send(&caller, kF1));
  ASSERT_TRUE(WaitForText(&caller, "Commandline for viruschecker (blank for no viruscheck):", kWaitMs))
      << ScreenText(caller);
  ASSERT_TRUE(WaitForCursor(&caller, 7, 5)) << Where(caller);
  EXPECT_EQ(TextAt(caller, 5, 19, 56), "Use the \"@\" character for the dir that is to be scanned!");
  // Each ending but ESC opens the same field again, cursor at its start.
  struct Step {
    std::string_view key;
    std::string_view typed;
    std::string_view field;
  };
  constexpr Step kSteps[] = {{"", "a", "a"}, {"\r", "b", "ba"}, {kUp, "c", "cba"}, {kDown, "d", "dcba"}};
  for (const Step& step : kSteps) {
    ASSERT_TRUE(Send(&caller, std::string(step.key) + std::string(step.typed)));
    ASSERT_TRUE(WaitForTextAt(&caller, 7, 5, std::string(step.field) + " ")) << Where(caller);
    EXPECT_NE(ScreenText(caller).find("Jump on ESC to return to main"), std::string::npos) << Where(caller);
  }
  ASSERT_NO_FATAL_FAILURE(PressEscape(&caller));
  ASSERT_TRUE(WaitForText(&caller, "Path to protocols:", kWaitMs)) << ScreenText(caller);
  ASSERT_TRUE(WaitForCursor(&caller, 26, 5)) << Where(caller);
  LeaveForm();
  std::vector<uint8_t> saved = SavedConfig();
  kvr::ConfigRecord record;
  std::copy(saved.begin(), saved.end(), record.bytes.begin());
  EXPECT_EQ(kvr::ConfigText(record, kvr::config::kVirusCheckCommand), "dcba");
  EXPECT_EQ(kvr::ConfigText(record, kvr::config::kProtocolDir), "C:\\RA\\IZM\\");
}

TEST_F(SetupTest, ProtocolEditorWritesTheTableAndLeavesKvrCfgAlone) {
  // A short KVR.CFG: the form would have written it back with 591 bytes.
  const std::string kShortConfig(100, '\x05');
  ASSERT_TRUE(WriteFileBytes(ConfigPath(), kShortConfig));
  ASSERT_NO_FATAL_FAILURE(Start({"PrOtOcOl"}, "Protocol-listing"));
  EXPECT_EQ(fs::file_size(ProtocolPath()), kvr::kProtocolTableSize);   // created at once
  EXPECT_EQ(TextAt(caller, 9, 4, 4), " 1  ") << ScreenText(caller);
  ASSERT_NO_FATAL_FAILURE(PressEscape(&caller));
  EXPECT_EQ(WaitProgram(&setup, kEndMs), Exited(0));
  EXPECT_EQ(ReadFileBytes(ProtocolPath()), std::vector<uint8_t>(kvr::kProtocolTableSize, 0));
  EXPECT_EQ(ReadFileText(ConfigPath()), kShortConfig);
}

TEST_F(SetupTest, ProtocolFormUpperCasesTheKeyAndRefusesA51stCharacter) {
  ASSERT_NO_FATAL_FAILURE(Start({"protocol"}, "Protocol-listing"));
  ASSERT_TRUE(Send(&caller, "\r"));
  ASSERT_TRUE(WaitForText(&caller, "Char used to activate:", kWaitMs)) << ScreenText(caller);
  ASSERT_TRUE(WaitForCursor(&caller, 29, 8)) << Where(caller);
  const std::string command = "DSZ.COM port 1 sz @C:\\RA\\FILESDWN.LST " + std::string(11, 'x');   // 49
  ASSERT_EQ(command.size(), 49u);
  ASSERT_TRUE(Send(&caller, "z\rZModem\r" + command + "yZ"));
  ASSERT_TRUE(WaitForCursor(&caller, 75, 10)) << Where(caller);
  EXPECT_EQ(TextAt(caller, 25, 10, 51), command + "y ") << Where(caller);
  ASSERT_NO_FATAL_FAILURE(PressEscape(&caller));
  ASSERT_TRUE(WaitForText(&caller, "ZModem", kWaitMs)) << ScreenText(caller);
  EXPECT_EQ(TextAt(caller, 70, 4, 3), " Z ") << ScreenText(caller);   // the list row's key column
  ASSERT_NO_FATAL_FAILURE(PressEscape(&caller));
  EXPECT_EQ(WaitProgram(&setup, kEndMs), Exited(0));

  std::vector<uint8_t> bytes = ReadFileBytes(ProtocolPath()).value_or(std::vector<uint8_t>{});
  ASSERT_EQ(bytes.size(), kvr::kProtocolTableSize);
  kvr::ProtocolTable table = kvr::DecodeProtocolTable(bytes);
  EXPECT_EQ(table[0], (kvr::ProtocolEntry{"Z", "ZModem", command + "y", ""}));
  EXPECT_FALSE(fs::exists(ConfigPath()));
}

TEST_F(SetupTest, FailedWriteKeepsTheOldFileAndSaysSo) {
  MakeDefaultDirectories();
  // KVR.CFG is a directory: it cannot be read, and nothing can be renamed over it.
  fs::create_directories(ConfigPath());
  ASSERT_TRUE(WriteFileBytes(ConfigPath() + "/inside", "kept"));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(PressEscape(&caller));
  EXPECT_EQ(WaitProgram(&setup, kEndMs), Exited(1));
  std::string dump = ReadScreenDump(board()).value_or("");
  EXPECT_NE(dump.find("Error: cannot write " + ConfigPath()), std::string::npos) << dump;
  EXPECT_EQ(ReadFileText(ConfigPath() + "/inside"), "kept");
  for (const auto& entry : fs::directory_iterator(board().programDir))
    EXPECT_TRUE(entry.path().filename() == "KVR.CFG" || entry.path().filename() == "kvr_stp") << entry.path();
}

// Six setups at once, each on a pty that is its controlling terminal (no
// KVR_CONSOLE: /dev/tty), keys typed 150 ms apart, ESC among them: every
// ESC is taken as the key, the exit screen is drawn once, before the
// terminal is put back as it was found.
TEST(SetupStress, ParallelRunsOnTheirControllingTerminals) {
  constexpr int kRuns = 6;
  constexpr auto kGap = std::chrono::milliseconds(150);
  constexpr auto kLimit = std::chrono::seconds(20);
  // Down to "Path to protocols:", F1, "x" on the second page, ESC back to
  // the form, Down, ESC to leave.
  const std::vector<std::string> keys = {std::string(kDown), std::string(kF1), "x", "\x1b", std::string(kDown),
                                         "\x1b"};
  struct Run {
    ScopedBoard scoped;
    Caller caller;
    Running setup;
    termios before{};
    size_t typed = 0;
    bool formShown = false;
    std::chrono::steady_clock::time_point lastKey{};
  };
  std::vector<std::unique_ptr<Run>> runs;
  std::vector<Caller*> callers;
  for (int i = 0; i < kRuns; ++i) {
    auto run = std::make_unique<Run>();
    std::string error;
    ASSERT_TRUE(MakeBoard(&run->scoped.board, &error)) << error;
    ASSERT_TRUE(InstallProgram(run->scoped.board, "kvr_stp", &error)) << error;
    fs::create_directories(run->scoped.board.root + "/ra/izm");
    fs::create_directories(run->scoped.board.root + "/ra/upload");
    ASSERT_TRUE(OpenCaller(&run->caller, LineKind::kPty, &error)) << error;
    run->caller.utf8Output = true;
    ASSERT_EQ(tcgetattr(run->caller.callerFd, &run->before), 0);
    ProgramSpec spec = DoorSpec(run->scoped.board, "kvr_stp");
    UnsetEnvironment(&spec, "KVR_CONSOLE");
    SetEnvironment(&spec, "TERM", "xterm");
    SetEnvironment(&spec, "KVR_DRIVE_C", run->scoped.board.root);
    AttachControllingTerminal(&spec, &run->caller);
    ASSERT_TRUE(StartProgram(spec, &run->setup, &error)) << error;
    callers.push_back(&run->caller);
    runs.push_back(std::move(run));
  }

  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  auto allTyped = [&] {
    for (const auto& run : runs)
      if (run->typed < keys.size()) return false;
    return true;
  };
  while (!allTyped() && std::chrono::steady_clock::now() < deadline) {
    PumpOnce(callers, 5);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& run : runs) {
      // The form is whole once its last row, drawn last, has arrived.
      if (!run->formShown) {
        run->formShown = RowText(run->caller, 25) == Repeat("▒", 80);
        run->lastKey = now;
      } else if (run->typed < keys.size() && now - run->lastKey >= kGap) {
        ASSERT_TRUE(Send(&run->caller, keys[run->typed++]));
        run->lastKey = now;
      }
    }
  }
  ASSERT_TRUE(allTyped()) << "the forms did not come up in time";

  for (size_t i = 0; i < runs.size(); ++i) {
    Run& run = *runs[i];
    SCOPED_TRACE("run " + std::to_string(i + 1));
    EXPECT_EQ(WaitProgram(&run.setup, kEndMs), Exited(0)) << ScreenText(run.caller);
    // Both ESCs were keys: the second page was left and the form saved.
    std::vector<uint8_t> saved = ReadFileBytes(run.scoped.board.programDir + "/KVR.CFG").value_or(std::vector<uint8_t>{});
    ASSERT_EQ(saved.size(), kvr::kConfigSize);
    kvr::ConfigRecord record;
    std::copy(saved.begin(), saved.end(), record.bytes.begin());
    EXPECT_EQ(kvr::ConfigText(record, kvr::config::kVirusCheckCommand), "x");
    // One exit screen, and nothing after the sequence that ends the run.
    EXPECT_EQ(CountOverlapping(run.caller.raw, "Thanx for using..."), 1u);
    EXPECT_TRUE(run.caller.raw.ends_with("\r\n"));
    EXPECT_GT(run.caller.raw.rfind("\r\n"), run.caller.raw.rfind("Thanx for using..."));
    termios after{};
    ASSERT_EQ(tcgetattr(run.caller.callerFd, &after), 0);
    EXPECT_EQ(after.c_iflag, run.before.c_iflag);
    EXPECT_EQ(after.c_oflag, run.before.c_oflag);
    EXPECT_EQ(after.c_lflag, run.before.c_lflag);
    EXPECT_EQ(after.c_cflag, run.before.c_cflag);
  }
}

}  // namespace
}  // namespace kvr::harness
