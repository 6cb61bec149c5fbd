// Tests of the daily transfer logs: the record bytes, the counting rules,
// every truncation of a log, two processes recording into one file, and a
// process killed while it records.
#include "board/daily_log.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace kvr {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// One record as the doors write it: length byte, name, zero fill, count.
std::string Record(std::string_view name, uint8_t count) {
  std::string record(kDailyRecordSize, '\0');
  record[0] = static_cast<char>(name.size());
  record.replace(1, name.size(), name);
  record[13] = static_cast<char>(count);
  return record;
}

TEST(DailyLog, RecordBytesAndDecoding) {
  std::vector<uint8_t> log;
  AddTransfer(&log, "FOO.ZIP");
  EXPECT_EQ(log, Bytes(Record("FOO.ZIP", 1)));

  // Bytes after the name's length carry no meaning and are kept; a damaged
  // length byte is clamped to 12.
  std::string golden = Record("ABCDEFGHIJKL", 7);
  golden += std::string("\x03" "BARxxxxxxxxx\xFF", 14);
  golden += std::string("\xC8" "LONGLONGLONG\x02", 14);
  EXPECT_EQ(DecodeDailyLog(Bytes(golden)),
            (std::vector<DailyEntry>{{"ABCDEFGHIJKL", 7}, {"BAR", 255}, {"LONGLONGLONG", 2}}));
  std::vector<uint8_t> raised = Bytes(golden);
  AddTransfer(&raised, "BAR");
  std::string expected = golden;
  expected[27] = '\0';   // 255 + 1 wraps to 0, the filler bytes stay
  EXPECT_EQ(raised, Bytes(expected));
}

TEST(DailyLog, CountingRules) {
  struct Case {
    const char* what;
    std::vector<std::string> names;      // transfers in order
    std::vector<DailyEntry> entries;
  };
  const Case kCases[] = {
      {"three of one name", {"A.ZIP", "A.ZIP", "A.ZIP"}, {{"A.ZIP", 3}}},
      {"case counts", {"FOO.ZIP", "foo.zip", "FOO.ZIP"}, {{"FOO.ZIP", 2}, {"foo.zip", 1}}},
      {"order of first appearance", {"B", "A", "B"}, {{"B", 2}, {"A", 1}}},
      {"long name stored cut and matched cut", {"LONGFILENAME.ZIP", "LONGFILENAME.ZIP"}, {{"LONGFILENAME", 2}}},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.what);
    std::vector<uint8_t> log;
    for (const std::string& name : test.names) AddTransfer(&log, name);
    EXPECT_EQ(DecodeDailyLog(log), test.entries);
    EXPECT_EQ(log.size(), test.entries.size() * kDailyRecordSize);
  }

  std::vector<uint8_t> log;
  for (int i = 0; i < 256; ++i) AddTransfer(&log, "HOT.ZIP");
  EXPECT_EQ(DecodeDailyLog(log), (std::vector<DailyEntry>{{"HOT.ZIP", 0}}));
}

// Cut anywhere, a log reads as its whole records, and the next transfer
// leaves it a whole number of records again.
TEST(DailyLog, EveryTruncationStaysAligned) {
  const std::string full = Record("ONE.ZIP", 4) + Record("TWO.ZIP", 9);
  for (size_t length = 0; length <= full.size(); ++length) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> log = Bytes(full.substr(0, length));
    std::vector<DailyEntry> whole = DecodeDailyLog(log);
    ASSERT_EQ(whole.size(), length / kDailyRecordSize);
    AddTransfer(&log, "TWO.ZIP");
    ASSERT_EQ(log.size() % kDailyRecordSize, 0u);
    std::vector<DailyEntry> after = DecodeDailyLog(log);
    ASSERT_EQ(after.size(), length >= full.size() ? 2u : whole.size() + 1);
    EXPECT_EQ(after.back(), (DailyEntry{"TWO.ZIP", static_cast<uint8_t>(length >= full.size() ? 10 : 1)}));
  }
}

TEST(DailyLog, TwoProcessesRecordingAtOnceLoseNoCount) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kvr-daily-XXXXXX").string();
  std::string dir = mkdtemp(pattern.data());
  std::string path = dir + "/KVRTODAY.DWN";
  // A partial record left by an interrupted write, cut off by the first update.
  ASSERT_TRUE(WriteFileBytes(path, Bytes(Record("OLD.ZIP", 1).substr(0, 9)), nullptr));
  constexpr int kRounds = 100;
  pid_t children[2];
  for (int node = 0; node < 2; ++node) {
    children[node] = fork();
    ASSERT_GE(children[node], 0);
    if (children[node] == 0) {
      std::string own = "NODE" + std::to_string(node) + ".ZIP";
      for (int i = 0; i < kRounds; ++i)
        if (!RecordTransferAt(path, "SHARED.ZIP", nullptr) || !RecordTransferAt(path, own, nullptr)) _exit(1);
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<uint8_t> bytes;
  int error = 0;
  ASSERT_TRUE(ReadFileBytes(path, &bytes, &error));
  std::filesystem::remove_all(dir);
  ASSERT_EQ(bytes.size(), 3 * kDailyRecordSize);
  std::vector<DailyEntry> entries = DecodeDailyLog(bytes);
  EXPECT_EQ(entries[0], (DailyEntry{"SHARED.ZIP", 2 * kRounds}));
  std::sort(entries.begin() + 1, entries.end(), [](const DailyEntry& a, const DailyEntry& b) { return a.name < b.name; });
  EXPECT_EQ(entries[1], (DailyEntry{"NODE0.ZIP", kRounds}));
  EXPECT_EQ(entries[2], (DailyEntry{"NODE1.ZIP", kRounds}));
}

// A node killed while it records a transfer, in the daily log's update: a
// log that was missing is still missing (never an empty one), a log that
// was there keeps its records, nothing else is left beside it, and the next
// transfer is counted as usual.
TEST(DailyLog, AKillDuringAnUpdateLeavesTheLogWholeOrMissing) {
  struct Case {
    const char* what;
    std::optional<std::string> before;   // nullopt: no log yet
    std::vector<DailyEntry> after;       // once NEW.ZIP was recorded
  };
  const Case kCases[] = {
      {"no log yet", std::nullopt, {{"NEW.ZIP", 1}}},
      {"a log with a record", Record("OLD.ZIP", 2), {{"OLD.ZIP", 2}, {"NEW.ZIP", 1}}},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.what);
    std::string pattern = (std::filesystem::temp_directory_path() / "kvr-daily-XXXXXX").string();
    const std::string dir = mkdtemp(pattern.data());
    const std::string path = dir + "/KVRTODAY.DWN";
    if (test.before) {
      ASSERT_TRUE(WriteFileBytes(path, Bytes(*test.before), nullptr));
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      UpdateFileLocked(path, [](std::vector<uint8_t>*) { raise(SIGKILL); }, nullptr);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, test.before ? std::vector<std::string>{"KVRTODAY.DWN"} : std::vector<std::string>{});
    std::vector<uint8_t> bytes;
    int error = 0;
    EXPECT_EQ(ReadFileBytes(path, &bytes, &error), test.before.has_value());
    if (test.before) {
      EXPECT_EQ(bytes, Bytes(*test.before));
    }
    ASSERT_TRUE(RecordTransferAt(path, "NEW.ZIP", &error)) << error;
    ASSERT_TRUE(ReadFileBytes(path, &bytes, &error));
    EXPECT_EQ(DecodeDailyLog(bytes), test.after);
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace kvr
