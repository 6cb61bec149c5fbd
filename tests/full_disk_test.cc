// The doors on a full disk: a small tmpfs made by the test (root only; the
// test is skipped otherwise) holds the whole board, is filled until only a
// few bytes are left, and then kvr_down counts a download, kvr_up receives
// an upload and kvr tags a file. Whatever fails to be written, nothing that
// was there before is lost or cut: FILES.BBS is the old or the new list,
// EXITINFO.BBS 2363 bytes of a valid record, the tag file, the daily log,
// RA.LOG and the upload list whole. A door ends with its own exit code (0,
// or 1 after a run-time error), never by a signal or a hang.
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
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
#include "tests/harness/text.h"
#include "tests/harness/transfer.h"

namespace kvr::harness {
namespace {

namespace fs = std::filesystem;

constexpr int kEndMs = 30000;
constexpr size_t kTagRecord = 101;
constexpr size_t kDailyRecord = 14;
constexpr std::string_view kList = "FOO.ZIP      [007] The foo\r\n +more foo\r\nBAR.ZIP      [001] The bar\r\n";
constexpr std::string_view kUploadList = "OLD.TXT      [000] An earlier upload\r\n";
constexpr std::string_view kRaLog = "> 01-01-24 10:00:00 KVR Downloaded OLD.ZIP       10       bytes\r\n";

// A prompt of a door run and the keys typed the nth time it shows (the
// last ones again when it shows more often).
struct Answer {
  std::string prompt;
  std::vector<std::string> keys;
};

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a full disk needs a tmpfs of its own, which only root may mount";
    char pattern[] = "/tmp/kvr-disk-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << std::strerror(errno);
    mountPoint = pattern;
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=192m,mode=0755") != 0) {
      const int error = errno;
      rmdir(mountPoint.c_str());
      mountPoint.clear();
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(error);
    }
    mounted = true;
  }

  void TearDown() override {
    scoped.reset();
    if (mounted) umount2(mountPoint.c_str(), MNT_DETACH);
    if (!mountPoint.empty()) rmdir(mountPoint.c_str());
  }

  const Board& board() const { return scoped->board; }
  std::string Path(std::string_view relative) const { return board().root + "/" + std::string(relative); }
  std::string TagFile() const { return Path("tags/BBSTAGFL.1"); }
  std::string DailyLog() const { return board().programDir + "/KVRTODAY.DWN"; }

  // A fresh board on the tmpfs, with a file list, a tag, a daily log, RA.LOG
  // and an upload list already there, and a protocol that logs FOO.ZIP as
  // sent and receives NEW.TXT.
  void MakeFreshBoard() {
    scoped.reset();
    fs::remove(mountPoint + "/filler");
    scoped = std::make_unique<ScopedBoard>();
    const char* tmp = std::getenv("TMPDIR");
    const std::string savedTmp = tmp != nullptr ? tmp : "";
    setenv("TMPDIR", mountPoint.c_str(), 1);
    std::string error;
    const bool made = MakeBoard(&scoped->board, &error);
    if (tmp != nullptr) setenv("TMPDIR", savedTmp.c_str(), 1);
    else unsetenv("TMPDIR");
    ASSERT_TRUE(made) << error;
    for (std::string_view program : {"kvr", "kvr_down", "kvr_up", "kvr_cmd"})
      ASSERT_TRUE(InstallProgram(board(), program, &error)) << error;
    ASSERT_TRUE(MakeTransferDirs(board()));
    kvr::ConfigRecord config = TransferDoorConfig(board());
    kvr::SetConfigText(&config, kvr::config::kPrivateUploadDir, Path("up/"));
    ASSERT_TRUE(WriteConfig(board(), config));
    original = MakeExitInfo({.security = 100, .screenLength = 25, .downloadLimit = 5000});
    ASSERT_TRUE(WriteTransferFiles(board(), original, kList));
    tagsBefore = TagFileBytes(std::string(101, '\0'), {"FOO.ZIP"});
    ASSERT_TRUE(WriteBoardFile(board(), "up/OLD.TXT", "old\r\n"));
    ASSERT_TRUE(WriteBoardFile(board(), "up/FILES.BBS", kUploadList));
    ASSERT_TRUE(WriteFileBytes(board().raDir + "/RA.LOG", kRaLog));
    dailyBefore = std::string("\x07OLD.ZIP\0\0\0\0\0\x03", kDailyRecord);
    ASSERT_TRUE(WriteFileBytes(DailyLog(), dailyBefore));
    ASSERT_TRUE(WriteShellProtocol(board(), LogFooSentScript(board()), ReceiveNewTextScript(board())));
  }

  // Fills the file system until `slack` bytes are left.
  void Fill(uint64_t slack) {
    struct statvfs info {};
    ASSERT_EQ(statvfs(mountPoint.c_str(), &info), 0);
    const uint64_t free = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    ASSERT_GT(free, slack);
    const std::string chunk(1 << 20, '\0');
    std::string filler = mountPoint + "/filler";
    FILE* file = std::fopen(filler.c_str(), "wbe");
    ASSERT_NE(file, nullptr);
    uint64_t left = free - slack;
    while (left > 0) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
      if (std::fwrite(chunk.data(), 1, piece, file) != piece) break;
      left -= piece;
    }
    std::fclose(file);
  }

  // Runs a door, answering each prompt every time it shows, until it ends.
  ProcessEnd RunDoor(std::string_view program, std::vector<std::string> args, const std::vector<Answer>& answers,
                     std::string* shown) {
    Caller caller;
    Running door;
    std::string error;
    EXPECT_TRUE(OpenCaller(&caller, LineKind::kSocket, &error)) << error;
    ProgramSpec spec = DoorSpec(board(), program, std::move(args));
    SetEnvironment(&spec, "DSZLOG", board().raDir + "/DSZ.LOG");
    AttachLine(&spec, 0, &caller);
    if (!StartProgram(spec, &door, &error)) {
      ADD_FAILURE() << error;
      return {};
    }
    std::vector<size_t> answered(answers.size(), 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndMs);
    auto ended = [&] {
      siginfo_t info{};
      return waitid(P_PID, static_cast<id_t>(door.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    };
    while (!ended() && std::chrono::steady_clock::now() < deadline) {
      Caller* const lines[] = {&caller};
      PumpOnce(lines, 50);
      const std::string text = StripControls(caller.raw);
      for (size_t i = 0; i < answers.size(); ++i) {
        const size_t seen = Count(text, answers[i].prompt);
        while (seen > answered[i]) {
          const std::vector<std::string>& keys = answers[i].keys;
          Send(&caller, keys[std::min(answered[i], keys.size() - 1)]);
          ++answered[i];
        }
      }
    }
    ProcessEnd end = WaitProgram(&door, kEndMs);
    *shown = StripControls(caller.raw);
    return end;
  }

  // What must hold after any door on the full disk.
  void CheckNothingLost(std::string_view door, const ProcessEnd& end, const std::string& shown) {
    SCOPED_TRACE(std::string(door));
    EXPECT_TRUE(end == Exited(0) || end == Exited(1)) << end << "\n" << shown;
    const std::string newList = std::string(kList).replace(kList.find("[007]"), 5, "[008]");
    const std::string list = ReadFileText(Path("files/one/FILES.BBS")).value_or("<none>");
    EXPECT_TRUE(list == kList || list == newList) << list;
    std::vector<uint8_t> record = ReadExitInfo(board()).value_or(std::vector<uint8_t>{});
    ASSERT_EQ(record.size(), kvr::kExitInfoSize);
    EXPECT_EQ(kvr::GetShortString(record, kvr::exit_info::kUserName, kvr::exit_info::kNameLength), "JOHN DOE");
    EXPECT_EQ(kvr::GetU16(record, kvr::exit_info::kSecurity), 100);
    EXPECT_GE(kvr::GetI32(record, kvr::exit_info::kDownloads), kvr::GetI32(original, kvr::exit_info::kDownloads));
    if (std::optional<std::string> tags = ReadFileText(TagFile())) {
      EXPECT_TRUE(tags->size() % kTagRecord == 0 && tags->starts_with(tagsBefore.substr(0, kTagRecord)))
          << tags->size();
    }
    const std::string daily = ReadFileText(DailyLog()).value_or("");
    EXPECT_EQ(daily.size() % kDailyRecord, 0u) << daily.size();
    EXPECT_TRUE(daily.starts_with(dailyBefore)) << "today's downloads were lost";
    const std::string raLog = ReadFileText(board().raDir + "/RA.LOG").value_or("");
    EXPECT_TRUE(WholeLines(raLog) && raLog.starts_with(kRaLog)) << raLog;
    const std::string uploads = ReadFileText(Path("up/FILES.BBS")).value_or("");
    EXPECT_TRUE(WholeLines(uploads) && uploads.starts_with(kUploadList)) << uploads;
    for (const auto& entry : fs::recursive_directory_iterator(board().root)) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with(".") && name.find(".kvr") != std::string::npos)
          << "a half-written replacement was left: " << entry.path();
    }
  }

  std::string mountPoint;
  bool mounted = false;
  std::unique_ptr<ScopedBoard> scoped;
  kvr::ExitInfoImage original{};
  std::string tagsBefore;
  std::string dailyBefore;
};

