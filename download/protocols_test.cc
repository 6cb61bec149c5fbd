// Tests of the transfer protocols: the macros, the menu's keys, the split of
// a command line, both doors' rules for transfer log lines, the lookups of
// the logged files on disk, and the menu itself over a real socketpair line.
#include "download/protocols.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "door/door_test_support.h"
#include "door/session.h"
#include "door/text.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using testing::LineFixture;
using testing::TempDir;

TEST(Protocols, ExpandCommandMacros) {
  const MacroValues values{"C:\\UP\\", "C:\\RA\\DSZ.LOG", 2400};
  struct Case {
    const char* line;
    std::string expanded;
  };
  const Case kCases[] = {
      {"DSZ port 1 rz *U", "DSZ port 1 rz C:\\UP\\"},
      {"DSZ pB*B handshake slow sz @x", "DSZ pB2400 handshake slow sz @x"},
      {"*U *U *L *L *B *B", "C:\\UP\\ *U C:\\RA\\DSZ.LOG *L 2400 *B"},   // the first of each only
      {"*u *l *b", "*u *l *b"},                                            // case-sensitive
      {"no macros at all", "no macros at all"},
      {"", ""},
      {"*", "*"},
  };
  for (const Case& test : kCases) EXPECT_EQ(ExpandCommandMacros(test.line, values), test.expanded) << test.line;

  // The order is *U, *L, *B: a value that holds a later macro gets it replaced.
  EXPECT_EQ(ExpandCommandMacros("x *U", {"*L*B", "LOG", 0}), "x LOG0");
  EXPECT_EQ(ExpandCommandMacros("x *B *L", {"", "*U", 7}), "x 7 *U");
  // The line may grow to 255 characters during the expansion, no further.
  std::string longDir(250, 'd');
  std::string expanded = ExpandCommandMacros("ab *U *B", {longDir, "", 19200});
  EXPECT_EQ(expanded, ("ab " + longDir + " *B").substr(0, 255));   // the cut took "*B" apart
}

TEST(Protocols, MenuKeysAndTheEntryEachKeySelects) {
  ProtocolTable table;
  table[0] = {"", "ZModem", "DSZ.COM port 1 sz @x", ""};
  table[1] = {"X", "XModem", "", ""};
  table[3] = {"Y", "YM", "", ""};          // a name of 2 characters: not listed
  table[4] = {"Y", "YModem", "", ""};
  table[6] = {"X", "XModem-1k", "", ""};   // the same key as entry 2, later
  table[8] = {"K", "Kermit", "", ""};
  table[9] = {"Y", "Abc", "", ""};         // 3 characters: not listed, yet the last Y
  EXPECT_EQ(ProtocolMenuKeys(table), "XYXK");
  EXPECT_FALSE(ProtocolListed(table[3]));
  EXPECT_TRUE(ProtocolListed(table[0]));

  struct Case {
    uint8_t key;
    int index;
  };
  constexpr Case kCases[] = {
      {'\r', 0},   // Enter is entry 1, whatever it holds
      {'X', 6},    // two listed entries with X: the later wins
      {'x', 6},    // a lower-case key is raised
      {'Y', 9},    // the last entry with the key, listed or not
      {'K', 8},
      {'Q', -1},
      {0, -1},     // no entry without a key is picked by a zero key
  };
  for (const Case& test : kCases) EXPECT_EQ(ProtocolForKey(table, test.key), test.index) << int(test.key);
  EXPECT_EQ(ProtocolForKey(ProtocolTable{}, '\r'), 0);
}

TEST(Protocols, SplitProtocolCommandAtTheFirstBlank) {
  struct Case {
    const char* line;
    ProtocolCommand command;
  };
  const Case kCases[] = {
      {"DSZ.COM port 2 sz @C:\\RA\\FILESDWN.LST", {"DSZ.COM", "port 2 sz @C:\\RA\\FILESDWN.LST"}},
      {"GSZ  two blanks", {"GSZ", " two blanks"}},
      {"NOBLANK", {"", ""}},
      {" LEADING", {"", "LEADING"}},
      {"", {"", ""}},
  };
  for (const Case& test : kCases) EXPECT_EQ(SplitProtocolCommand(test.line), test.command) << test.line;
}

TEST(Protocols, ClassifyTransferLogLineByEachDoorsRules) {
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

TEST(Protocols, ParseTransferLogLineLooksTheFilesUp) {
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
TEST(Protocols, BothDoorsEndALoggedPathAtItsFirstBlank) {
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

TEST(Protocols, SelectProtocolIgnoresOtherKeysAndKeepsTheExpandedCommandsWhole) {
  TempDir programDir;
  LineFixture line;
  line.session.programDir = programDir.path() + "/";
  ProtocolTable table;
  table[0] = {"", "ZModem", "sz *U", "rz *U"};
  table[2] = {"H", "HS/Link", "HSLINK -p1 *U", "HSLINK -p1 -u *U"};
  ProtocolTableImage image = EncodeProtocolTable(table);
  std::ofstream(programDir.path() + "/KVRPROT.CFG", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

  // Keys that select nothing are ignored; "h" takes the HS/Link entry.
  line.Send("qZ1h");
  ProtocolEntry chosen = SelectProtocol(line.session, TransferDirection::kDownload,
                                        {std::string(70, 'u'), "LOG", 0});
  EXPECT_EQ(chosen.name, "HS/Link");
  // A long upload directory stays whole: a cut path would send the protocol elsewhere.
  EXPECT_EQ(chosen.downloadCommand, "HSLINK -p1 " + std::string(70, 'u'));
  EXPECT_EQ(chosen.uploadCommand, "HSLINK -p1 -u " + std::string(70, 'u'));
  std::string shown = std::regex_replace(line.Received(), std::regex("\x1b\\[[0-9;]*[A-Za-z]"), "");
  EXPECT_NE(shown.find("How to download, choose your protocol..."), std::string::npos);
  EXPECT_NE(shown.find("ZModem"), std::string::npos);
  EXPECT_NE(shown.find("HS/Link"), std::string::npos);
}

}  // namespace
}  // namespace kvr
