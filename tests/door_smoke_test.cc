// End-to-end tests of the door runtime through its smoke program kvr_smoke:
// a board on disk, the caller on a socketpair or a pty line watching through
// libvterm, the local screen read from the screen dump. Every wait is bounded.
#include <array>
#include <cstdio>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "board/exit_info.h"
#include "door/config.h"
#include "platform/bytes.h"
#include "tests/harness/board.h"
#include "tests/harness/caller.h"
#include "tests/harness/runner.h"

namespace kvr::harness {
namespace {

// Limits in milliseconds: kWaitMs bounds a wait for something to reach the caller, kEndMs the wait
// for the program to exit.
constexpr int kWaitMs = 4000;
constexpr int kEndMs = 5000;
// Planted in the record before each run. It is not zero, so a counter that was reset and then
// raised cannot pass for one raised from its old value.
constexpr int32_t kUploadsBefore = 41;
constexpr std::string_view kNamePrompt = "Name:";   // as the screen shows it: the blank is trimmed
constexpr std::string_view kKeysPrompt = "Keys (q ends):";

// A record whose every byte is distinct from its neighbours, so that a byte
// the door should carry through but loses or moves shows up.
kvr::ExitInfoImage PatternedExitInfo() {
  kvr::ExitInfoImage image;
  // 37 is odd, so the values repeat only after 256 bytes: byte 0 is 11, byte 1 is 48, byte 7 is
  // 270 - 256 = 14. A block moved by a few bytes therefore differs as clearly as a single lost
  // byte.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 37 + 11);
  // The fields go in after the pattern, which would otherwise overwrite them, and the uploads
  // counter goes last so that it holds whatever the fields put there.
  PutExitInfoFields(&image, ExitInfoFields{});
  kvr::PutI32(image, kvr::exit_info::kUploads, kUploadsBefore);
  return image;
}

// The text without its ESC [ ... sequences.
std::string StripAnsi(std::string_view bytes) {
  // Takes ESC [, any digits and semicolons and one letter, so "\x1b[0;37mA" becomes "A". A
  // sequence with other parameter characters, such as ESC [ ? 25 h, stays in the text.
  static const std::regex kSequence("\x1b\\[[0-9;]*[A-Za-z]");
  return std::regex_replace(std::string(bytes), kSequence, "");
}

// The key codes the door reported after the keys prompt (the door writes
// every text in its class colours, so the sequences go first).
std::vector<int> KeyCodes(const std::string& raw) {
  std::vector<int> codes;
  std::string text = StripAnsi(raw);
  // Before the prompt has arrived the result is empty, not an error, so this can serve as a
  // condition that is polled while output is still coming in.
  size_t start = text.find(kKeysPrompt);
  if (start == std::string::npos) return codes;
  // The line end is part of the match: when only "KEY 20" of "KEY 200" has arrived, nothing is
  // reported yet instead of a wrong 20.
  static const std::regex kKeyLine("KEY ([0-9]+)\r\n");
  // The iterator below keeps positions inside this string, so it needs a named copy that outlives
  // the loop and not a temporary.
  std::string rest = text.substr(start);
  for (std::sregex_iterator it(rest.begin(), rest.end(), kKeyLine), end; it != end; ++it)
    codes.push_back(std::stoi((*it)[1]));
  return codes;
}

// Counts characters of UTF-8 text by skipping continuation bytes, which have the form 10xxxxxx.
// "■" takes three bytes and "·" two, yet each counts once.
size_t GlyphCount(std::string_view utf8) {
  size_t glyphs = 0;
  for (char c : utf8) glyphs += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return glyphs;
}

// Splits at '\n' and keeps empty lines inside the text, but a final newline opens no further line:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline runs to the end of the text; the step past `end` then leaves
    // the loop.
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Compares whole lines where a plain search would accept a part: "Hello Al" is not found in a line
// "Hello Alan". The tests of the name limit rely on this.
bool HasLine(std::string_view text, std::string_view line) {
  for (const std::string& each : Lines(text))
    if (each == line) return true;
  return false;
}

// Gives each test a board of its own with the program, the default configuration, a COM1 drop file
// and the patterned caller record. A test that needs other contents rewrites the file before it
// calls Start, since the door is running from then on.
class SmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // The board comes first because every later step writes into it. A failed assertion here also
    // keeps the test body from running.
    ASSERT_TRUE(MakeBoard(&scoped.board, &error)) << error;
    ASSERT_TRUE(InstallProgram(board(), "kvr_smoke", &error)) << error;
    ASSERT_TRUE(WriteConfig(board(), kvr::DefaultConfig()));
    ASSERT_TRUE(WriteDorInfo(board(), "COM1"));
    ASSERT_TRUE(WriteExitInfo(board(), original));
  }

