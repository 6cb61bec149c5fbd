// Many nodes of one board at once: 16 kvr_down sessions sending the same
// file to callers with real rz, and 16 kvr_up sessions receiving from
// callers with real sz, each node with its own BBS directory, drop files,
// work directory and tag file, all sharing the catalogs, the file lists, the
// daily logs and RA.LOG. The shared files are read back and parsed
// afterwards. Every wait is bounded and generous, as all nodes start at once.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "board/daily_log.h"
#include "board/exit_info.h"
#include "door/config.h"
#include "platform/bytes.h"
#include "tests/harness/board.h"
#include "tests/harness/caller.h"
#include "tests/harness/runner.h"
#include "tests/harness/text.h"
#include "tests/harness/transfer.h"
#include "tests/nodes.h"

namespace kvr::harness {
namespace {

namespace fs = std::filesystem;

constexpr int kNodes = 16;
constexpr int kWaitMs = 60000;
constexpr int kTransferMs = 120000;
constexpr int32_t kDownloadsBefore = 3;
constexpr int32_t kCounterBefore = 41;
constexpr size_t kSharedSize = 30000;

std::string Two(int number) { return (number < 10 ? "0" : "") + std::to_string(number); }

class ManyNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeBoard(&scoped.board, &error)) << error;
    for (std::string_view program : {"kvr_down", "kvr_up", "kvr_cmd", "dsz"})
      ASSERT_TRUE(InstallProgram(board(), program, &error)) << error;
    filesDir = board().root + "/files";
    upDir = board().root + "/up/";
    fs::create_directories(filesDir);
    fs::create_directories(upDir);
    // The board's catalog names the upload area without a trailing
    // separator; KVR.CFG names it with one.
    std::string areas = FileAreaRecordBytes({.name = "Shared files", .directory = filesDir});
    areas += FileAreaRecordBytes({.name = "Uploads", .directory = board().root + "/up"});
    ASSERT_TRUE(WriteRaFile(board(), "FILES.RA", areas));
    ASSERT_TRUE(WriteRaFile(board(), "RA.LOG", ""));
    // The transfer doors' record (uploads in up/, private ones in private/),
    // with each node's own tag directory.
    kvr::ConfigRecord config = TransferDoorConfig(board());
    kvr::SetConfigText(&config, kvr::config::kTagFileDir, kNodeTagDir);
    // ARJ uploads are converted to ZIP, in each node's scratch directory.
    kvr::SetConfigByte(&config, kvr::config::kNewArchiveType, 2);
    ASSERT_TRUE(WriteConfig(board(), config));
    for (int n = 1; n <= kNodes; ++n) {
      kvr::ExitInfoImage record = MakeExitInfo({.name = "CALLER " + Two(n), .handle = "Handle " + Two(n)});
      kvr::PutI32(record, kvr::exit_info::kDownloads, kDownloadsBefore);
      Node node;
      ASSERT_TRUE(PrepareNode(board(), n, record, &node, &error)) << error;
      nodes.push_back(node);
    }
  }

  const Board& board() const { return scoped.board; }

  // What every node may leave outside its work directory besides the drop
  // files: nothing in the shared directories but the board's own files.
  void ExpectNoScratchOutsideWorkDirs(const std::set<std::string>& inFiles, const std::set<std::string>& inUp,
                                      const std::set<std::string>& inProg) {
    EXPECT_EQ(NamesIn(board().root), (std::set<std::string>{"files", "nodes", "prog", "ra", "up", "work"}));
    EXPECT_EQ(NamesIn(board().raDir), (std::set<std::string>{"FILES.RA", "RA.LOG"}));
    EXPECT_EQ(NamesIn(filesDir), inFiles);
    EXPECT_EQ(NamesIn(upDir), inUp);
    std::set<std::string> prog = {"KVR.CFG", "dsz", "kvr_cmd", "kvr_down", "kvr_up"};
    prog.insert(inProg.begin(), inProg.end());
    EXPECT_EQ(NamesIn(board().programDir), prog);
    EXPECT_TRUE(FilesUnder(board().workDir).empty());
    for (const Node& node : nodes) {
      for (const std::string& file : FilesUnder(node.dir)) {
        if (file.starts_with("work/")) continue;
        const std::string name = fs::path(file).filename().string();
        EXPECT_FALSE(name == "FILE_ID.DIZ" || name == "KVRTMP.DUH" || file.find("KVRTEMP.$$$") != std::string::npos ||
                     name.starts_with("."))
            << "node " << node.number << " left " << file;
      }
    }
  }

  ScopedBoard scoped;
  std::string filesDir, upDir;
  std::vector<Node> nodes;
};

