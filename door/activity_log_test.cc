/*
 * Checks the layout, tags and cut of a log line at a fixed time, then appends to a real RA.LOG in
 * a temporary directory, and last provokes the run-time error. The sessions are built by hand with
 * just the fields the log reads.
 */
#include "door/activity_log.h"

#include <gtest/gtest.h>

#include "door/door_test_support.h"
#include "door/session.h"
#include "platform/files.h"

namespace kvr {
namespace {

TEST(ActivityLog, LineLayoutAndTags) {
  LocalDateTime when{1997, 4, 9, 21, 7, 3};
  EXPECT_EQ(ActivityLogLine(DoorProgram::kUpload, when, "Duplicate file uploaded, not counted"),
            "> 09-04-97 21:07:03 ZRP1 Duplicate file uploaded, not counted");
  EXPECT_EQ(ActivityLogLine(DoorProgram::kDownload, when, "Duplicate file uploaded, not counted"),
            "> 09-04-97 21:07:03 KVR Duplicate file uploaded, not counted");
  EXPECT_EQ(ActivityLogLine(DoorProgram::kLister, when, std::string(300, 'x')).size(), 255u);
}

TEST(ActivityLog, CreatesTheLogAndAppendsInCallOrder) {
  testing::TempDir ra;
  DoorSession session;
  session.env.bbsDir = ra.path();
  session.program = DoorProgram::kDownload;
  WriteActivityLog(session, "first");
  WriteActivityLog(session, "second");
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadFileBytes(ra.path() + "/RA.LOG", &bytes, nullptr));
  std::string log(bytes.begin(), bytes.end());
  // The time differs from run to run but not its width; the + 1 is for "second", one letter longer
  // than "first".
  ASSERT_EQ(log.size(), 2 * (std::string("> 01-01-00 00:00:00 KVR first\r\n").size()) + 1);
  // Offset 19 is the end of "> DD-MM-YY HH:MM:SS": 2 + 8 + 1 + 8.
  EXPECT_TRUE(log.substr(19).starts_with(" KVR first\r\n> "));
  EXPECT_TRUE(log.ends_with(" KVR second\r\n"));
}

TEST(ActivityLog, AnUnwritableLogIsARunTimeError) {
  testing::TempDir ra;
  DoorSession session;
  // Appending creates a missing file but not a missing directory.
  session.env.bbsDir = ra.path() + "/missing-dir";
  EXPECT_THROW(WriteActivityLog(session, "lost"), ProgramEnd);
}

}  // namespace
}  // namespace kvr