  const Board& board() const { return scoped.board; }

  // Starts kvr_smoke with each caller on its port (the index in `lines`;
  // null leaves the port unset).
  void Start(Running* door, std::initializer_list<Caller*> lines) {
    ProgramSpec spec = DoorSpec(board(), "kvr_smoke");
    int port = 0;
    for (Caller* line : lines) {
      if (line != nullptr) AttachLine(&spec, port, line);
      // The port advances for a null entry too, so {nullptr, &caller} puts the caller on the
      // second port.
      ++port;
    }
    std::string error;
    ASSERT_TRUE(StartProgram(spec, door, &error)) << error;
  }

  // EXITINFO.BBS came back with 2363 bytes, the original's except for the
  // uploads counter.
  void ExpectWrittenBack(int32_t uploadsAdded) {
    std::optional<std::vector<uint8_t>> back = ReadExitInfo(board());
    ASSERT_TRUE(back);
    // The size must be right before the loop below indexes the record by the positions of the
    // expected one.
    ASSERT_EQ(back->size(), kvr::kExitInfoSize);
    EXPECT_EQ(kvr::GetI32(*back, kvr::exit_info::kUploads), kUploadsBefore + uploadsAdded);
    // The expectation is the record as it was written, with just the counter replaced, so a change
    // to any other byte fails the comparison.
    kvr::ExitInfoImage expected = original;
    kvr::PutI32(expected, kvr::exit_info::kUploads, kUploadsBefore + uploadsAdded);
    for (size_t i = 0; i < expected.size(); ++i)
      ASSERT_EQ((*back)[i], expected[i]) << "EXITINFO.BBS byte " << i;
  }

  std::string ScreenDump() {
    // A function that returns a value cannot use ASSERT, so a missing dump is recorded as a
    // failure and the test goes on with an empty text.
    std::optional<std::string> dump = ReadScreenDump(board());
    EXPECT_TRUE(dump) << "no screen dump at " << board().screenDump;
    return dump.value_or("");
  }

  ScopedBoard scoped;
  // Filled when the fixture is constructed, before SetUp writes it to the board, and kept as the
  // reference for ExpectWrittenBack.
  kvr::ExitInfoImage original = PatternedExitInfo();
};

// Answers the name prompt and waits for the keys prompt.
void LogIn(Caller* caller, std::string_view keys) {
  // The keys go out only once the prompt is visible. They must include their own "\r". A failed
  // assertion leaves just this function, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(WaitForText(caller, kNamePrompt, kWaitMs)) << ScreenText(*caller);
  ASSERT_TRUE(Send(caller, keys));
  ASSERT_TRUE(WaitForText(caller, kKeysPrompt, kWaitMs)) << ScreenText(*caller);
}

// Ends the key loop and expects the normal end.
void Quit(Caller* caller, Running* door) {
  // Remembers where the output stood before the key, so that the farewell is looked for only in
  // what came after it.
  size_t from = caller->raw.size();
  ASSERT_TRUE(Send(caller, "q"));
  EXPECT_EQ(WaitProgram(door, kEndMs), Exited(0));
  std::string after = StripAnsi(caller->raw.substr(from));
  EXPECT_NE(after.find("Bye\r\n"), std::string::npos) << after;
}

// Runs each of its tests once over a socketpair and once over a pty; OpenLine takes the kind from
// the test parameter.
class SmokeLineTest : public SmokeTest, public ::testing::WithParamInterface<LineKind> {
 protected:
  void OpenLine(Caller* caller) {
    std::string error;
    ASSERT_TRUE(OpenCaller(caller, GetParam(), &error)) << error;
  }
};

