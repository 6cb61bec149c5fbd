// The environment read into its record from a table of "NAME=value" texts,
// as main's environment gives them.
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// Feeds tables of made-up variables through ReadEnvironment and compares the fields of the record.
// Read builds the null-ended pointer list that main would be given, so the process's real
// environment plays no part. One test takes well-formed names, the other the edges: empty, unset,
// near misses and repeats.
Environment Read(const std::vector<std::string>& texts) {
  std::vector<const char*> envp;
  // The pointers borrow from `texts`, which outlives the call; the record returned keeps its own
  // copies.
  for (const std::string& text : texts) envp.push_back(text.c_str());
  envp.push_back(nullptr);
  return ReadEnvironment(envp.data());
}

TEST(ReadEnvironment, TakesEverySettingByItsName) {
  const Environment env = Read({"RA=C:\\RA", "DSZLOG=/n/DSZ.LOG", "KVR_WORK=/n/work/", "TMPDIR=/scratch",
                                "COMSPEC=/bin/kvr_cmd /E:1024", "KVR_DRIVE_C=/srv/c", "KVR_DRIVE_Z=/z",
                                "KVR_COM1=fd:5", "KVR_COM1_CHARSET=utf-8", "KVR_COM4=stdio", "KVR_CONSOLE=none",
                                "TERM=linux", "KVR_SCREEN_DUMP=/n/screen.txt", "KVR_IDLE_LIMIT=90",
                                "KVR_SETTLE_LIMIT=45",                                 "PATH=/usr/bin:/bin", "KVR_UNPACK_LIMIT=10M", "HOME=/root"});
  EXPECT_EQ(env.bbsDir, "C:\\RA");
  EXPECT_EQ(env.transferLog, "/n/DSZ.LOG");
  EXPECT_EQ(env.workDir, "/n/work/");
  EXPECT_EQ(env.tmpDir, "/scratch");
  EXPECT_EQ(env.comspec, "/bin/kvr_cmd /E:1024");
  EXPECT_EQ(env.driveRoots['C' - 'A'], "/srv/c");
  EXPECT_EQ(env.driveRoots['Z' - 'A'], "/z");
  // A drive not in the table keeps an empty root; this field has no separate unset state.
  EXPECT_EQ(env.driveRoots['D' - 'A'], "");
  EXPECT_EQ(env.ports[0].line, "fd:5");
  EXPECT_EQ(env.ports[0].charset, "utf-8");
  EXPECT_EQ(env.ports[1].line, std::nullopt);
  EXPECT_EQ(env.ports[3].line, "stdio");
  EXPECT_EQ(env.ports[3].charset, std::nullopt);
  EXPECT_EQ(env.console.device, "none");
  EXPECT_EQ(env.console.term, "linux");
  EXPECT_EQ(env.screenDump, "/n/screen.txt");
  EXPECT_EQ(env.idleLimit, "90");
  EXPECT_EQ(env.settleLimit, "45");
  EXPECT_EQ(env.path, "/usr/bin:/bin");
  EXPECT_EQ(env.unpackLimit, "10M");
}

// Unset and empty stay apart where a program tells them apart; names that
// only look like a setting are none; a name given twice counts as getenv
// would take it, the first time.
TEST(ReadEnvironment, UnsetEmptyLookAlikesAndRepeats) {
  const Environment empty = Read({"COMSPEC=", "DSZLOG=", "KVR_COM2=", "PATH="});
  EXPECT_EQ(empty.comspec, "");
  EXPECT_EQ(empty.transferLog, "");
  EXPECT_EQ(empty.ports[1].line, "");
  EXPECT_EQ(empty.path, "");
  const Environment unset = Read({});
  EXPECT_EQ(unset.comspec, std::nullopt);
  EXPECT_EQ(unset.transferLog, std::nullopt);
  EXPECT_EQ(unset.idleLimit, std::nullopt);
  EXPECT_EQ(unset.path, std::nullopt);
  EXPECT_EQ(unset.console.device, std::nullopt);

  // Each near miss fails one check: digits 5 and 0 are out of range, COM12 and CHARSETX leave a
  // tail that is not the suffix, a drive needs exactly one capital letter, and XRA is not RA.
  const Environment odd = Read({"KVR_COM5=fd:3", "KVR_COM0=fd:3", "KVR_COM12=fd:3", "KVR_COM1_CHARSETX=utf-8",
                                "KVR_DRIVE_c=/lower", "KVR_DRIVE_CC=/two", "KVR_DRIVE_=/none", "XRA=/x", "RA",
                                "RA=/first", "RA=/second", "KVR_COM3=a=b"});
  // Index 2 is left out because KVR_COM3 is set in this table.
  for (const PortSetting& port : {odd.ports[0], odd.ports[1], odd.ports[3]}) {
    EXPECT_EQ(port.line, std::nullopt);
    EXPECT_EQ(port.charset, std::nullopt);
  }
  EXPECT_EQ(odd.ports[2].line, "a=b");
  for (const std::string& root : odd.driveRoots) EXPECT_EQ(root, "");
  // The bare RA has no '=' and is passed over without using up the name, so RA=/first still counts
  // as the first.
  EXPECT_EQ(odd.bbsDir, "/first");
}

}  // namespace
}  // namespace kvr
