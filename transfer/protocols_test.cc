// Tests of the transfer protocols: the macros, the menu's keys, the split of
// a command line, and the menu itself over a real socketpair line.
#include "transfer/protocols.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "door/door_test_support.h"
#include "door/session.h"
#include "platform/text.h"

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
