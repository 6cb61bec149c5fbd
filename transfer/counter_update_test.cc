// Tests of the download counters: the counter text of one entry line, the
// rewrite of a whole list byte for byte, the door's file update with its
// backup and screen line, and two processes raising the same counter at once.
#include "transfer/settlement.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "board/file_list_update.h"
#include "door/door_test_support.h"
#include "door/session.h"
#include "platform/file_test_support.h"
#include "platform/memory_test_support.h"
#include "platform/screen.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::Slurp;

void Spit(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// "FOO.ZIP" padded to the 13-column name field, then `rest`.
std::string Entry(std::string_view rest, std::string_view name = "FOO.ZIP") {
  std::string line(name);
  line.resize(13, ' ');
  return line + std::string(rest);
}

TEST(Counters, RaisedCounterLine) {
  struct Case {
    std::string line;
    std::string name;
    std::optional<std::string> raised;
  };
  const std::string longText(300, 'x');
  const Case kCases[] = {
      {Entry("[007] Fine file"), "FOO.ZIP", Entry("[008] Fine file")},
      {Entry("[999] Fine file"), "FOO.ZIP", Entry("[1000] Fine file")},
      {Entry("[1000] Fine file"), "FOO.ZIP", Entry("[1001] Fine file")},
      {Entry("[ 12] x"), "FOO.ZIP", Entry("[013] x")},
      {Entry("[abc] x"), "FOO.ZIP", Entry("[001] x")},
      {Entry("[] x"), "FOO.ZIP", Entry("[001] x")},
      {Entry("["), "FOO.ZIP", Entry("[001]")},        // the line ends in the counter
      {Entry("[12"), "FOO.ZIP", Entry("[013]")},
      {Entry("[7]"), "FOO.ZIP", Entry("[008]")},
      {Entry("[40000] x"), "FOO.ZIP", Entry("[40001] x")},   // no 16-bit wrap
      // No "]" within the ten characters after "[": the five columns from 14 are replaced.
      {Entry("[12345678901 x"), "FOO.ZIP", Entry("[1234567891]5678901 x")},
      // No counter: "[001] " goes before column 14; a short line is padded to it first.
      {Entry("Fine file"), "FOO.ZIP", Entry("[001] Fine file")},
      {"FOO.ZIP", "FOO.ZIP", Entry("[001] ")},
      {Entry(""), "FOO.ZIP", Entry("[001] ")},
      {Entry("[041] x", "ABCDEFGH.ZIP"), "ABCDEFGH.ZIP", Entry("[042] x", "ABCDEFGH.ZIP")},
      // A name longer than the name field keeps its whole name before the counter.
      {"VERYLONGFILENAME.ZIP A long name", "VERYLONGFILENAME.ZIP", "VERYLONGFILENAME.ZIP [001] A long name"},
      {"VERYLONGFILENAME.ZIP [001] A long name", "VERYLONGFILENAME.ZIP", "VERYLONGFILENAME.ZIP [002] A long name"},
      {"VERYLONGFILENAME.ZIP", "VERYLONGFILENAME.ZIP", "VERYLONGFILENAME.ZIP [001] "},
      // Lines of any length are kept whole.
      {Entry("[007] " + longText), "FOO.ZIP", Entry("[008] " + longText)},
      // Lines that do not name the file.
      {Entry("[007] x"), "FOO", std::nullopt},          // FOO is not FOO.ZIP
      {Entry("[007] x", "FOO"), "FOO", Entry("[008] x", "FOO")},
      {Entry("[007] x", "foo.zip"), "FOO.ZIP", std::nullopt},   // case counts
      {" +continued [007]", "FOO.ZIP", std::nullopt},
      {"", "FOO.ZIP", std::nullopt},
      {Entry("[007] x"), "", std::nullopt},
  };
  for (const Case& test : kCases) EXPECT_EQ(RaisedCounterLine(test.line, test.name), test.raised) << test.line;
}

TEST(Counters, RaisedCounterListChangesOnlyTheNamedEntries) {
  const std::string list = "Heading line\r\n" + Entry("[007] first\r\n") + " +more FOO.ZIP\n" +
                           Entry("plain\r\n", "BAR.ZIP") + "\x1A\xFE odd bytes\r\n" + Entry("[1] last, no line end");
  const std::string expected = "Heading line\r\n" + Entry("[008] first\r\n") + " +more FOO.ZIP\n" +
                               Entry("plain\r\n", "BAR.ZIP") + "\x1A\xFE odd bytes\r\n" + Entry("[002] last, no line end");
  EXPECT_EQ(RaisedCounterList(list, "FOO.ZIP"), expected);
  EXPECT_EQ(RaisedCounterList(list, "NONE.ZIP"), list);
  EXPECT_EQ(RaisedCounterList("", "FOO.ZIP"), "");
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

// The update holds the list as read and the new list beside it, no third
// copy: a list of short lines peaks at about twice its size (with the
// sanitizers' shadow memory, about 2.4 times; a third copy makes it 3).
TEST(Counters, UpdateDownloadCounterHoldsTwoCopiesOfTheList) {
  TempDir dir;
  std::string list;
  for (int i = 0; i < 3000000; ++i) list += "A\r\n";
  list += Entry("[041] counted\r\n");
  Spit(dir.path() + "/FILES.BBS", list);
  const long listKb = static_cast<long>(list.size() / 1024);
  list = std::string();
  DoorSession session;
  const long growthKb = testing::PeakGrowthKb([&] { UpdateDownloadCounter(session, dir.path(), "FOO.ZIP"); });
  EXPECT_TRUE(Slurp(dir.path() + "/FILES.BBS").ends_with(Entry("[042] counted\r\n")));
  if (growthKb >= 0) {
    EXPECT_LT(growthKb, listKb * 27 / 10) << "for a list of " << listKb << " KB";
  }
}

TEST(Counters, TwoProcessesRaisingOneCounterLoseNoCount) {
  TempDir dir;
  Spit(dir.path() + "/FILES.BBS", Entry("[000] raced\r\n") + Entry("[005] other\r\n", "BAR.ZIP"));
  constexpr int kRounds = 40;
  pid_t children[2];
  for (pid_t& child : children) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DoorSession session;
      for (int i = 0; i < kRounds; ++i) UpdateDownloadCounter(session, dir.path(), "FOO.ZIP");
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(Slurp(dir.path() + "/FILES.BBS"), Entry("[080] raced\r\n") + Entry("[005] other\r\n", "BAR.ZIP"));
  EXPECT_EQ(Slurp(dir.path() + "/FILES.BKP"), Entry("[079] raced\r\n") + Entry("[005] other\r\n", "BAR.ZIP"));
}

}  // namespace
}  // namespace kvr