TEST_P(SmokeLineTest, ClearsTheScreenWithTheHeaderLine) {
  Caller caller;
  ASSERT_NO_FATAL_FAILURE(OpenLine(&caller));
  Running door;
  ASSERT_NO_FATAL_FAILURE(Start(&door, {&caller}));
  ASSERT_NO_FATAL_FAILURE(LogIn(&caller, "Al\r"));

  // The configuration path goes to the local screen only: the clear comes first.
  constexpr std::string_view kClear = "\x1b[0m\x1b[2J";
  ASSERT_EQ(caller.raw.substr(0, kClear.size()), kClear);
  EXPECT_EQ(caller.raw.find("KVR.CFG"), std::string::npos);
  size_t headerEnd = caller.raw.find("\r\n");
  ASSERT_NE(headerEnd, std::string::npos);
  std::string header = StripAnsi(caller.raw.substr(kClear.size(), headerEnd - kClear.size()));
  // The length is settled before the fixed positions below are read: 57 bytes put the closing
  // three characters at 54. On the line each frame character is one byte.
  ASSERT_EQ(header.size(), 57u) << header;
  EXPECT_EQ(header.substr(0, 3), "\xFA\xFE ");
  EXPECT_EQ(header[11], ' ');
  EXPECT_EQ(header.substr(54), " \xFE\xFA");
  EXPECT_EQ(caller.raw.substr(headerEnd, 4), "\r\n\r\n");

  std::string top = RowText(caller, 1);
  // The same header as the terminal shows it. The text is UTF-8 here, so characters are counted
  // and not bytes.
  EXPECT_EQ(GlyphCount(top), 57u) << top;
  EXPECT_TRUE(top.starts_with("·■ ")) << top;
  EXPECT_TRUE(top.ends_with(" ■·")) << top;
  EXPECT_EQ(RowText(caller, 2), "");
  EXPECT_EQ(RowText(caller, 3), "Ab1 x");
  Quit(&caller, &door);
}

TEST_P(SmokeLineTest, WritesEachCharacterClassInItsConfiguredColour) {
  struct Style {
    int foreground;
    bool bold;
  };
  struct Case {
    const char* name;
    uint8_t lower, upper, other, digit;   // KVR.CFG bytes 142..145
    std::string_view line;                // "Ab1 x" as sent
    std::array<Style, 5> cells;           // as the caller's terminal shows them
  };
  // A colour byte is 8 for bold plus a colour from 0 to 7, and ANSI numbers blue and red the other
  // way round. 15 is 8 + 7 and goes out as 1;37, 9 is 8 + 1 and goes out as 1;34, 11 is 8 + 3 and
  // goes out as 1;36, and 7 is plain 0;37. The second case swaps the digit's colour with that of
  // the blank, so a mix-up of the two settings shows.
  const Case kCases[] = {
      {"setup defaults", 15, 7, 11, 9,
       "\x1b[0;37mA\x1b[1;37mb\x1b[1;34m1\x1b[1;36m \x1b[1;37mx\r\n",
       {{{7, false}, {7, true}, {4, true}, {6, true}, {7, true}}}},
      {"other 9, digit 11", 15, 7, 9, 11,
       "\x1b[0;37mA\x1b[1;37mb\x1b[1;36m1\x1b[1;34m \x1b[1;37mx\r\n",
       {{{7, false}, {7, true}, {6, true}, {4, true}, {7, true}}}},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.name);
    // Starts from the defaults each time, so no colour is carried over from the case before.
    kvr::ConfigRecord config = kvr::DefaultConfig();
    kvr::SetConfigByte(&config, kvr::config::kLowerCaseColor, test.lower);
    kvr::SetConfigByte(&config, kvr::config::kUpperCaseColor, test.upper);
    kvr::SetConfigByte(&config, kvr::config::kOtherCharColor, test.other);
    kvr::SetConfigByte(&config, kvr::config::kDigitColor, test.digit);
    ASSERT_TRUE(WriteConfig(board(), config));
    Caller caller;
    ASSERT_NO_FATAL_FAILURE(OpenLine(&caller));
    Running door;
    ASSERT_NO_FATAL_FAILURE(Start(&door, {&caller}));
    ASSERT_NO_FATAL_FAILURE(LogIn(&caller, "Al\r"));
    // The exact bytes sent are checked here, and the cells below check what a terminal makes of
    // them.
    EXPECT_NE(caller.raw.find(test.line), std::string::npos) << caller.raw;
    int col = 0, row = 0;
    ASSERT_TRUE(FindText(caller, "Ab1 x", &col, &row)) << ScreenText(caller);
    for (int i = 0; i < 5; ++i) {
      CellStyle style = CellAt(caller, col + i, row);
      EXPECT_EQ(style.foreground, test.cells[static_cast<size_t>(i)].foreground) << "character " << i;
      EXPECT_EQ(style.bold, test.cells[static_cast<size_t>(i)].bold) << "character " << i;
    }
    Quit(&caller, &door);
  }
}

