// End-to-end tests of a caller whose terminal speaks UTF-8 (KVR_COM1_CHARSET
// set): the caller on a socketpair watching through libvterm fed the line's
// bytes as they come, so only real UTF-8 shows as glyphs. The lister's frames,
// an upload's description typed with a non-ASCII letter, and ZMODEM
// transfers both ways through the protocol front end, which must get the
// line untranslated. Every wait is bounded.
#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "board/exit_info.h"
#include "door/config.h"
#include "platform/bytes.h"
#include "platform/process.h"
#include "tests/harness/board.h"
#include "tests/harness/caller.h"
#include "tests/harness/runner.h"
#include "tests/harness/text.h"
#include "tests/harness/transfer.h"

namespace kvr::harness {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr int kWaitMs = 8000;
constexpr int kTransferMs = 60000;
constexpr uint16_t kCallerSecurity = 100;
constexpr std::string_view kAreaTitle = "Fileareas availabel 4 you";
constexpr std::string_view kPagePrompt = "[G]o ahead [T]ag [V]iew [Q]uit [S]elect area [A]gain...";
// The first area's name: "CAFÉ FILES" in code page 437.
constexpr std::string_view kAreaName = "CAF\x90 FILES";

std::string Repeat(std::string_view glyph, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += glyph;
  return text;
}

// The offset of the first byte that is not well-formed UTF-8, or npos.
size_t FirstBadUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    auto lead = static_cast<uint8_t>(text[at]);
    size_t length = lead < 0x80 ? 1 : (lead >= 0xC2 && lead <= 0xDF) ? 2 : (lead >= 0xE0 && lead <= 0xEF) ? 3
                                  : (lead >= 0xF0 && lead <= 0xF4) ? 4 : 0;
    if (length == 0 || at + length > text.size()) return at;
    for (size_t i = 1; i < length; ++i)
      if ((static_cast<uint8_t>(text[at + i]) & 0xC0) != 0x80) return at;
    at += length;
  }
  return std::string_view::npos;
}

// Bytes of every value, byte 255 and the box bytes in runs, so that a
// translated or escaped byte anywhere shows up.
std::string AwkwardBytes(size_t size) {
  std::string bytes;
  for (size_t i = 0; bytes.size() < size; ++i) {
    bytes.push_back(static_cast<char>(i * 7 + (i >> 8)));
    if (i % 97 == 0) bytes += std::string(13, '\xFF') + "\xC9\xCD\xBB\x18\x1b[0m";
  }
  bytes.resize(size);
  return bytes;
}

class Utf8CallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeBoard(&scoped.board, &error)) << error;
    for (std::string_view program : {"kvr", "kvr_up", "kvr_down", "kvr_cmd", "dsz"})
      ASSERT_TRUE(InstallProgram(board(), program, &error)) << error;
    for (const char* dir : {"tags", "up", "area", "sender", "receiver"}) fs::create_directories(Path(dir));
    config = TransferDoorConfig(board());
    SetConfigText(&config, config::kPrivateUploadDir, Path("up/"));
    ASSERT_TRUE(WriteConfig(board(), config));
    ASSERT_TRUE(WriteDorInfo(board(), "COM1"));
    ExitInfoImage caller = MakeExitInfo({.handle = "Zorro"});
    PutU16(caller, exit_info::kSecurity, kCallerSecurity);
    PutU16(caller, exit_info::kFileGroup, 1);
    ASSERT_TRUE(WriteExitInfo(board(), caller));
    std::string areas = FileAreaRecordBytes({.name = std::string(kAreaName), .directory = Path("area/")});
    areas += FileAreaRecordBytes({.name = "UPLOADS", .directory = Path("up/")});
    ASSERT_TRUE(WriteRaFile(board(), "FILES.RA", areas));
  }

  const Board& board() const { return scoped.board; }
  std::string Path(std::string_view relative) const { return board().root + "/" + std::string(relative); }

  // Starts `program` for a UTF-8 caller on COM1, the line a raw telnet
  // socket when `telnet` is set.
  void Start(Running* door, Caller* caller, std::string_view program, std::vector<std::string> args = {},
             bool telnet = false) {
    std::string error;
    ASSERT_TRUE(OpenCaller(caller, LineKind::kSocket, &error)) << error;
    caller->utf8Output = true;
    ProgramSpec spec = DoorSpec(board(), program, std::move(args));
    AttachLine(&spec, 0, caller);
    if (telnet) SetEnvironment(&spec, "KVR_COM1", "telnet:" + caller->doorLine);
    SetEnvironment(&spec, "KVR_COM1_CHARSET", "utf-8");
    SetEnvironment(&spec, "DSZLOG", board().raDir + "/DSZ.LOG");
    ASSERT_TRUE(StartProgram(spec, door, &error)) << error;
  }

  // Runs a program on the caller's line as the caller's terminal program
  // would (lrzsz wants a blocking line).
  void RunOnLine(Caller* caller, std::vector<std::string> argv, const std::string& directory) {
    const int flags = fcntl(caller->callerFd, F_GETFL);
    fcntl(caller->callerFd, F_SETFL, flags & ~O_NONBLOCK);
    ChildSpec child;
    child.path = argv.front();
    child.argv = std::move(argv);
    child.directory = directory;
    child.input = {ChildStreamKind::kDescriptor, caller->callerFd, {}};
    child.output = {ChildStreamKind::kDescriptor, caller->callerFd, {}};
    child.error = {ChildStreamKind::kAppendFile, -1, Path("lrzsz.log")};
    child.timeLimitMs = kTransferMs;
    ChildResult result = RunChild(child);
    fcntl(caller->callerFd, F_SETFL, flags);
    EXPECT_EQ(result.end, ChildEnd::kExited) << result.error;
    EXPECT_EQ(result.exitCode, 0) << ReadFileText(Path("lrzsz.log")).value_or("");
  }

  ScopedBoard scoped;
  ConfigRecord config;
};

