// The door's download counter update: the backup, the list replaced and the
// screen line, and only the line without a list; and two doors raising a
// counter while two kvr_board imports append to the same list. The counter's
// rules, the memory a raise holds and the race of two nodes alone are
// board/'s (file_list_update_test.cc).
#include "transfer/settlement.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "board/catalog_records.h"
#include "board/file_list_update.h"
#include "door/door_test_support.h"
#include "door/session.h"
#include "platform/file_test_support.h"
#include "platform/process.h"
#include "platform/screen.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::Slurp;
using testing::Spit;

size_t Occurrences(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// "FOO.ZIP" padded to the 13-column name field, then `rest`.
std::string Entry(std::string_view rest, std::string_view name = "FOO.ZIP") {
  std::string line(name);
  line.resize(13, ' ');
  return line + std::string(rest);
}

TEST(Counters, UpdateDownloadCounterKeepsABackupAndReplacesTheList) {
  TempDir dir;
  const std::string list = Entry("[007] a\r\n") + Entry("[999] b\r\n", "BAR.ZIP") + Entry("c " + std::string(400, 'y') + "\r\n", "BAZ.ZIP");
  Spit(dir.path() + "/files.bbs", list);   // found whatever its case
  DoorSession session;
  ScreenGotoWindow(&session.screen, 1, 5);
  UpdateDownloadCounter(session, dir.path(), "BAR.ZIP");
  EXPECT_EQ(Slurp(dir.path() + "/FILES.BKP"), list);
  EXPECT_EQ(Slurp(dir.path() + "/files.bbs"),
            Entry("[007] a\r\n") + Entry("[1000] b\r\n", "BAR.ZIP") + Entry("c " + std::string(400, 'y') + "\r\n", "BAZ.ZIP"));
  EXPECT_EQ(ScreenRowText(session.screen, 5).substr(0, 22), "... Updating FILES.BBS");
  EXPECT_EQ(session.screen.cursorRow, 6);

  UpdateDownloadCounter(session, dir.path() + "/", "BAZ.ZIP");
  EXPECT_EQ(Slurp(dir.path() + "/FILES.BKP"),
            Entry("[007] a\r\n") + Entry("[1000] b\r\n", "BAR.ZIP") + Entry("c " + std::string(400, 'y') + "\r\n", "BAZ.ZIP"));
  EXPECT_EQ(Slurp(dir.path() + "/files.bbs"), Entry("[007] a\r\n") + Entry("[1000] b\r\n", "BAR.ZIP") +
                                                  Entry("[001] c " + std::string(400, 'y') + "\r\n", "BAZ.ZIP"));
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) entries += entry.is_regular_file();
  EXPECT_EQ(entries, 2u) << "nothing but the list and its backup is left";

  // Without a list only the screen line ends.
  TempDir empty;
  int row = session.screen.cursorRow;
  UpdateDownloadCounter(session, empty.path(), "FOO.ZIP");
  EXPECT_EQ(session.screen.cursorRow, row + 1);
  EXPECT_FALSE(fs::exists(empty.path() + "/FILES.BKP"));
}

// Two doors raise a counter, again and again, while kvr_board imports of
// the same area run two at a time, in waves with new files in the
// directory before each: every count is kept, and every imported file is
// listed exactly once.
TEST(Counters, TwoProcessesRaisingOneCounterAndTwoImportsLoseNothing) {
  TempDir dir;
  TempDir ra;
  constexpr int kWaves = 20;
  constexpr int kFilesPerWave = 3;
  const std::string head = Entry("[000] raced\r\n") + Entry("[005] other\r\n", "BAR.ZIP");
  Spit(dir.path() + "/FILES.BBS", head);
  for (const char* name : {"FOO.ZIP", "BAR.ZIP"}) Spit(dir.path() + "/" + name, "listed");
  std::vector<uint8_t> area = EncodeFileArea({.name = "Raced", .directory = dir.path() + "/"});
  Spit(ra.path() + "/FILES.RA", std::string(area.begin(), area.end()));
  const std::string stop = ra.path() + "/stop";

  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      DoorSession session;
      int rounds = 0;
      for (; !fs::exists(stop); ++rounds) UpdateDownloadCounter(session, dir.path(), "FOO.ZIP");
      Spit(ra.path() + "/rounds" + std::to_string(c), std::to_string(rounds));
      _exit(0);
    }
  }
  const char* bin = std::getenv("KVR_BIN_DIR");
  auto import = [&](ChildResult* result) {
    ChildSpec spec;
    spec.path = std::string(bin != nullptr ? bin : "bin") + "/kvr_board";
    spec.argv = {"kvr_board", "--ra", ra.path(), "import", "1"};
    spec.input.kind = ChildStreamKind::kNullDevice;
    spec.output.kind = ChildStreamKind::kCapture;
    spec.timeLimitMs = 30000;
    *result = RunChild(spec);
  };
  std::vector<std::string> names;
  for (int wave = 0; wave < kWaves; ++wave) {
    for (int i = 0; i < kFilesPerWave; ++i) {
      names.push_back("W" + std::to_string(wave) + "F" + std::to_string(i) + ".TXT");
      Spit(dir.path() + "/" + names.back(), "Imported text\r\n");
    }
    ChildResult results[2];
    std::thread other(import, &results[1]);
    import(&results[0]);
    other.join();
    for (const ChildResult& run : results)
      EXPECT_TRUE(run.end == ChildEnd::kExited && run.exitCode == 0) << run.captured;
  }
  Spit(stop, "");
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const int raised = std::stoi(Slurp(ra.path() + "/rounds0")) + std::stoi(Slurp(ra.path() + "/rounds1"));
  auto counter = [](int count) {
    std::string digits = std::to_string(count);
    return "[" + std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits + "]";
  };

  const std::string list = Slurp(dir.path() + "/FILES.BBS");
  EXPECT_TRUE(list.starts_with(Entry(counter(raised) + " raced\r\n") + Entry("[005] other\r\n", "BAR.ZIP"))) << list;
  std::string entries;
  for (const std::string& name : names) {
    const std::string entry = Entry("[000]\r\n +Imported text\r\n", name);
    EXPECT_EQ(Occurrences(list, entry), 1u) << entry << list;
    entries += entry;
  }
  EXPECT_EQ(list.size(), Entry(counter(raised) + " raced\r\n").size() + head.size() - Entry("[000] raced\r\n").size() +
                             entries.size());
  EXPECT_TRUE(Slurp(dir.path() + "/FILES.BKP").starts_with(Entry(counter(raised - 1) + " raced\r\n")));
}

}  // namespace
}  // namespace kvr