TEST_P(SmokeLineTest, ReportsKeyCodes) {
  Caller caller;
  ASSERT_NO_FATAL_FAILURE(OpenLine(&caller));
  Running door;
  ASSERT_NO_FATAL_FAILURE(Start(&door, {&caller}));
  ASSERT_NO_FATAL_FAILURE(LogIn(&caller, "Al\r"));

  // `late` follows `now` after 40 ms, past the door's wait for the rest of a sequence.
  struct Case {
    std::string_view now;
    std::string_view late;
    std::vector<int> codes;
  };
  // The same ESC gives different codes depending on timing: together with "[A" it is one key, 200,
  // while an "A" that comes 40 ms later makes two keys, 27 and 65.
  const Case kCases[] = {
      {"\x1b[A", "", {200}},
      {"\x1b", "A", {27, 65}},
      {"\x1b[D", "", {255}},
      {"a", "", {97}},
  };
  // Grows with every step, because KeyCodes reads the whole session again: after the second step
  // it holds 200, 27, 65.
  std::vector<int> expected;
  for (const Case& step : kCases) {
    SCOPED_TRACE(testing::PrintToString(step.codes));
    ASSERT_TRUE(Send(&caller, step.now));
    if (!step.late.empty()) {
      ASSERT_TRUE(SendAfter(&caller, 40, step.late));
    }
    expected.insert(expected.end(), step.codes.begin(), step.codes.end());
    // The result is not checked here; after a timeout the comparison below fails and prints both
    // lists.
    WaitFor(&caller, [&](const Caller& c) { return KeyCodes(c.raw).size() >= expected.size(); }, kWaitMs);
    ASSERT_EQ(KeyCodes(caller.raw), expected);
  }
  Quit(&caller, &door);
  ExpectWrittenBack(1);
}

TEST_P(SmokeLineTest, ReadsTheNameWithBackspaceAndLimit) {
  struct Case {
    std::string_view keys;
    std::string_view name;
  };
  // In the first case the backspace removes the "x" before "e" is typed. The last case sends 26
  // letters, of which those up to "t" are kept.
  constexpr Case kCases[] = {
      {"Jox\be\r", "Joe"},
      {"\bAl\r", "Al"},                                       // backspace on nothing
      {"abcdefghijklmnopqrstuvwxyz\r", "abcdefghijklmnopqrst"},  // 20 characters at most
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(std::string(test.name));
    Caller caller;
    ASSERT_NO_FATAL_FAILURE(OpenLine(&caller));
    Running door;
    ASSERT_NO_FATAL_FAILURE(Start(&door, {&caller}));
    ASSERT_NO_FATAL_FAILURE(LogIn(&caller, test.keys));
    std::string hello = "Hello " + std::string(test.name);
    EXPECT_NE(StripAnsi(caller.raw).find(hello + "\r\n"), std::string::npos) << caller.raw;
    // Whole lines are compared, so a 21st letter echoed or stored would fail.
    EXPECT_TRUE(HasLine(ScreenText(caller), "Name: " + std::string(test.name)))
        << ScreenText(caller);
    EXPECT_TRUE(HasLine(ScreenText(caller), hello)) << ScreenText(caller);
    Quit(&caller, &door);
  }
}

TEST_P(SmokeLineTest, HangUpAtAKeyWaitEndsAndSavesTheCaller) {
  // The message is a line written where the local cursor stands.
  struct Case {
    std::string_view at;
    int32_t uploadsAdded;
    std::string_view localLine;
  };
  // At the name prompt the cursor stands right behind the typed "Al", so the message continues
  // that line; at the keys prompt it has a line to itself. Only the caller who got past the name
  // adds an upload.
  constexpr Case kCases[] = {
      {kNamePrompt, 0, "Name: Al■ BUMMER! User hanged up on ya"},
      {kKeysPrompt, 1, "■ BUMMER! User hanged up on ya"},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(std::string(test.at));
    // A longer record from a newer board: it comes back as 2363 bytes, which
    // shows it was written back also where nothing changed.
    ASSERT_TRUE(WriteExitInfo(board(), original, 2400));
    Caller caller;
    ASSERT_NO_FATAL_FAILURE(OpenLine(&caller));
    Running door;
    ASSERT_NO_FATAL_FAILURE(Start(&door, {&caller}));
    if (test.at == kNamePrompt) {
      ASSERT_TRUE(WaitForText(&caller, kNamePrompt, kWaitMs)) << ScreenText(caller);
      ASSERT_TRUE(Send(&caller, "Al"));   // the hang-up comes in the middle of the line
      // Waits for the echo, which proves that the door has read both letters. Without it the
      // hang-up could overtake them and the expected local line would not appear.
      ASSERT_TRUE(WaitForText(&caller, "Name: Al", kWaitMs));
    } else {
      ASSERT_NO_FATAL_FAILURE(LogIn(&caller, "Al\r"));
    }
    HangUp(&caller);
    EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));
    std::string dump = ScreenDump();
    EXPECT_TRUE(HasLine(dump, test.localLine)) << dump;
    ExpectWrittenBack(test.uploadsAdded);
  }
}