TEST_F(Utf8CallerTest, TheListersFramesShowAsTheirGlyphs) {
  Caller caller;
  Running door;
  ASSERT_NO_FATAL_FAILURE(Start(&door, &caller, "kvr", {"SA", "L"}));
  ASSERT_TRUE(WaitForText(&caller, kAreaTitle, kWaitMs)) << ScreenText(caller);
  ASSERT_TRUE(WaitForText(&caller, "UPLOADS", kWaitMs)) << ScreenText(caller);

  // The area window: double lines above and below the names, the names'
  // letters beyond ASCII as theirs.
  for (int row : {4, 15}) {
    EXPECT_EQ(RowText(caller, row), std::string(5, ' ') + Repeat("═", 70)) << "row " << row;
    EXPECT_EQ(CellAt(caller, 6, row).glyph, "═");
  }
  EXPECT_TRUE(Contains(RowText(caller, 5), "CAFÉ FILES")) << ScreenText(caller);

  ASSERT_TRUE(Send(&caller, "\r"));
  ASSERT_TRUE(WaitForText(&caller, kPagePrompt, kWaitMs)) << ScreenText(caller);
  // The listing's header line: the area's name over its frame.
  EXPECT_EQ(RowText(caller, 1), "| CAFÉ FILES");
  EXPECT_EQ(RowText(caller, 2), "└" + Repeat("─", 6) + "---··");
  EXPECT_EQ(CellAt(caller, 1, 2).glyph, "└");
  EXPECT_EQ(CellAt(caller, 12, 2).glyph, "·");
  ASSERT_TRUE(Send(&caller, "Q"));
  EXPECT_EQ(WaitProgram(&door, kWaitMs), Exited(0));

  // Nothing went out that a UTF-8 terminal could not read.
  size_t bad = FirstBadUtf8(caller.raw);
  EXPECT_EQ(bad, std::string::npos) << StripCsi(caller.raw.substr(std::min(bad, caller.raw.size()), 40));
  // The parting line shows the same on the caller's screen and locally.
  constexpr std::string_view kParting = "·■ Kestrova File lists, tagging, searching & transfers ■·";
  EXPECT_TRUE(Contains(ScreenText(caller), kParting)) << ScreenText(caller);
  std::optional<std::string> dump = ReadScreenDump(board());
  ASSERT_TRUE(dump);
  EXPECT_TRUE(Contains(*dump, kParting)) << *dump;
}

// On a raw telnet socket the translation sits inside the telnet layer: the
// door's offers are the only bytes that are no UTF-8, and telnet commands
// around a key are taken out before it is decoded. The caller here is no
// telnet client (its terminal would show the offers), so the bytes it got
// are checked rather than its screen.
TEST_F(Utf8CallerTest, OnATelnetLineTheTextInsideIsUtf8) {
  const std::string offers = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00\xff\xfd\x03"s;
  Caller caller;
  Running door;
  ASSERT_NO_FATAL_FAILURE(Start(&door, &caller, "kvr", {"SA", "L"}, true));
  auto sent = [&](std::string_view text) {
    return WaitFor(&caller, [&](const Caller& c) { return Contains(StripCsi(c.raw), text); }, kWaitMs);
  };
  ASSERT_TRUE(sent(Repeat("═", 70) + Repeat("═", 70))) << StripCsi(caller.raw);
  ASSERT_TRUE(sent("CAFÉ FILES")) << StripCsi(caller.raw);
  // Enter between a NOP and a go-ahead, then the listing's header line.
  ASSERT_TRUE(Send(&caller, "\xff\xf1\r\xff\xf9"));
  ASSERT_TRUE(sent("└" + Repeat("─", 6) + "---··")) << StripCsi(caller.raw);
  ASSERT_TRUE(sent("[G]o ahead")) << StripCsi(caller.raw);
  ASSERT_TRUE(Send(&caller, "Q"));
  EXPECT_EQ(WaitProgram(&door, kWaitMs), Exited(0));
  ASSERT_TRUE(caller.raw.starts_with(offers)) << ::testing::PrintToString(caller.raw.substr(0, 20));
  std::string_view text = std::string_view(caller.raw).substr(offers.size());
  size_t bad = FirstBadUtf8(text);
  EXPECT_EQ(bad, std::string::npos) << StripCsi(text.substr(std::min(bad, text.size()), 40));
}

