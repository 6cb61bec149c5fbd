// The download counter in FILES.BBS: the counter text of one entry line,
// the rewrite of a whole list byte for byte, the memory a raise holds, and
// two processes raising the same counter at once.
#include "board/file_list_update.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/file_test_support.h"
#include "platform/memory_test_support.h"

namespace kvr {
namespace {

using testing::Slurp;
using testing::Spit;
using testing::TempDir;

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

// The update holds the list as read and the new list beside it, no third
// copy: a list of short lines peaks at about twice its size (with the
// sanitizers' shadow memory, about 2.4 times; a third copy makes it 3).
TEST(Counters, RaiseDownloadCounterHoldsTwoCopiesOfTheList) {
  TempDir dir;
  std::string list;
  for (int i = 0; i < 3000000; ++i) list += "A\r\n";
  list += Entry("[041] counted\r\n");
  Spit(dir.path() + "/FILES.BBS", list);
  const long listKb = static_cast<long>(list.size() / 1024);
  list = std::string();
  std::string path;
  int error = 0;
  const long growthKb = testing::PeakGrowthKb([&] { RaiseDownloadCounter(dir.path(), "FOO.ZIP", &path, &error); });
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
      std::string path;
      int error = 0;
      for (int i = 0; i < kRounds; ++i) RaiseDownloadCounter(dir.path(), "FOO.ZIP", &path, &error);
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
