// Tests of RunProgram with real children: small shell scripts laid out in a
// current directory and two PATH directories, and a stand-in interpreter
// that records its command line, so batch command lines, redirections and
// result codes are seen as the child saw them (the search order itself is
// platform/program_search's); a caller's line on a socketpair for the line
// setting the child gets and the hang-up watch.
#include "door/run_program.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "door/door_test_support.h"
#include "door/session.h"
#include "platform/file_test_support.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using testing::LineFixture;
using testing::ScopedNameMap;
using testing::TempDir;

using testing::Slurp;

// "@" in a text stands for the test's directory.
std::string Expand(std::string_view text, const std::string& root) {
  std::string out;
  for (char c : text) c == '@' ? out += root : out += c;
  return out;
}

// A script: every body appends a line to $KVR_TEST_RECORD, which the door
// gives each of its children. A path starting
// with "!" is written without the execute bit.
struct Script {
  const char* path = nullptr;
  const char* body = nullptr;
};

void WriteScript(const std::string& root, std::string path, const std::string& body) {
  bool executable = path[0] != '!';
  if (!executable) path.erase(0, 1);
  std::string full = root + "/" + path;
  fs::create_directories(fs::path(full).parent_path());
  std::ofstream(full) << "#!/bin/sh\nR=\"$KVR_TEST_RECORD\"\n" << body << "\n";
  fs::permissions(full, executable ? fs::perms(0755) : fs::perms(0644));
}

// The stand-in interpreter records its arguments and where its standard
// input and output are.
constexpr const char* kInterpreter =
    "printf 'interp %s [%s %s]\\n' \"$*\" \"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/1)\" >> \"$R\"";
constexpr const char* kShowArgs = "printf 'out %s [%s]\\n' \"$*\" \"$(readlink /proc/$$/fd/1)\" >> \"$R\"";

struct ChildFixture {
  TempDir tmp;
  std::string root = fs::canonical(tmp.path()).string();
  std::string oldDirectory = fs::current_path().string();
  ScopedNameMap names;
  DoorSession session;

  ChildFixture() {
    WriteScript(root, "interp", kInterpreter);
    fs::create_directories(root + "/cwd");
    fs::current_path(root + "/cwd");
    Use(session);
    MakeWorkDir(session.env);
  }
  // The settings of a door in the fixture: PATH with the two directories,
  // drive C at the root, the work directory, the stand-in interpreter, the
  // record for every child.
  void Use(DoorSession& door) const {
    door.env.path = root + "/bin1:" + root + "/bin2:/usr/bin:/bin";
    door.env.workDir = root + "/work";
    door.env.driveRoots['C' - 'A'] = root;
    door.env.comspec = Expand("@/interp /E:1024", root);
    door.childEnvironment.emplace_back("KVR_TEST_RECORD", root + "/record");
  }
  ~ChildFixture() { fs::current_path(oldDirectory); }
  std::string Record() { return Slurp(root + "/record"); }
};

