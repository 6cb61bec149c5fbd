// Tests of the transfer log: both doors' rules for its lines and the lookups
// of the logged files on disk.
#include "board/transfer_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_test_support.h"
#include "platform/text.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(TransferLog, ClassifyTransferLogLineByEachDoorsRules) {
  using enum LogLineKind;
  using enum TransferDirection;
  const std::string eleven = "x          ";   // characters 1 to 11, so the next is character 12
  struct Case {
    std::string line;
    TransferDirection door;
    bool carrier;
    LogLineText text;
  };
  const Case kCases[] = {
      // Sent lines: r, s or z first, or S as character 12 (download door only).
      {"z  1500 19200 bps 150 cps 0 errors 0 1024 C:\\FILES\\FOO.ZIP 1234", kDownload, true,
       {kSent, "C:\\FILES\\FOO.ZIP"}},
      {"s 1 C:\\A.ZIP", kDownload, false, {kSent, "C:\\A.ZIP"}},
      {"r 1 C:\\A.ZIP", kDownload, false, {kSent, "C:\\A.ZIP"}},
      {eleven + "S D:\\B\\C.ARJ", kDownload, false, {kSent, "D:\\B\\C.ARJ"}},
      // A host path starts at a "/" after a blank; without either, at character 1.
      {"z 600 19200 bps 60 cps 0 errors 0 1024 /srv/bbs/files/B.ZIP 0", kDownload, false,
       {kSent, "/srv/bbs/files/B.ZIP"}},
      {"z 600 a/b", kDownload, false, {kSent, "z"}},
      {"s 1 e:\\a.zip 2 D:\\B.ZIP", kDownload, false, {kSent, "e:\\a.zip"}},   // the first ":\" counts
      {"z", kDownload, false, {kSent, "z"}},
      // Received lines: R, S or Z first, or R as character 12; the path upper-cased, "/" as "\",
      // from the upload directory's first three characters, up to a blank, 0 or 255.
      {"Z  1500 19200 bps 150 cps 0 errors 0 1024 C:\\FILES\\FOO.ZIP 1234", kDownload, true,
       {kReceived, "C:\\FILES\\FOO.ZIP"}},
      {"Z 9 /srv/bbs/upload/new.zip 0", kDownload, true, {kReceived, "\\SRV\\BBS\\UPLOAD\\NEW.ZIP"}},
      {std::string("S 9 c:\\up\\a.zip\0tail", 20), kDownload, true, {kReceived, "C:\\UP\\A.ZIP"}},
      {"R 9 c:\\up\\a.zip\xFFtail", kDownload, true, {kReceived, "C:\\UP\\A.ZIP"}},
      {eleven + "R c:\\up\\b.zip", kDownload, true, {kReceived, "C:\\UP\\B.ZIP"}},
      {"Z 9 D:\\ELSEWHERE\\A.ZIP", kDownload, true, {kReceived, "Z"}},   // prefix missing: character 1
      // Neither.
      {"E 0 19200 bps 0 cps 3 errors 0 1024 C:\\FILES\\FOO.ZIP 0", kDownload, true, {}},
      {"", kDownload, true, {}},
      {"x", kDownload, true, {}},
      {"\xFF\xFF\xFF", kDownload, true, {}},
      // The upload door: a sent line needs the carrier, and character 12 is no sent mark.
      {"z 1 C:\\FILES\\FOO.ZIP", kUpload, true, {kSent, "C:\\FILES\\FOO.ZIP"}},
      {"z 1 C:\\FILES\\FOO.ZIP", kUpload, false, {}},
      {eleven + "S C:\\FILES\\FOO.ZIP", kUpload, true, {}},
      {"S 1 C:\\UP\\FOO.ZIP", kUpload, true, {kReceived, "C:\\UP\\FOO.ZIP"}},
      {eleven + "R C:\\UP\\FOO.ZIP", kUpload, false, {kReceived, "C:\\UP\\FOO.ZIP"}},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.line);
    std::string uploadDir = test.line.find("/srv") != std::string::npos ? "/srv/bbs/upload/" : "C:\\UP\\";
    LogLineText text = ClassifyTransferLogLine(test.line, test.door, uploadDir, test.carrier);
    EXPECT_EQ(text.kind, test.text.kind);
    EXPECT_EQ(text.path, test.text.path);
  }
}

