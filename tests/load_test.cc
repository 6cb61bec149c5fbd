// Load: many callers at once on one board, each on a node of its own and a
// socketpair line. Every caller browses an area with kvr, tags two files
// there (a different pair by caller), then runs kvr_down for them and
// receives them with real rz, as the board runs the two doors one after the
// other. Afterwards every counter (FILES.BBS, KVRTODAY.DWN, RA.LOG, each
// caller's EXITINFO.BBS) must be exactly right and nothing left behind.
//
// KVR_LOAD_SESSIONS sets the number of callers (default 32), for a longer
// run by hand: KVR_LOAD_SESSIONS=128 ctest -L load. Every wait is bounded
// and generous, as all callers start at once.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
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
#include "tests/nodes.h"

namespace kvr::harness {
namespace {

namespace fs = std::filesystem;

// Used when KVR_LOAD_SESSIONS is unset, is not a number, or is zero or negative.
constexpr int kDefaultSessions = 32;
constexpr int kFiles = 6;
constexpr int kWaitMs = 90000;
// Twice kWaitMs, as a transfer moves whole files while the other callers' transfers compete for
// the same machine.
constexpr int kTransferMs = 180000;
// The counters start above zero, so a door that overwrote a value instead of adding to it would
// fail the final comparison.
constexpr int kCounterBefore = 10;
constexpr int32_t kDownloadsBefore = 7;
constexpr int32_t kDownloadsKBefore = 100;
constexpr std::string_view kPagePrompt = "[G]o ahead [T]ag [V]iew [Q]uit";

// SetUp sizes `nodes` by this and the test indexes `nodes` by it, so both calls must give the same
// number. atoi yields 0 for text without a leading number, which selects the default.
int Sessions() {
  const char* text = std::getenv("KVR_LOAD_SESSIONS");
  int count = text != nullptr ? std::atoi(text) : 0;
  return count > 0 ? count : kDefaultSessions;
}

// The index counts from 0 and the name from 1: index 0 is FILE01.ZIP. The fixed "0" keeps names at
// two digits for indexes up to 8, the form the log pattern in the test expects.
std::string FileName(int index) { return "FILE0" + std::to_string(index + 1) + ".ZIP"; }
// Sizes run 3000, 4700, 6400 and so on, so no two files are alike and a swapped file fails the
// comparison of contents.
size_t FileSize(int index) { return 3000 + 1700 * static_cast<size_t>(index); }

// The files caller `session` tags: the pair starting at `session % 4`.
std::vector<int> TaggedBy(int session) { return {session % 4, session % 4 + 1}; }

// Builds one FILES.BBS line: the name padded to 13 columns, then the counter with at least three
// digits. Entry(0, 10) gives "FILE01.ZIP   [010] File number 1". A counter of 1000 or more is
// written in full, not cut.
std::string Entry(int index, int counter) {
  std::string line = FileName(index);
  line.resize(13, ' ');
  std::string count = std::to_string(counter);
  return line + "[" + std::string(count.size() < 3 ? 3 - count.size() : 0, '0') + count + "] File number " +
         std::to_string(index + 1) + "\r\n";
}

// Gives the whole FILES.BBS text for a set of counters, in file order. SetUp writes it and the
// test compares against it byte for byte, so `counters` needs kFiles elements.
std::string List(const std::vector<int>& counters) {
  std::string list;
  for (int i = 0; i < kFiles; ++i) list += Entry(i, counters[static_cast<size_t>(i)]);
  return list;
}

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeBoard(&scoped.board, &error)) << error;
    for (std::string_view program : {"kvr", "kvr_down", "dsz"})
      ASSERT_TRUE(InstallProgram(board(), program, &error)) << error;
    filesDir = board().root + "/files";
    fs::create_directories(filesDir);
    ASSERT_TRUE(WriteRaFile(board(), "FILES.RA", FileAreaRecordBytes({.name = "Load files", .directory = filesDir})));
    // It starts empty because the test later requires each line in it to be a download line.
    ASSERT_TRUE(WriteRaFile(board(), "RA.LOG", ""));
    for (int i = 0; i < kFiles; ++i)
      ASSERT_TRUE(WriteFileBytes(filesDir + "/" + FileName(i), FileBytes(FileSize(i), static_cast<uint32_t>(i + 1))));
    ASSERT_TRUE(WriteFileBytes(filesDir + "/FILES.BBS", List(std::vector<int>(kFiles, kCounterBefore))));
    kvr::ConfigRecord config = kvr::DefaultConfig();
    // One configuration serves all callers, yet the test looks for each caller's tag file in that
    // node's own tagDir.
    kvr::SetConfigText(&config, kvr::config::kTagFileDir, kNodeTagDir);
    kvr::SetConfigText(&config, kvr::config::kProtocolDir, board().programDir + "/");
    kvr::SetConfigText(&config, kvr::config::kUploadDir, board().root + "/up/");
    kvr::SetConfigByte(&config, kvr::config::kIceListing, 0);
    ASSERT_TRUE(WriteConfig(board(), config));
    // Node numbers start at 1 while `nodes` is indexed from 0, so session s runs on node s + 1.
    for (int n = 1; n <= Sessions(); ++n) {
      kvr::ExitInfoImage record =
          MakeExitInfo({.name = "CALLER " + std::to_string(n), .screenLength = 25, .downloadLimit = 5000});
      kvr::PutI32(record, kvr::exit_info::kDownloads, kDownloadsBefore);
      kvr::PutI32(record, kvr::exit_info::kDownloadsK, kDownloadsKBefore);
      Node node;
      ASSERT_TRUE(PrepareNode(board(), n, record, &node, &error)) << error;
      nodes.push_back(node);
    }
  }

  const Board& board() const { return scoped.board; }

  // The browse: the area's first page, tag mode, the bar moved to the
  // first file of the pair, both tagged, then out of the list.
  std::string Browse(const Node& node, const std::vector<int>& tagged) {
    // Failures are returned as text, with an empty string for success, because gtest's ASSERT
    // macros can't be used in a function that returns a value.
    Caller caller;
    std::string error;
    if (!OpenCaller(&caller, LineKind::kSocket, &error)) return error;
    ProgramSpec spec = NodeSpec(board(), node, "kvr", &caller, {"L"});
    Running door;
    if (!StartProgram(spec, &door, &error)) return error;
    if (std::string failure = AnswerAt(&caller, kPagePrompt, "T", kWaitMs); !failure.empty()) return failure;
    // Tag mode has to be on screen before any key moves the bar.
    if (std::string failure = WaitShown(&caller, "0   tagged", kWaitMs); !failure.empty()) return failure;
    // The first file's row is 3; the bar shows where the cursor is.
    auto barAt = [&](int row) {
      return WaitFor(&caller, [&](const Caller& c) { return CellAt(c, 1, row).background == 7; }, kWaitMs);
    };
    // Each "2" moves the bar down one row and is sent after the bar is seen on the current row, so
    // no key is typed ahead of the screen. For the pair 2 and 3, keys go out at rows 3 and 4 and
    // the bar ends on row 5.
    for (int row = 3; row < 3 + tagged.front(); ++row) {
      if (!barAt(row) || !Send(&caller, "2")) return "the bar never came to row " + std::to_string(row);
    }
    for (size_t i = 0; i < tagged.size(); ++i) {
      // No "2" is sent between the two files: Enter tags the file and also moves the bar to the
      // next row, where the second file of the pair is.
      if (!barAt(3 + tagged[i])) return "the bar never came to row " + std::to_string(3 + tagged[i]);
      const size_t from = caller.raw.size();
      if (!Send(&caller, "\r")) return "the line was gone";
      if (std::string failure = WaitShown(&caller, std::to_string(i + 1) + "   tagged", kWaitMs, 1, from);
          !failure.empty())
        return failure;
    }
    // The page prompt was already shown before tag mode. Searching from here on makes the second Q
    // wait for the prompt to return.
    const size_t from = caller.raw.size();
    if (!Send(&caller, "Q")) return "the line was gone";
    if (std::string failure = AnswerAt(&caller, kPagePrompt, "Q", kWaitMs, 1, from); !failure.empty()) return failure;
    ProcessEnd end = WaitProgram(&door, kWaitMs);
    if (end != Exited(0)) return "kvr did not end with exit code 0\n" + StripControls(caller.raw);
    return "";
  }

  // The download of the tagged files: every offer taken at once ("a").
  std::string Download(const Node& node, size_t bytes, size_t files) {
    Caller caller;
    std::string error;
    if (!OpenCaller(&caller, LineKind::kSocket, &error)) return error;
    ProgramSpec spec = NodeSpec(board(), node, "kvr_down", &caller);
    Running door;
    if (!StartProgram(spec, &door, &error)) return error;
    // The prompts are answered in the order the door asks them. Enter at "Protocol: " takes the
    // default; SetUp writes no protocol table, so the built-in entry applies.
    for (auto [text, keys] : {std::pair{"Protocol: ", "\r"}, {"manually (y/N)? ", "n"}, {"select (Y/n/a/q)?", "a"},
                              {"<ENTER> to send, <A> to abort...", "\r"}})
      if (std::string failure = AnswerAt(&caller, text, keys, kWaitMs); !failure.empty()) return failure;
    // rz may take over the line once the door has passed it to the protocol; started earlier, it
    // would swallow the door's own prompts.
    if (std::string failure = WaitShown(&caller, "Activating protocol...", kWaitMs); !failure.empty()) return failure;
    if (std::string failure =
            ReceiveWithRz(&caller, node.callerDir, node.dir + "/rz.log", "Checking download", kTransferMs);
        !failure.empty())
      return failure;
    // "ENTER" also occurs in the earlier "<ENTER> to send" prompt, so the closing waits must look
    // at output after the transfer alone.
    const size_t afterTransfer = caller.raw.size();
    const std::string summary = "Downloaded " + std::to_string(bytes) + " bytes in " + std::to_string(files) + " files";
    if (std::string failure = WaitShown(&caller, summary, kWaitMs, 1, afterTransfer); !failure.empty()) return failure;
    if (std::string failure = AnswerAt(&caller, "ENTER", "\r", kWaitMs, 1, afterTransfer); !failure.empty())
      return failure;
    ProcessEnd end = WaitProgram(&door, kWaitMs);
    if (end != Exited(0)) return "kvr_down did not end with exit code 0\n" + StripControls(caller.raw);
    return "";
  }

  ScopedBoard scoped;
  std::string filesDir;
  std::vector<Node> nodes;
};

