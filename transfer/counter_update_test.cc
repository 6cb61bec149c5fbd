// The door's download counter update: the backup, the list replaced and the
// screen line, and only the line without a list. The counter's rules, the
// memory a raise holds and the race of two nodes are board/'s
// (file_list_update_test.cc).
#include "transfer/settlement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "door/door_test_support.h"
#include "door/session.h"
#include "platform/file_test_support.h"
#include "platform/screen.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::Slurp;
using testing::Spit;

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

}  // namespace
}  // namespace kvr