TEST(TransferLog, ParseTransferLogLineLooksTheFilesUp) {
  TempDir dir;
  const std::string base = dir.path() + "/";
  std::ofstream(base + "foo.zip") << std::string(1500, 'f');
  std::ofstream(base + "TAGDUDE.HUH") << "listing";
  fs::create_directory(base + "sub.zip");
  fs::create_directory(base + "upload");
  std::ofstream(base + "upload/new.zip") << "new";
  const std::string uploadDir = base + "upload/";

  LoggedFile sent = ParseTransferLogLine("z 1500 19200 bps 0 cps 0 errors 0 1024 " + base + "FOO.ZIP 0",
                                         TransferDirection::kDownload, uploadDir, true);
  EXPECT_EQ(sent.kind, LogLineKind::kSent);
  EXPECT_EQ(sent.name, "FOO.ZIP");   // as the directory reports it
  EXPECT_EQ(sent.size, 1500);
  EXPECT_EQ(sent.path, base + "FOO.ZIP");

  LoggedFile received = ParseTransferLogLine("Z 3 19200 bps 0 cps 0 errors 0 1024 " + base + "upload/new.zip 0",
                                             TransferDirection::kDownload, uploadDir, true);
  EXPECT_EQ(received.kind, LogLineKind::kReceived);
  EXPECT_EQ(received.name, "NEW.ZIP");

  // Lines whose file is missing, not a plain file, a wildcard or the listing count as other lines.
  for (const std::string& path : {base + "TAGDUDE.HUH", base + "tagdude.huh", base + "GONE.ZIP", base + "SUB.ZIP",
                                  base + "*.ZIP", base + "F??.ZIP"}) {
    EXPECT_EQ(ParseTransferLogLine("z 1 " + path, TransferDirection::kDownload, uploadDir, true).kind,
              LogLineKind::kOther)
        << path;
  }
  EXPECT_EQ(ParseTransferLogLine("Z 1 " + base + "upload/gone.zip", TransferDirection::kDownload, uploadDir, true).kind,
            LogLineKind::kOther);
}

// Both doors read a line alike: the path ends at its first blank (a
// received path also at a byte 0 or 255), and a name holding a blank is
// never pieced together from the rest of the line.
TEST(TransferLog, BothDoorsEndALoggedPathAtItsFirstBlank) {
  TempDir dir;
  const std::string up = dir.path() + "/up/";
  fs::create_directory(up);
  for (const char* name : {"GAME.ZIP", "A B.ZIP", "C D.ZIP", "C"}) std::ofstream(up + name) << "x";
  std::string upper = UpperCase(up);
  for (char& ch : upper)
    if (ch == '/') ch = '\\';
  const std::string numbers = " 100 0 bps 0 cps 0 errors 0 1024 ";
  struct Case {
    std::string line;
    LogLineKind kind;
    std::string path;
    std::string name;
  };
  const Case kCases[] = {
      {"Z" + numbers + up + "game.zip -1", LogLineKind::kReceived, upper + "GAME.ZIP", "GAME.ZIP"},
      {"Z" + numbers + up + "A B.ZIP -1", LogLineKind::kOther, "", ""},
      {"Z " + up + "A B.ZIP ", LogLineKind::kOther, "", ""},
      {"Z" + numbers + up + "C D.ZIP -1", LogLineKind::kReceived, upper + "C", "C"},
      {"z" + numbers + up + "A B.ZIP -1", LogLineKind::kOther, "", ""},
      {"z" + numbers + up + "C D.ZIP -1", LogLineKind::kSent, up + "C", "C"},
      {"Z" + numbers + up + "MISSING.ZIP -1", LogLineKind::kOther, "", ""},
      {"Z " + up + "A", LogLineKind::kOther, "", ""},
      {"Z " + up + "*.ZIP", LogLineKind::kOther, "", ""},
      {"", LogLineKind::kOther, "", ""},
      {std::string("Z\xff\0", 3), LogLineKind::kOther, "", ""},
  };
  for (TransferDirection door : {TransferDirection::kDownload, TransferDirection::kUpload}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE((door == TransferDirection::kDownload ? "download: " : "upload: ") + c.line);
      LoggedFile file = ParseTransferLogLine(c.line, door, up, true);
      EXPECT_EQ(file.kind, c.kind);
      EXPECT_EQ(file.path, c.path);
      EXPECT_EQ(file.name, c.name);
    }
  }
  EXPECT_TRUE(LoggablePath(up + "GAME.ZIP"));
  for (const std::string& path : {up + "A B.ZIP", up + "A\xFF.ZIP", std::string("A\0B", 3)})
    EXPECT_FALSE(LoggablePath(path)) << path;
}

}  // namespace
}  // namespace kvr