TEST_F(LoadTest, CallersBrowsingTaggingAndDownloadingAtOnceAllFinishWithEveryCountRight) {
  const int sessions = Sessions();
  // All checks of shared files come after this call, when the callers are done and the counts no
  // longer change.
  std::vector<std::string> failures = RunAtOnce(sessions, [&](int s) -> std::string {
    const Node& node = nodes[static_cast<size_t>(s)];
    const std::vector<int> tagged = TaggedBy(s);
    if (std::string failure = Browse(node, tagged); !failure.empty()) return "browsing: " + failure;
    // Checked between the two doors, because the tag file is gone after the download. For two
    // files it is 303 bytes, one 101-byte unit more than there are files.
    std::optional<std::string> tags = ReadFileText(node.tagDir + "/BBSTAGFL.1");
    if (!tags || tags->size() != 101 * 3) return "the tag file does not hold the two files";
    size_t bytes = 0;
    for (int index : tagged) bytes += FileSize(index);
    if (std::string failure = Download(node, bytes, tagged.size()); !failure.empty()) return "downloading: " + failure;
    return "";
  });
  // ADD_FAILURE doesn't stop the test, so the failures of all callers are reported and the counts
  // are still checked.
  for (const std::string& failure : failures) ADD_FAILURE() << failure;

  // The expected totals are worked out from the same pairs the callers tagged. With 32 callers
  // each pair occurs 8 times, giving counters 18, 26, 26, 26, 18 and 10; the sixth file is in no
  // pair.
  std::vector<int> counters(kFiles, kCounterBefore);
  std::map<std::string, int> sent;
  for (int s = 0; s < sessions; ++s) {
    const Node& node = nodes[static_cast<size_t>(s)];
    SCOPED_TRACE(node.number);
    size_t bytes = 0;
    for (int index : TaggedBy(s)) {
      ++counters[static_cast<size_t>(index)];
      ++sent[FileName(index)];
      bytes += FileSize(index);
      // EXPECT_TRUE on the comparison keeps the file contents out of the failure message, where
      // EXPECT_EQ would print them.
      EXPECT_TRUE(ReadFileText(node.callerDir + "/" + FileName(index)) ==
                  ReadFileText(filesDir + "/" + FileName(index)))
          << FileName(index) << " did not arrive whole";
    }
    EXPECT_EQ(NodeCounter(node, kvr::exit_info::kDownloads), kDownloadsBefore + 2);
    // Kilobytes are rounded down once, on the sum: 3000 + 4700 = 7700 bytes adds 7, where rounding
    // each file first would add 2 + 4 = 6.
    EXPECT_EQ(NodeCounter(node, kvr::exit_info::kDownloadsK), kDownloadsKBefore + static_cast<int32_t>(bytes / 1024));
    EXPECT_FALSE(fs::exists(node.tagDir + "/BBSTAGFL.1"));
    // Nothing is left in the node's work directory.
    EXPECT_EQ(FilesUnder(node.workDir), std::vector<std::string>{});
    EXPECT_TRUE(NamesIn(node.workDir).empty());
  }

  // An update lost between two callers would leave a counter too low here.
  EXPECT_EQ(ReadFileText(filesDir + "/FILES.BBS"), List(counters));
  std::optional<std::vector<uint8_t>> today = ReadFileBytes(board().programDir + "/KVRTODAY.DWN");
  ASSERT_TRUE(today);
  // A remainder would mean a record was written in part.
  EXPECT_EQ(today->size() % kvr::kDailyRecordSize, 0u);
  // A record counts modulo 256 (a long form may pass that).
  std::map<std::string, int> counted, expected;
  for (const kvr::DailyEntry& entry : kvr::DecodeDailyLog(*today)) counted[entry.name] += entry.count;
  // Half the callers send FILE02.ZIP, so its count would reach 256, and wrap to 0, at 512 callers.
  for (const auto& [name, count] : sent) expected[name] = count % 256;
  EXPECT_EQ(counted, expected);

  const std::string log = ReadFileText(board().raDir + "/RA.LOG").value_or("");
  EXPECT_TRUE(log.ends_with("\r\n"));
  // regex_match must cover the whole line, so a line cut short or mixed with another caller's
  // fails instead of being counted.
  static const std::regex kLine("> \\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d KVR Downloaded (FILE0\\d\\.ZIP) +(\\d+) +bytes");
  std::map<std::string, int> logged;
  for (const std::string& line : CrLfLines(log)) {
    std::smatch match;
    if (!std::regex_match(line, match, kLine)) {
      ADD_FAILURE() << "not a whole download line: " << line;
      continue;
    }
    ++logged[match[1]];
  }
  // The log has one line per file sent, so these counts are compared without the modulo.
  EXPECT_EQ(logged, sent);

  // The shared directories hold the board's files and nothing else.
  EXPECT_EQ(NamesIn(board().raDir), (std::set<std::string>{"FILES.RA", "RA.LOG"}));
  // SetUp doesn't create FILES.BKP; it appears during the run and is expected to stay.
  std::set<std::string> inFiles = {"FILES.BBS", "FILES.BKP"};
  for (int i = 0; i < kFiles; ++i) inFiles.insert(FileName(i));
  EXPECT_EQ(NamesIn(filesDir), inFiles);
  // KVRTODAY.DWN comes from the run and the other names from SetUp. A leftover temporary or lock
  // file would show as an extra name.
  EXPECT_EQ(NamesIn(board().programDir), (std::set<std::string>{"KVR.CFG", "KVRTODAY.DWN", "dsz", "kvr", "kvr_down"}));
  EXPECT_TRUE(FilesUnder(board().workDir).empty());
}

}  // namespace
}  // namespace kvr::harness