// The caller sends a file with sz through the door's protocol front end and
// describes it with letters beyond ASCII, one of them split across two reads.
TEST_F(Utf8CallerTest, AnUploadArrivesWholeAndItsDescriptionInCodePage437) {
  const std::string sent = AwkwardBytes(40000);
  ASSERT_TRUE(WriteFileBytes(Path("sender/ODD.BIN"), sent));
  Caller caller;
  Running door;
  ASSERT_NO_FATAL_FAILURE(Start(&door, &caller, "kvr_up", {board().programDir + "/"}));
  ASSERT_TRUE(WaitForText(&caller, "private (y/N)", kWaitMs)) << ScreenText(caller);
  ASSERT_TRUE(Send(&caller, "N"));
  ASSERT_TRUE(WaitForText(&caller, "Protocol:", kWaitMs)) << ScreenText(caller);
  ASSERT_TRUE(Send(&caller, "\r"));
  ASSERT_TRUE(WaitForText(&caller, "to abort..", kWaitMs)) << ScreenText(caller);
  ASSERT_TRUE(Send(&caller, "\r"));
  ASSERT_NO_FATAL_FAILURE(RunOnLine(&caller, {"/usr/bin/sz", "-b", "-q", "ODD.BIN"}, Path("sender")));

  ASSERT_TRUE(WaitFor(&caller, [](const Caller& c) { return Contains(StripCsi(c.raw), "Describe "); }, kTransferMs))
      << ScreenText(caller);
  // "Café € ═": the é split, the euro sign not in the code page.
  ASSERT_TRUE(Send(&caller, "Caf\xC3"));
  ASSERT_TRUE(SendAfter(&caller, 100, "\xA9 \xE2\x82\xAC \xE2\x95\x90\r"));
  ASSERT_TRUE(WaitForText(&caller, "Jump on ENTER", kTransferMs)) << ScreenText(caller);
  EXPECT_TRUE(Contains(ScreenText(caller), "Café ? ═")) << ScreenText(caller);
  ASSERT_TRUE(Send(&caller, "\r"));
  EXPECT_EQ(WaitProgram(&door, kWaitMs), Exited(0));

  EXPECT_EQ(ReadFileText(Path("up/ODD.BIN")), sent);
  std::string list = ReadFileText(Path("up/FILES.BBS")).value_or("");
  EXPECT_TRUE(Contains(list, "ODD.BIN      [000]\r\n +Caf\x82 ? \xCD\r\n")) << list;
}

// The door sends a tagged file through the front end to the caller's rz.
TEST_F(Utf8CallerTest, ADownloadArrivesByteForByte) {
  const std::string file = AwkwardBytes(30000);
  ASSERT_TRUE(WriteFileBytes(Path("area/ODD.BIN"), file));
  ASSERT_TRUE(WriteFileBytes(Path("area/FILES.BBS"), "ODD.BIN      [000] Odd bytes\r\n"));
  ASSERT_TRUE(WriteFileBytes(Path("tags/BBSTAGFL.1"), TagFileBytes(std::string(101, '\0'), {"ODD.BIN"})));
  Caller caller;
  Running door;
  ASSERT_NO_FATAL_FAILURE(Start(&door, &caller, "kvr_down"));
  auto shown = [&](std::string_view text) {
    return WaitFor(&caller, [&](const Caller& c) { return Contains(StripCsi(c.raw), text); }, kWaitMs);
  };
  ASSERT_TRUE(shown("Protocol: ")) << ScreenText(caller);
  ASSERT_TRUE(Send(&caller, "\r"));
  ASSERT_TRUE(shown("manually (y/N)? ")) << ScreenText(caller);
  ASSERT_TRUE(Send(&caller, "n"));
  ASSERT_TRUE(shown("select (Y/n/a/q)?")) << ScreenText(caller);
  ASSERT_TRUE(Send(&caller, "y"));
  ASSERT_TRUE(shown("<ENTER> to send, <A> to abort...")) << ScreenText(caller);
  ASSERT_TRUE(Send(&caller, "\r"));
  // The protocol's first ZMODEM header, then rz on the line.
  ASSERT_TRUE(WaitFor(&caller, [](const Caller& c) { return Contains(c.raw, "\x18" "B00"); }, kWaitMs))
      << ScreenText(caller);
  ASSERT_NO_FATAL_FAILURE(RunOnLine(&caller, {"/usr/bin/rz", "-b", "-y"}, Path("receiver")));
  ASSERT_TRUE(WaitForText(&caller, "ENTER", kTransferMs)) << ScreenText(caller);
  ASSERT_TRUE(Send(&caller, "\r"));
  EXPECT_EQ(WaitProgram(&door, kWaitMs), Exited(0));
  EXPECT_EQ(ReadFileText(Path("receiver/ODD.BIN")), file);
}

}  // namespace
}  // namespace kvr::harness