TEST_P(SmokeLineTest, DorInfoPortLineSelectsTheLine) {
  struct Case {
    std::string_view portLine;
    int port;
  };
  constexpr Case kCases[] = {
      {"COM1", 0}, {"COM2", 1}, {"COM3", 2}, {"COM4", 3},
      {"com3", 0},   // not a port name: a remote session on the first port
      {"COM5", 0},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(std::string(test.portLine));
    ASSERT_TRUE(WriteDorInfo(board(), test.portLine));
    std::array<Caller, 4> callers;
    // All four ports get an open line, so a door that chose the wrong one would find a caller
    // there and the output would show up in the loop below.
    for (Caller& caller : callers) ASSERT_NO_FATAL_FAILURE(OpenLine(&caller));
    Running door;
    ASSERT_NO_FATAL_FAILURE(Start(&door, {&callers[0], &callers[1], &callers[2], &callers[3]}));
    Caller& active = callers[static_cast<size_t>(test.port)];
    ASSERT_NO_FATAL_FAILURE(LogIn(&active, "Al\r"));
    Quit(&active, &door);
    for (size_t port = 0; port < callers.size(); ++port) {
      if (port != static_cast<size_t>(test.port)) {
        EXPECT_EQ(callers[port].raw, "") << "port " << port;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, SmokeLineTest, ::testing::Values(LineKind::kSocket, LineKind::kPty),
                         [](const auto& info) { return std::string(LineKindName(info.param)); });

TEST_F(SmokeTest, LongerExitInfoComesBackAsTheRecord) {
  ASSERT_TRUE(WriteExitInfo(board(), original, 2400));
  Caller caller;
  std::string error;
  ASSERT_TRUE(OpenCaller(&caller, LineKind::kSocket, &error)) << error;
  Running door;
  ASSERT_NO_FATAL_FAILURE(Start(&door, {&caller}));
  ASSERT_NO_FATAL_FAILURE(LogIn(&caller, "Al\r"));
  Quit(&caller, &door);
  ExpectWrittenBack(1);
}

TEST_F(SmokeTest, MissingFileIsLoggedAndEndsTheDoor) {
  // Stands in the log before the run; finding it still at the start shows that the door appends.
  constexpr std::string_view kEarlier = "> 01-01-24 10:00:00 ZRP1 an earlier line\r\n";
  struct Case {
    std::string_view file;   // in the board's root
    std::string_view logText;
    std::string_view screenText;
  };
  constexpr Case kCases[] = {
      {"prog/KVR.CFG", "Configurationfile not found, aborted", "Error: Configurationfile not found, aborted"},
      {"ra/EXITINFO.BBS", "unable to open EXITINFO.BBS", "Error: Unable to open EXITINFO.BBS"},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(std::string(test.file));
    // Each case removes a file, so both are written anew for the next one.
    ASSERT_TRUE(WriteConfig(board(), kvr::DefaultConfig()));
    ASSERT_TRUE(WriteExitInfo(board(), original));
    ASSERT_TRUE(WriteBoardFile(board(), "ra/RA.LOG", kEarlier));
    // The removal has to succeed, or the case would run with the file in place.
    ASSERT_EQ(std::remove((board().root + "/" + std::string(test.file)).c_str()), 0);
    Caller caller;
    std::string error;
    ASSERT_TRUE(OpenCaller(&caller, LineKind::kSocket, &error)) << error;
    Running door;
    ASSERT_NO_FATAL_FAILURE(Start(&door, {&caller}));
    EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));

    std::string log = ReadFileText(board().raDir + "/RA.LOG").value_or("");
    ASSERT_TRUE(log.starts_with(kEarlier)) << log;
    std::regex line("> [0-3][0-9]-[01][0-9]-[0-9][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9] ZRP1 " +
                    std::string(test.logText) + "\r\n");
    // The pattern must cover everything after the earlier line, so exactly one entry was added.
    EXPECT_TRUE(std::regex_match(log.substr(kEarlier.size()), line)) << log;
    std::string dump = ScreenDump();
    EXPECT_NE(dump.find(test.screenText), std::string::npos) << dump;
    EXPECT_EQ(caller.raw.find(test.screenText), std::string::npos) << caller.raw;
  }
}

}  // namespace
}  // namespace kvr::harness