TEST(RunProgram, SearchBatchRedirectionsAndResults) {
  struct Case {
    const char* name;
    Script scripts[3];
    const char* comspec;     // "@/interp /E:1024" when null
    const char* program;
    const char* parameters;
    uint16_t result;
    const char* record;
  };
  const Case kCases[] = {
      {"the current directory before PATH",
       {{"cwd/kvrprog.bat", "echo cwd-bat >> $R"}, {"bin1/kvrprog.com", "echo bin1-com >> $R"}},
       nullptr, "KVRPROG", "A", 0, "interp /E:1024 /c KVRPROG.BAT A [/dev/null /dev/null]\n"},
      {"a batch file gets the interpreter's leading arguments, /c and its full name",
       {{"bin2/go.bat", "echo never >> $R"}},
       nullptr, "GO", "A B", 0, "interp /E:1024 /c @/bin2\\GO.BAT A B [/dev/null /dev/null]\n"},
      {"an empty name runs the interpreter with its leading arguments",
       {}, nullptr, "", "/C X", 0, "interp /E:1024 /C X [/dev/null /dev/null]\n"},
      {"> NUL discards standard output and is cut from the parameters",
       {{"bin1/kvrout", kShowArgs}}, nullptr, "kvrout", "A B > NUL", 0, "out A B [/dev/null]\n"},
      {"> file sends standard output to the file",
       {{"bin1/kvrout", kShowArgs}}, nullptr, "kvrout", "A >OUT.TXT", 0, "out A [@/cwd/OUT.TXT]\n"},
      {"< before > is left to the interpreter, the later > taken",
       {{"cwd/in.txt", "text"}}, nullptr, "", "/C PKZIP -z X.ZIP < in.txt > NUL", 0,
       "interp /E:1024 /C PKZIP -z X.ZIP < in.txt [/dev/null /dev/null]\n"},
      {"a trailing > is a redirection error and nothing runs",
       {{"bin1/kvrout", kShowArgs}}, nullptr, "kvrout", "A >", kRunRedirectionError, ""},
      {"a stream redirected twice is a redirection error",
       {{"bin1/kvrout", kShowArgs}}, nullptr, "kvrout", "A > x > y", kRunRedirectionError, ""},
      {"DOS path texts among the arguments become host paths",
       {{"bin1/kvrout", kShowArgs}}, nullptr, "kvrout", "C:\\DATA\\X.TXT -a\\b /Y \\KVRTEMP.$$$", 0,
       "out @/DATA/X.TXT -a\\b /Y @/work/KVRTEMP.$$$ [/dev/null]\n"},
      {"the exit code in the low byte", {{"bin1/kvrexit", "exit 7"}}, nullptr, "kvrexit", "", 0x0007, ""},
      {"an interrupt signal counts as the break key",
       {{"bin1/kvrint", "kill -INT $$"}}, nullptr, "kvrint", "", kRunBreak | SIGINT, ""},
      {"any other signal counts as a critical error",
       {{"bin1/kvrterm", "kill -TERM $$"}}, nullptr, "kvrterm", "", kRunCriticalError | SIGTERM, ""},
      {"a program that cannot be started gives class 3 and the error number",
       {{"!bin1/kvrplain", "echo never >> $R"}}, nullptr, "kvrplain", "", kRunNotStarted | EACCES, ""},
      {"a batch file without any interpreter",
       {{"cwd/go.bat", "echo never >> $R"}}, "", "GO.BAT", "", kRunNoInterpreter, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ChildFixture fixture;
    for (const Script& script : c.scripts)
      if (script.path != nullptr) WriteScript(fixture.root, script.path, script.body);
    if (c.comspec != nullptr) fixture.session.env.comspec = Expand(c.comspec, fixture.root);
    uint16_t result = RunProgram(fixture.session, c.program, c.parameters, 519, 0xFFFF, true);
    EXPECT_EQ(result, c.result) << std::hex << result;
    EXPECT_EQ(fixture.Record(), Expand(c.record, fixture.root));
  }
}

TEST(RunProgram, TheChildReachesTheCallersLine) {
  ChildFixture fixture;
  LineFixture line;
  WriteScript(fixture.root, "bin1/kvrline", "eval \"echo hello caller >&${KVR_COM1#fd:}\"");
  fixture.Use(line.session);
  line.session.env.comspec = "";
  EXPECT_EQ(RunProgram(line.session, "kvrline", "", 519, 0xFFFF, true), 0);
  EXPECT_EQ(line.Received(), "hello caller\n");
}

// A session without a caller's line (a local run) tells its children so on
// every port, whatever lines its own environment names: neither a protocol
// nor a door started from it opens one.
TEST(RunProgram, AChildOfASessionWithoutALineIsToldThereIsNone) {
  ChildFixture fixture;
  WriteScript(fixture.root, "bin1/kvrlines", "echo \"$KVR_COM1 $KVR_COM2 $KVR_COM3 $KVR_COM4\" >> $R");
  fixture.session.env.comspec = "";
  fixture.session.env.ports[0].line = "/dev/ttyS0";
  EXPECT_EQ(RunProgram(fixture.session, "kvrlines", "", 519, 0xFFFF, true), 0);
  EXPECT_EQ(fixture.Record(), "none none none none\n");
}

TEST(RunProgram, ALineOnAStandardDescriptorKeepsItsSetting) {
  struct Case {
    const char* setting;   // KVR_COM1 of the door, the line on descriptor 0
    const char* prefix;    // what the child's KVR_COM1 holds before its new number
  };
  constexpr Case kCases[] = {{"fd:0", "fd:"}, {"telnet:fd:0", "telnet:fd:"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.setting);
    ChildFixture fixture;
    WriteScript(fixture.root, "bin1/kvrline", "echo \"$KVR_COM1\" >> $R; eval \"echo through >&${KVR_COM1##*fd:}\"");
    fixture.session.env.comspec = "";
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    int savedInput = fcntl(0, F_DUPFD_CLOEXEC, 3);
    ASSERT_EQ(dup2(ends[1], 0), 0);
    close(ends[1]);
    {
      fixture.session.env.ports[0].line = c.setting;
      fixture.session.local = false;
      fixture.session.remoteCaller = true;
      SerialOpen(fixture.session);
      EXPECT_EQ(RunProgram(fixture.session, "kvrline", "", 519, 0xFFFF, true), 0);
      SerialClose(fixture.session);
    }
    dup2(savedInput, 0);
    close(savedInput);
    std::smatch number;
    const std::string record = fixture.Record();
    ASSERT_TRUE(std::regex_match(record, number, std::regex(std::string(c.prefix) + "([0-9]+)\n"))) << record;
    EXPECT_GE(std::stoi(number[1]), 3);
    char buffer[256];
    ssize_t n = read(ends[0], buffer, sizeof buffer);
    EXPECT_NE(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0).find("through\n"), std::string::npos);
    close(ends[0]);
  }
}

