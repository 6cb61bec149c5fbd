// kvr_door end to end: drop files written as a Linux BBS writes them, the
// download door run through the launcher in the node's view of the board,
// Debian's rz on the caller's end, and the node's EXITINFO.BBS, the board's
// RA.LOG, the caller's kept tags and DOOR.SYS read back afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board/exit_info.h"
#include "board/node_view.h"
#include "door/config.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "tests/harness/board.h"
#include "tests/harness/caller.h"
#include "tests/harness/runner.h"
#include "tests/harness/text.h"
#include "tests/nodes.h"

namespace kvr::harness {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 8000;
constexpr int kEndMs = 10000;
constexpr int kTransferMs = 60000;

std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// DOOR32.SYS of caller 42 "Ada Lovelace" on node 2, the socket `handle`.
std::vector<std::string> Door32Lines(const std::string& handle, const std::string& commType = "2") {
  return {commType, handle, "115200", "Mystic 1.12", "42", "Ada Lovelace", "countess", "110", "55", "1", "2"};
}

// DOOR.SYS (new form) of caller 17 "JOHN SMITH" on node 3 with counters.
std::vector<std::string> DoorSysLines() {
  std::vector<std::string> lines(52, "");
  lines[0] = "COM1:";
  lines[1] = "38400";
  lines[3] = "3";
  lines[9] = "JOHN SMITH";
  lines[14] = "90";
  lines[16] = "03/07/24";
  lines[20] = "23";
  lines[25] = "17";
  lines[27] = "4";
  lines[28] = "6";
  lines[29] = "120";
  lines[30] = "900";
  lines[35] = "smithy";
  lines[46] = "2";
  lines[47] = "300";
  lines[48] = "800";
  return lines;
}

class KvrDoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeBoard(&scoped.board, &error)) << error;
    for (const char* program : {"kvr_door", "kvr_down", "dsz", "kvr_cmd"})
      ASSERT_TRUE(InstallProgram(board(), program, &error)) << error;
    fs::create_directories(Path("files/one"));
    fs::create_directories(Path("upload"));
    ConfigRecord config = DefaultConfig();
    SetConfigText(&config, config::kTagFileDir, std::string(kNodeTagDir));
    SetConfigText(&config, config::kProtocolDir, board().programDir + "/");
    SetConfigText(&config, config::kUploadDir, Path("upload/"));
    ASSERT_TRUE(WriteConfig(board(), config));
    // The board's template: another caller's fields, which the drop file's replace.
    ASSERT_TRUE(WriteExitInfo(board(), MakeExitInfo({.name = "TEMPLATE", .security = 5, .downloadLimit = 500})));
    ASSERT_TRUE(WriteRaFile(board(), "FILES.RA", FileAreaRecordBytes({.name = "Area one", .directory = Path("files/one")})));
    ASSERT_TRUE(WriteBoardFile(board(), "files/one/A.ZIP", FileBytes(1500, 7)));
    ASSERT_TRUE(WriteBoardFile(board(), "files/one/FILES.BBS", ListEntry("A.ZIP", "[007] The A file")));
    fs::remove(board().raDir + "/RA.LOG");
    fs::create_directories(Path("caller"));
  }

  const Board& board() const { return scoped.board; }
  std::string Path(std::string_view relative) const { return board().root + "/" + std::string(relative); }

  // The caller's kept tag file with A.ZIP tagged.
  void KeepTags(uint32_t userRecord) {
    ASSERT_TRUE(WriteBoardFile(board(), fs::relative(CallerTagFile(board().root, userRecord), board().root).string(),
                               TagFileBytes(std::string(101, '\0'), {"A.ZIP"})));
  }

  // kvr_door with `args`, from the board's root.
  ProgramSpec Launcher(std::vector<std::string> args) {
    ProgramSpec spec = DoorSpec(board(), "kvr_door", std::move(args));
    spec.argv[0] = ProgramPath(board(), "kvr_door");
    UnsetEnvironment(&spec, "RA");
    UnsetEnvironment(&spec, "KVR_WORK");
    return spec;
  }

  // The caller downloads the tagged A.ZIP with rz.
  void Download(Caller* caller) {
    ASSERT_EQ(AnswerAt(caller, "Protocol: ", "\r", kWaitMs), "");
    ASSERT_EQ(AnswerAt(caller, "manually (y/N)? ", "n", kWaitMs), "");
    ASSERT_EQ(AnswerAt(caller, "select (Y/n/a/q)?", "y", kWaitMs), "");
    ASSERT_EQ(AnswerAt(caller, "<ENTER> to send, <A> to abort...", "\r", kWaitMs), "");
    ASSERT_EQ(ReceiveWithRz(caller, Path("caller"), Path("rz.log"), "Checking download", kTransferMs), "");
    ASSERT_EQ(AnswerAt(caller, "ENTER", "\r", kWaitMs, 2), "");
    EXPECT_EQ(ReadFileBytes(Path("caller/A.ZIP")), ReadFileBytes(Path("files/one/A.ZIP")))
        << ReadFileText(Path("rz.log")).value_or("");
  }

  std::vector<uint8_t> NodeRecord(int node) {
    return ReadFileBytes(Path("nodes/" + std::to_string(node) + "/ra/EXITINFO.BBS")).value_or(std::vector<uint8_t>{});
  }

  ScopedBoard scoped;
};