TEST_F(FullDiskTest, DoorsOnAFullDiskLoseNothingThatWasThere) {
  const std::vector<Answer> download = {{"Protocol: ", {"\r"}},
                                        {"manually (y/N)? ", {"n"}},
                                        {"select (Y/n/a/q)?", {"y"}},
                                        {"<ENTER> to send, <A> to abort...", {"\r"}},
                                        {"Downloaded ", {"\r"}},
                                        {"Did not download nothing", {"\r"}}};
  const std::vector<Answer> upload = {{"private (y/N)", {"N"}},
                                      {"Protocol:", {"\r"}},
                                      {"to abort..", {"\r"}},
                                      {"Describe ", {"A new text\r"}},
                                      {"Jump on ENTER", {"\r"}}};
  // Tag the first file of the page, leave tag mode, leave the lister.
  const std::vector<Answer> tagging = {{"[G]o ahead [T]ag [V]iew [Q]uit", {"T", "Q"}},
                                       {"<ENTER> to tag..", {"\rQ"}}};
  // Bytes left free: none; a few pages, where each door gets part of its
  // writes done and fails at a different one (before the transfer, at the
  // counter's backup, in the results, in the upload list); and room for
  // everything, so the checks are seen to pass on a disk that is not full.
  constexpr uint64_t kSlacks[] = {0, 8 << 10, 16 << 10, 20 << 10, 4 << 20};
  for (uint64_t slack : kSlacks) {
    SCOPED_TRACE("free bytes: " + std::to_string(slack));
    ASSERT_NO_FATAL_FAILURE(MakeFreshBoard());
    ASSERT_NO_FATAL_FAILURE(Fill(slack));
    std::string shown;
    ProcessEnd end = RunDoor("kvr_down", {}, download, &shown);
    ASSERT_NO_FATAL_FAILURE(CheckNothingLost("kvr_down", end, shown));
    if (slack > (1 << 20)) {
      EXPECT_EQ(end, Exited(0)) << shown;
      EXPECT_EQ(ReadFileText(Path("files/one/FILES.BBS")).value_or("").find("[008]"), 13u);
    }
    end = RunDoor("kvr_up", {board().programDir + "/"}, upload, &shown);
    ASSERT_NO_FATAL_FAILURE(CheckNothingLost("kvr_up", end, shown));
    if (slack > (1 << 20)) {
      EXPECT_EQ(end, Exited(0)) << shown;
      EXPECT_NE(ReadFileText(Path("up/FILES.BBS")).value_or("").find("NEW.TXT"), std::string::npos);
    }
    end = RunDoor("kvr", {"L"}, tagging, &shown);
    ASSERT_NO_FATAL_FAILURE(CheckNothingLost("kvr", end, shown));
    if (slack > (1 << 20)) {
      EXPECT_EQ(end, Exited(0)) << shown;
      // The download took the tag file away; the new tag is the only one.
      EXPECT_EQ(ReadFileText(TagFile()).value_or("").size(), 2 * kTagRecord) << "the new tag was not kept";
    }
  }
}

}  // namespace
}  // namespace kvr::harness
