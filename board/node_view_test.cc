// A node's view of the board: the shared files linked (the activity log
// too, even when the board had none yet, so that the next call never
// deletes what a door logged), the call's own files not, and each caller's
// tag file kept between calls.
#include "board/node_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/file_test_support.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using testing::Slurp;
using testing::TempDir;

void Write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void Append(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

TEST(NodeViewTest, WhatADoorLogsOnANodeStaysInTheBoardsLogAfterTheNextCall) {
  TempDir board;
  fs::create_directories(board.path() + "/ra");  // no RA.LOG yet
  NodeView view;
  std::string error;
  ASSERT_TRUE(MakeNodeView(board.path(), 1, "TAGS", &view, &error)) << error;
  EXPECT_TRUE(fs::is_symlink(view.raDir + "/RA.LOG"));
  Append(view.raDir + "/RA.LOG", "> 01-02-24 10:00:00 KVR Downloaded FOO.ZIP\r\n");
  ASSERT_TRUE(MakeNodeView(board.path(), 1, "TAGS", &view, &error)) << error;
  EXPECT_EQ(Slurp(board.path() + "/ra/RA.LOG"), "> 01-02-24 10:00:00 KVR Downloaded FOO.ZIP\r\n");
  EXPECT_TRUE(fs::is_symlink(view.raDir + "/RA.LOG"));
}

TEST(NodeViewTest, SharedFilesAreLinkedAndTheCallsOwnFilesAreNot) {
  TempDir board;
  for (std::string_view name : {"FILES.RA", "KVRMAIN.ANS", "EXITINFO.BBS", "DORINFO1.DEF", "DOOR32.SYS",
                                "door.sys", "BBSTAGFL.1", "DSZ.LOG", "FILESDWN.LST", "TAGDUDE.HUH"})
    Write(board.path() + "/ra/" + std::string(name), "board's");
  Write(board.path() + "/nodes/2/ra/OLD.TMP", "left from the last call");
  Write(board.path() + "/nodes/2/work/KVRTMP.DUH", "left from the last call");
  Write(board.path() + "/nodes/2/TAGS/BBSTAGFL.1", "the last caller's");
  NodeView view;
  std::string error;
  ASSERT_TRUE(MakeNodeView(board.path(), 2, "tags\\", &view, &error)) << error;
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(view.raDir)) {
    names.insert(entry.path().filename().string());
    EXPECT_TRUE(entry.is_symlink()) << entry.path();
    EXPECT_EQ(fs::read_symlink(entry.path()), fs::path(board.path()) / "ra" / entry.path().filename());
  }
  EXPECT_EQ(names, (std::set<std::string>{"FILES.RA", "KVRMAIN.ANS", "RA.LOG"}));
  EXPECT_TRUE(fs::is_empty(view.workDir));
  // The tag directory "tags\" found as TAGS, emptied of the last caller's tags.
  EXPECT_EQ(view.tagDir, board.path() + "/nodes/2/TAGS");
  EXPECT_TRUE(fs::is_empty(view.tagDir));
  EXPECT_EQ(view.dszLog, view.raDir + "/DSZ.LOG");

  // An absolute tag directory, or one reaching out of the node, is shared: left alone.
  ASSERT_TRUE(MakeNodeView(board.path(), 2, "/srv/tags/", &view, &error)) << error;
  EXPECT_EQ(view.tagDir, "");
  ASSERT_TRUE(MakeNodeView(board.path(), 2, "..\\..\\ra\\", &view, &error)) << error;
  EXPECT_EQ(view.tagDir, "");
  EXPECT_EQ(Slurp(board.path() + "/ra/BBSTAGFL.1"), "board's");
}

TEST(NodeViewTest, EachCallerGetsTheirOwnTagsBackOnAnyNode) {
  TempDir board;
  fs::create_directories(board.path() + "/ra");
  NodeView view;
  std::string error;
  // Caller 7 tags on node 1; caller 9, who has none, then calls on node 1.
  ASSERT_TRUE(MakeNodeView(board.path(), 1, "ra\\", &view, &error)) << error;
  ASSERT_TRUE(RestoreCallerTags(board.path(), view, 7, &error)) << error;
  EXPECT_FALSE(fs::exists(view.tagDir + "/BBSTAGFL.1"));
  Write(view.tagDir + "/BBSTAGFL.1", "seven's tags");
  ASSERT_TRUE(SaveCallerTags(board.path(), view, 7, &error)) << error;
  ASSERT_TRUE(MakeNodeView(board.path(), 1, "ra\\", &view, &error)) << error;
  ASSERT_TRUE(RestoreCallerTags(board.path(), view, 9, &error)) << error;
  EXPECT_FALSE(fs::exists(view.tagDir + "/BBSTAGFL.1"));
  // Caller 7 again, on node 3: the tags are back; a download deletes them,
  // and so they are gone on the next call.
  ASSERT_TRUE(MakeNodeView(board.path(), 3, "ra\\", &view, &error)) << error;
  ASSERT_TRUE(RestoreCallerTags(board.path(), view, 7, &error)) << error;
  EXPECT_EQ(Slurp(view.tagDir + "/BBSTAGFL.1"), "seven's tags");
  fs::remove(view.tagDir + "/BBSTAGFL.1");
  ASSERT_TRUE(SaveCallerTags(board.path(), view, 7, &error)) << error;
  EXPECT_FALSE(fs::exists(CallerTagFile(board.path(), 7)));
}

// The date of a caller's last call comes back as kept; a kept file that
// holds no such date (changed by hand, cut short) gives none.
TEST(NodeViewTest, ACallersLastCallDateIsKeptAndOnlyADateIsTaken) {
  TempDir board;
  std::string error;
  EXPECT_EQ(KeptCallDate(board.path(), 7), "");
  ASSERT_TRUE(KeepCallDate(board.path(), 7, "02-29-24", &error)) << error;
  EXPECT_EQ(KeptCallDate(board.path(), 7), "02-29-24");
  EXPECT_EQ(KeptCallDate(board.path(), 8), "");
  ASSERT_TRUE(KeepCallDate(board.path(), 0, "02-29-24", &error));
  EXPECT_FALSE(fs::exists(board.path() + "/nodes/callers/0"));
  const fs::path kept = board.path() + "/nodes/callers/7/LASTCALL";
  for (const char* text : {"13-01-24\r\n", "02-00-24", "02/29/24", "02-29-2", "02-29-244", "", "0a-29-24"}) {
    Write(kept, text);
    EXPECT_EQ(KeptCallDate(board.path(), 7), "") << text;
  }
  Write(kept, "12-31-99\n");
  EXPECT_EQ(KeptCallDate(board.path(), 7), "12-31-99");
}

}  // namespace
}  // namespace kvr