// Today as MM-DD-YY, the form of the record's date of the last call.
std::string Today() {
  LocalDateTime now = NowLocal();
  return TwoDigits(static_cast<unsigned>(now.month)) + "-" + TwoDigits(static_cast<unsigned>(now.day)) + "-" +
         TwoDigits(static_cast<unsigned>(now.year % 100));
}

// A DOOR32.SYS caller downloads; the next call on the node (a caller who
// hangs up at once) finds the board's log as it was, and the first call's
// date as the last call, which DOOR32.SYS does not give.
TEST_F(KvrDoorTest, ASocketDoorFromDoor32SysDownloadsAndTheLogSurvivesTheNextCall) {
  ASSERT_NO_FATAL_FAILURE(KeepTags(42));
  const std::string firstDay = Today();
  Caller caller;
  std::string error;
  ASSERT_TRUE(OpenCaller(&caller, LineKind::kSocket, &error)) << error;
  ASSERT_TRUE(WriteFileBytes(Path("DOOR32.SYS"), CrLf(Door32Lines(std::to_string(caller.doorFd)))));
  ProgramSpec spec = Launcher({"--door32", Path("DOOR32.SYS"), "--line", "raw", "kvr_down"});
  spec.inheritedFds.push_back(caller.doorFd);
  spec.lines.push_back(&caller);
  Running door;
  ASSERT_TRUE(StartProgram(spec, &door, &error)) << error;
  ASSERT_NO_FATAL_FAILURE(Download(&caller));
  EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));

  // The record the door saw and wrote back: the drop file's fields over the template's.
  std::vector<uint8_t> record = NodeRecord(2);
  ASSERT_EQ(record.size(), kExitInfoSize);
  EXPECT_EQ(GetShortString(record, exit_info::kUserName, exit_info::kNameLength), "Ada Lovelace");
  EXPECT_EQ(GetShortString(record, exit_info::kHandle, exit_info::kHandleLength), "countess");
  EXPECT_EQ(GetU16(record, exit_info::kSecurity), 110);
  EXPECT_EQ(GetU16(record, exit_info::kBaudRate), 65535);
  EXPECT_EQ(GetU16(record, exit_info::kFileArea), 1);  // the template's, as DOOR32.SYS has none of these
  EXPECT_EQ(GetU16(record, exit_info::kDownloadLimit), 500);
  EXPECT_EQ(GetShortString(record, exit_info::kLastDate, exit_info::kLastDateLength), "01-15-24");
  EXPECT_EQ(GetI32(record, exit_info::kDownloads), 1);
  // The download deleted the caller's tags, so none are kept for the next call.
  EXPECT_FALSE(fs::exists(CallerTagFile(board().root, 42)));
  const std::string logged = ReadFileText(board().raDir + "/RA.LOG").value_or("");
  EXPECT_TRUE(Contains(logged, " KVR Downloaded A.ZIP ")) << logged;

  // The next call on node 2 (a caller who hangs up at once) leaves the board's log as it was.
  Caller next;
  ASSERT_TRUE(OpenCaller(&next, LineKind::kSocket, &error)) << error;
  ASSERT_TRUE(WriteFileBytes(Path("DOOR32.SYS"), CrLf(Door32Lines(std::to_string(next.doorFd)))));
  ProgramSpec again = Launcher({"--door32", Path("DOOR32.SYS"), "--line", "raw", "kvr_down"});
  again.inheritedFds.push_back(next.doorFd);
  again.lines.push_back(&next);
  HangUp(&next);
  Running second;
  ASSERT_TRUE(StartProgram(again, &second, &error)) << error;
  WaitProgram(&second, kEndMs);
  EXPECT_TRUE(Contains(ReadFileText(board().raDir + "/RA.LOG").value_or(""), logged));
  EXPECT_TRUE(fs::is_symlink(Path("nodes/2/ra/RA.LOG")));
  const std::string lastCall = GetShortString(NodeRecord(2), exit_info::kLastDate, exit_info::kLastDateLength);
  EXPECT_TRUE(lastCall == firstDay || lastCall == Today()) << lastCall;
}