TEST_F(ManyNodesTest, SixteenNodesSendingOneFileCountItSixteenTimes) {
  const std::string shared = FileBytes(kSharedSize, 5);
  ASSERT_TRUE(WriteFileBytes(filesDir + "/SHARED.ZIP", shared));
  auto list = [](int32_t counter) {
    return "Shared files\r\n" + ListEntry("SHARED.ZIP", "[0" + std::to_string(counter) + "] The shared file") +
           " +second line of it\r\n" + ListEntry("OTHER.ZIP", "[005] Not sent");
  };
  ASSERT_TRUE(WriteFileBytes(filesDir + "/FILES.BBS", list(kCounterBefore)));
  for (const Node& node : nodes)
    ASSERT_TRUE(WriteFileBytes(node.tagDir + "/BBSTAGFL.1", TagFileBytes(std::string(101, '\0'), {"SHARED.ZIP"})));

  std::vector<std::string> failures = RunAtOnce(kNodes, [&](int i) -> std::string {
    const Node& node = nodes[static_cast<size_t>(i)];
    Caller caller;
    std::string error;
    if (!OpenCaller(&caller, LineKind::kSocket, &error)) return error;
    ProgramSpec spec = NodeSpec(board(), node, "kvr_down", &caller);
    Running door;
    if (!StartProgram(spec, &door, &error)) return error;
    for (auto [text, keys] : {std::pair{"Protocol: ", "\r"}, {"manually (y/N)? ", "n"}, {"select (Y/n/a/q)?", "y"},
                              {"<ENTER> to send, <A> to abort...", "\r"}})
      if (std::string failure = AnswerAt(&caller, text, keys, kWaitMs); !failure.empty()) return failure;
    if (std::string failure = WaitShown(&caller, "Activating protocol...", kWaitMs); !failure.empty()) return failure;
    if (std::string failure = ReceiveWithRz(&caller, node.callerDir, node.dir + "/rz.log", "Checking download", kTransferMs);
        !failure.empty())
      return failure;
    const size_t afterTransfer = caller.raw.size();
    if (std::string failure = WaitShown(&caller, "Downloaded 30000 bytes in 1 files", kWaitMs, 1, afterTransfer);
        !failure.empty())
      return failure;
    if (std::string failure = AnswerAt(&caller, "ENTER", "\r", kWaitMs); !failure.empty()) return failure;
    ProcessEnd end = WaitProgram(&door, kWaitMs);
    if (end != Exited(0)) return "kvr_down did not end with exit code 0" + StripControls(caller.raw);
    return "";
  });
  for (const std::string& failure : failures) ADD_FAILURE() << failure;

  for (const Node& node : nodes) {
    SCOPED_TRACE(node.number);
    EXPECT_TRUE(ReadFileText(node.callerDir + "/SHARED.ZIP") == shared) << "the file did not arrive whole";
    EXPECT_EQ(NodeCounter(node, kvr::exit_info::kDownloads), kDownloadsBefore + 1);
    EXPECT_FALSE(fs::exists(node.tagDir + "/BBSTAGFL.1"));
    EXPECT_FALSE(fs::exists(node.raDir + "/DSZ.LOG"));
  }
  // The counter rose once per node; the backup is the whole list one count before.
  EXPECT_EQ(ReadFileText(filesDir + "/FILES.BBS"), list(kCounterBefore + kNodes));
  EXPECT_EQ(ReadFileText(filesDir + "/FILES.BKP"), list(kCounterBefore + kNodes - 1));
  std::optional<std::vector<uint8_t>> today = ReadFileBytes(board().programDir + "/KVRTODAY.DWN");
  ASSERT_TRUE(today);
  EXPECT_EQ(kvr::DecodeDailyLog(*today), (std::vector<kvr::DailyEntry>{{"SHARED.ZIP", kNodes}}));
  EXPECT_EQ(today->size(), kvr::kDailyRecordSize);

  // RA.LOG: one whole line per node, nothing else.
  const std::string log = ReadFileText(board().raDir + "/RA.LOG").value_or("");
  EXPECT_TRUE(log.ends_with("\r\n"));
  const std::vector<std::string> lines = CrLfLines(log);
  EXPECT_EQ(lines.size(), static_cast<size_t>(kNodes)) << log;
  static const std::regex kLine("> \\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d KVR Downloaded SHARED\\.ZIP +30000 +bytes");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, kLine)) << line;

  ExpectNoScratchOutsideWorkDirs({"FILES.BBS", "FILES.BKP", "SHARED.ZIP"}, {}, {"KVRTODAY.DWN"});
}