// A hang-up tells a transfer door's child after the session's notice: a
// protocol after the protocol's, a command run while the results are settled
// after the settling one (by default far longer than the child's second).
TEST(RunProgram, AHangUpEndsAProtocolOfATransferDoorOnly) {
  struct Case {
    const char* what;
    DoorProgram program;
    bool carrierWatch;
    int settlingNoticeMs;
    uint16_t result;
  };
  constexpr Case kCases[] = {
      {"a transfer door's protocol gets the hang-up signal", DoorProgram::kDownload, true,
       kSettlingHangUpNoticeMs, kRunCriticalError | SIGHUP},
      {"the lister's child doors watch the line themselves", DoorProgram::kLister, true, 300, 0},
      {"the commands run while results are settled", DoorProgram::kUpload, false, kSettlingHangUpNoticeMs, 0},
      {"a settling command outliving its notice", DoorProgram::kUpload, false, 300, kRunCriticalError | SIGHUP},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ChildFixture fixture;
    LineFixture line;
    line.session.program = c.program;
    line.session.carrierWatch = c.carrierWatch;
    line.session.protocolNoticeMs = 200;
    line.session.settlingNoticeMs = c.settlingNoticeMs;
    // Longer than either short notice.
    WriteScript(fixture.root, "bin1/kvrslow", "sleep 1");
    fixture.Use(line.session);
    line.session.env.comspec = "";
    std::thread caller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      line.HangUp();
    });
    uint16_t result = RunProgram(line.session, "kvrslow", "", 519, 0xFFFF, true);
    caller.join();
    EXPECT_EQ(result, c.result) << std::hex << result;
  }
}

TEST(RunProgram, SettleLimitSetting) {
  struct Setting {
    const char* text;
    int noticeMs;
  };
  constexpr Setting kSettings[] = {
      {nullptr, kSettlingHangUpNoticeMs}, {"", kSettlingHangUpNoticeMs},   {"0", kSettlingHangUpNoticeMs},
      {"1", 1000},                        {"120", 120000},                 {"-5", kSettlingHangUpNoticeMs},
      {"5s", kSettlingHangUpNoticeMs},    {"999999999", INT32_MAX},        {"1000000000", kSettlingHangUpNoticeMs},
  };
  for (const Setting& setting : kSettings)
    EXPECT_EQ(SettlingNoticeFromText(setting.text), setting.noticeMs) << (setting.text ? setting.text : "unset");
}

}  // namespace
}  // namespace kvr