TEST_F(KvrDoorTest, AStdioDoorFromDoorSysWritesTheRaisedCountersBack) {
  ASSERT_NO_FATAL_FAILURE(KeepTags(17));
  Caller caller;
  std::string error;
  ASSERT_TRUE(OpenCaller(&caller, LineKind::kSocket, &error)) << error;
  const std::vector<std::string> lines = DoorSysLines();
  ASSERT_TRUE(WriteFileBytes(Path("DOOR.SYS"), CrLf(lines)));
  ProgramSpec spec = Launcher({"--board", board().root, "--doorsys", Path("DOOR.SYS"), "--line", "stdio",
                               "--write-back", "kvr_down"});
  spec.errorFile = Path("stderr.txt");
  spec.stdioFd = caller.doorFd;
  spec.lines.push_back(&caller);
  Running door;
  ASSERT_TRUE(StartProgram(spec, &door, &error)) << error;
  ASSERT_NO_FATAL_FAILURE(Download(&caller));
  EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));

  std::vector<uint8_t> record = NodeRecord(3);
  ASSERT_EQ(record.size(), kExitInfoSize);
  EXPECT_EQ(GetShortString(record, exit_info::kUserName, exit_info::kNameLength), "JOHN SMITH");
  EXPECT_EQ(GetShortString(record, exit_info::kHandle, exit_info::kHandleLength), "smithy");
  EXPECT_EQ(GetShortString(record, exit_info::kLastDate, exit_info::kLastDateLength), "03-07-24");
  EXPECT_EQ(GetU16(record, exit_info::kSecurity), 90);
  EXPECT_EQ(GetU16(record, exit_info::kScreenLength), 23);
  EXPECT_EQ(GetU16(record, exit_info::kDownloadLimit), 900);
  EXPECT_EQ(GetU16(record, exit_info::kBaudRate), 38400);
  EXPECT_EQ(GetI32(record, exit_info::kUploads), 4);
  EXPECT_EQ(GetI32(record, exit_info::kDownloads), 7);
  EXPECT_EQ(GetI32(record, exit_info::kUploadsK), 300);
  EXPECT_EQ(GetI32(record, exit_info::kDownloadsK), 801);
  EXPECT_EQ(GetI32(record, exit_info::kTodayK), 121);

  // DOOR.SYS: one download of 1500 bytes (1 kilobyte) more, every other line as written.
  std::vector<std::string> expected = lines;
  expected[28] = "7";
  expected[29] = "121";
  expected[46] = "3";
  expected[48] = "801";
  EXPECT_EQ(ReadFileText(Path("DOOR.SYS")), CrLf(expected)) << ReadFileText(Path("stderr.txt")).value_or("");
}

TEST_F(KvrDoorTest, ABadDropFileIsToldOnceAndRunsNothing) {
  std::vector<std::string> longName = Door32Lines("0");
  longName[5] = std::string(36, 'N');
  std::vector<std::string> highSecurity = Door32Lines("0");
  highSecurity[7] = "70000";
  std::vector<std::string> shortDoorSys = DoorSysLines();
  shortDoorSys.resize(20);
  struct Case {
    std::string file;
    std::vector<std::string> lines;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"DOOR32.SYS", {"2", "0", "38400"}, "DOOR32.SYS has 3 lines; 11 are needed"},
      {"DOOR32.SYS", Door32Lines("987"), "DOOR32.SYS line 2 (comm or socket handle): 987 is not an open descriptor"},
      {"DOOR32.SYS", longName,
       "DOOR32.SYS line 6 (user's real name): longer than 35 characters: \"" + std::string(36, 'N') + "\""},
      {"DOOR32.SYS", highSecurity, "DOOR32.SYS line 8 (security level): not a number from 0 to 65535: \"70000\""},
      {"DOOR.SYS", shortDoorSys, "DOOR.SYS has 20 lines; 31 are needed"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileBytes(Path(c.file), CrLf(c.lines)));
    ProgramSpec spec =
        Launcher({c.file == "DOOR.SYS" ? "--doorsys" : "--door32", Path(c.file), "kvr_down"});
    spec.errorFile = Path("stderr.txt");
    Running door;
    std::string error;
    ASSERT_TRUE(StartProgram(spec, &door, &error)) << error;
    EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(1)) << c.message;
    EXPECT_EQ(ReadFileText(Path("stderr.txt")), "kvr_door: " + c.message + "\n");
    const std::string log = ReadFileText(board().raDir + "/RA.LOG").value_or("");
    EXPECT_TRUE(log.ends_with(" KVR_DOOR " + c.message + "\r\n")) << log;
    EXPECT_FALSE(fs::exists(Path("nodes"))) << c.message;
  }
}

}  // namespace
}  // namespace kvr::harness