TEST_F(ManyNodesTest, SixteenNodesReceivingAtOnceKeepEachUploadsOwnDescription) {
  // Each caller's archive has a FILE_ID.DIZ and a program of its own; the
  // odd nodes' callers send ARJ, which their node converts to ZIP in its
  // scratch directory.
  auto description = [](int n) { return "Upload of node " + Two(n) + "\r\nsecond line, node " + Two(n) + "\r\n"; };
  auto program = [](int n) { return FileBytes(2000 + static_cast<size_t>(n), static_cast<uint32_t>(n)); };
  auto sentName = [](int n) { return "UP" + Two(n) + (n % 2 == 1 ? ".ARJ" : ".ZIP"); };
  for (const Node& node : nodes) {
    const std::string zipWork = node.dir + "/zipwork";
    fs::create_directories(zipWork);
    ASSERT_TRUE(WriteFileBytes(zipWork + "/FILE_ID.DIZ", description(node.number)));
    ASSERT_TRUE(WriteFileBytes(zipWork + "/NODE.EXE", program(node.number)));
    const std::string archive = node.callerDir + "/" + sentName(node.number);
    const std::string pack = node.number % 2 == 1 ? "arj a -y '" + archive + "' FILE_ID.DIZ NODE.EXE >/dev/null"
                                                  : "zip -q -X '" + archive + "' FILE_ID.DIZ NODE.EXE";
    ASSERT_EQ(std::system(("cd '" + zipWork + "' && " + pack).c_str()), 0);
    fs::remove_all(zipWork);
  }

  std::vector<std::string> failures = RunAtOnce(kNodes, [&](int i) -> std::string {
    const Node& node = nodes[static_cast<size_t>(i)];
    Caller caller;
    std::string error;
    if (!OpenCaller(&caller, LineKind::kSocket, &error)) return error;
    ProgramSpec spec = NodeSpec(board(), node, "kvr_up", &caller, {board().programDir + "/"});
    Running door;
    if (!StartProgram(spec, &door, &error)) return error;
    for (auto [text, keys] : {std::pair{"private (y/N)", "N"}, {"Protocol:", "\r"}, {"to abort..", "\r"}})
      if (std::string failure = AnswerAt(&caller, text, keys, kWaitMs); !failure.empty()) return failure;
    if (std::string failure = SendWithSz(&caller, node.callerDir, {sentName(node.number)}, kTransferMs);
        !failure.empty())
      return failure;
    if (std::string failure = AnswerAt(&caller, "Jump on ENTER", "\r", kTransferMs); !failure.empty()) return failure;
    ProcessEnd end = WaitProgram(&door, kWaitMs);
    if (end != Exited(0)) return "kvr_up did not end with exit code 0" + StripControls(caller.raw);
    if (StripControls(caller.raw).find("found to be duplicate") != std::string::npos) return "counted as a duplicate";
    return "";
  });
  for (const std::string& failure : failures) ADD_FAILURE() << failure;

  // Every entry: its head line, then its own FILE_ID.DIZ and its own caller's credit.
  const std::string list = ReadFileText(upDir + "FILES.BBS").value_or("");
  const std::vector<std::string> lines = CrLfLines(list);
  std::set<std::string> entered;
  for (size_t at = 0; at < lines.size(); ++at) {
    if (lines[at].starts_with(" +")) continue;
    ASSERT_TRUE(lines[at].starts_with("UP") && lines[at].size() == 18) << lines[at];
    const int n = std::stoi(lines[at].substr(2, 2));
    EXPECT_TRUE(entered.insert(lines[at]).second) << "entered twice: " << lines[at];
    EXPECT_EQ(lines[at], "UP" + Two(n) + ".ZIP     [000]");
    ASSERT_LT(at + 3, lines.size()) << list;
    EXPECT_EQ(lines[at + 1], " +Upload of node " + Two(n)) << list;
    EXPECT_EQ(lines[at + 2], " +second line, node " + Two(n)) << list;
    EXPECT_TRUE(lines[at + 3].starts_with(" +(Uploaded by Handle " + Two(n) + " on ")) << lines[at + 3];
  }
  EXPECT_EQ(entered.size(), static_cast<size_t>(kNodes)) << list;

  const std::string log = ReadFileText(board().raDir + "/RA.LOG").value_or("");
  std::optional<std::vector<uint8_t>> todayBytes = ReadFileBytes(board().programDir + "/KVRTODAY.UP");
  ASSERT_TRUE(todayBytes);
  std::vector<kvr::DailyEntry> received = kvr::DecodeDailyLog(*todayBytes);
  EXPECT_EQ(todayBytes->size(), kNodes * kvr::kDailyRecordSize);
  std::set<std::string> upNames;
  for (const Node& node : nodes) {
    SCOPED_TRACE(node.number);
    const std::string name = "UP" + Two(node.number) + ".ZIP";
    upNames.insert(name);
    // The entered archive holds this caller's program, converted or not.
    const std::string unpacked = node.dir + "/NODE.EXE";
    ASSERT_EQ(std::system(("unzip -p '" + upDir + name + "' NODE.EXE > '" + unpacked + "'").c_str()), 0);
    EXPECT_TRUE(ReadFileText(unpacked) == program(node.number)) << name << " holds another program";
    fs::remove(unpacked);
    if (node.number % 2 == 0) {
      EXPECT_TRUE(ReadFileText(upDir + name) == ReadFileText(node.callerDir + "/" + name)) << "not received whole";
    }
    EXPECT_EQ(Count(log, " ZRP1 Uploaded " + sentName(node.number) + " "), 1u) << log;
    EXPECT_EQ(std::count(received.begin(), received.end(), kvr::DailyEntry{name, 1}), 1);
    EXPECT_EQ(NodeCounter(node, kvr::exit_info::kUploads), 1);
    // The description the node took in (its own, as its entry shows) is not left in its work directory.
    EXPECT_FALSE(fs::exists(node.workDir + "/FILE_ID.DIZ")) << "the description was left behind";
  }
  EXPECT_EQ(Count(log, "Duplicate"), 0u) << log;
  EXPECT_EQ(CrLfLines(log).size(), static_cast<size_t>(kNodes)) << log;
  upNames.insert("FILES.BBS");
  ExpectNoScratchOutsideWorkDirs({}, upNames, {"KVRTODAY.UP"});
}

}  // namespace
}  // namespace kvr::harness
