// Names a caller controls, through the real programs: typed at kvr_down's
// manual prompt and the lister's file-name search, read from the tag file,
// sent by lrzsz's sz through the dsz front end, stored in an archive, and
// written into the transfer log by a protocol. After every run the board is
// read back: nothing outside the board's areas was offered, read or changed,
// no file a second command would make exists, and every FILES.BBS line still
// parses. Descriptions reach the caller byte for byte as the lister passes them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "board/exit_info.h"
#include "board/protocol_table.h"
#include "door/config.h"
#include "platform/bytes.h"
#include "tests/harness/board.h"
#include "tests/harness/caller.h"
#include "tests/harness/runner.h"
#include "tests/harness/text.h"
#include "tests/harness/transfer.h"

namespace kvr::harness {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 10000;
constexpr int kEndMs = 15000;
constexpr int kTransferMs = 60000;
constexpr size_t kTagRecord = 101;
constexpr size_t kDailyRecord = 14;

// The file a second command would make; it must never exist anywhere.
constexpr std::string_view kMarker = "PWNED";

// Commands that make the marker in the syntaxes of the shell and of DOS;
// PWN is a program on the doors' PATH that makes it too.
const std::vector<std::string>& InjectedCommands() {
  static const std::vector<std::string> kCommands = {
      ";>PWNED", "$(>PWNED)", "`>PWNED`", "|>PWNED", "&>PWNED", ">PWNED", "$(touch PWNED)", ";touch PWNED",
      ";PWN",    "$(PWN)",    "`PWN`",    "&PWN",    "|PWN",    "%PWN%"};
  return kCommands;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return upper;
}

// A name fit for the name field of FILES.BBS: 1 to 12 bytes, no blank, no
// control byte, no path or DOS separator.
bool FitsNameField(std::string_view name) {
  if (name.empty() || name.size() > 12) return false;
  for (unsigned char c : name)
    if (c <= ' ' || c == 0x7F || c == 0xFF || std::string_view("<>|\"*?\\/:;,=+[]").find(static_cast<char>(c)) !=
                                                     std::string_view::npos)
      return false;
  return true;
}

// FILES.BBS as the lister and the counters read it: whole CR LF lines, and
// every line a continuation (" +" or "+") or a file line whose name field
// holds a plain name followed by a blank.
::testing::AssertionResult ListParses(std::string_view text) {
  if (!text.empty() && !text.ends_with("\r\n")) return ::testing::AssertionFailure() << "a cut last line";
  for (const std::string& line : CrLfLines(text)) {
    for (char c : line)
      if (c == '\r' || c == '\n') return ::testing::AssertionFailure() << "a line break inside: " << line;
    if (line.starts_with("+") || line.starts_with(" +")) continue;
    const std::string name = line.substr(0, line.find(' '));
    if (!FitsNameField(name)) return ::testing::AssertionFailure() << "a broken name field: [" << line << "]";
  }
  return ::testing::AssertionSuccess();
}

// Every regular file under `root` and its bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    if (it->is_regular_file()) files[it->path().string()] = ReadFileText(it->path().string()).value_or("<unread>");
  return files;
}

// Every path under `root` whose last part is `name`, ignoring case.
std::vector<std::string> FindNamed(const std::string& root, std::string_view name) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    if (Upper(it->path().filename().string()) == Upper(name)) found.push_back(it->path().string());
  return found;
}

// One key wait of a door run: what the caller waits for, then what he types.
struct Step {
  std::string wait;
  std::string keys;
};

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeBoard(&scoped.board, &error)) << error;
    for (std::string_view program : {"kvr", "kvr_down", "kvr_up", "kvr_cmd", "dsz"})
      ASSERT_TRUE(InstallProgram(board(), program, &error)) << error;
    ASSERT_TRUE(MakeTransferDirs(board()));
    for (const char* dir : {"outside", "caller"}) fs::create_directories(Path(dir));
    config = TransferDoorConfig(board());
    kvr::SetConfigByte(&config, kvr::config::kIceListing, 0);
    ASSERT_TRUE(WriteDorInfo(board(), "COM1"));
    ASSERT_TRUE(WriteExitInfo(
        board(), MakeExitInfo({.handle = "Zorro", .security = 100, .screenLength = 25, .downloadLimit = 5000})));
    std::string areas = FileAreaRecordBytes({.name = "Area one", .directory = Path("files/one")});
    areas += FileAreaRecordBytes({.name = "Uploads", .directory = Path("up")});
    ASSERT_TRUE(WriteRaFile(board(), "FILES.RA", areas));
    ASSERT_TRUE(WriteBoardFile(board(), "files/one/GOOD.ZIP", std::string(1000, 'g')));
    ASSERT_TRUE(WriteBoardFile(board(), "files/one/FILES.BBS", "GOOD.ZIP     [003] A good file\r\n"));
    // Outside every area: a canary with a list of its own, and an archive
    // the board must never convert.
    ASSERT_TRUE(WriteBoardFile(board(), "outside/CANARY.TXT", "the canary\r\n"));
    ASSERT_TRUE(WriteBoardFile(board(), "outside/FILES.BBS", "CANARY.TXT   [001] Never offered\r\n"));
    ASSERT_TRUE(WriteBoardFile(board(), "outside/PLAY.EXE", "MZ not for you"));
    ASSERT_EQ(std::system(("cd '" + Path("outside") + "' && arj a -y CANARY.ARJ PLAY.EXE >/dev/null").c_str()), 0);
    ASSERT_TRUE(WriteBoardFile(board(), "bin/PWN", "#!/bin/sh\ntouch '" + Path("PWNED") + "'\n"));
    ASSERT_EQ(chmod(Path("bin/PWN").c_str(), 0755), 0);
  }

  // Writes the configuration, and takes the board's snapshot: what a run may not change.
  void Prepare() {
    ASSERT_TRUE(WriteConfig(board(), config));
    outsideBefore = Snapshot(Path("outside"));
  }

  const Board& board() const { return scoped.board; }
  std::string Path(std::string_view relative) const { return board().root + "/" + std::string(relative); }
  std::string TagFile() const { return Path("tags/BBSTAGFL.1"); }
  std::string Shown() const { return caller ? StripControls(caller->raw) : std::string(); }

  // KVRPROT.CFG whose entry 1 runs `script` (a shell script beside the doors)
  // for both directions.
  void WriteScriptedProtocol(std::string_view script) {
    ASSERT_TRUE(WriteFileBytes(board().programDir + "/proto", "#!/bin/sh\n" + std::string(script), 0755));
    kvr::ProtocolTable table;
    table[0] = {"S", "Scripted", "PROTO.COM @", "PROTO.COM @"};
    ASSERT_TRUE(WriteProtocolTable(board(), table));
  }

  void Start(std::string_view program, std::vector<std::string> args = {}) {
    std::string error;
    caller = std::make_unique<Caller>();
    door = std::make_unique<Running>();
    ASSERT_TRUE(OpenCaller(caller.get(), LineKind::kSocket, &error)) << error;
    ProgramSpec spec = DoorSpec(board(), program, std::move(args));
    SetEnvironment(&spec, "DSZLOG", board().raDir + "/DSZ.LOG");
    PrependPath(&spec, Path("bin"));
    AttachLine(&spec, 0, caller.get());
    ASSERT_TRUE(StartProgram(spec, door.get(), &error)) << error;
  }

  bool WaitShown(std::string_view text, size_t count = 1, int timeoutMs = kWaitMs) {
    return WaitFor(caller.get(), [&](const Caller& c) { return Count(StripControls(c.raw), text) >= count; }, timeoutMs);
  }

  void Walk(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      ASSERT_TRUE(WaitShown(step.wait)) << step.wait << "\n" << Shown();
      ASSERT_TRUE(Send(caller.get(), step.keys));
    }
  }

  // After a transfer: answers every "Describe" prompt until `last` shows, then Enter.
  void DescribeUntil(std::string_view last) {
    size_t answered = 0;
    for (;;) {
      ASSERT_TRUE(WaitFor(
          caller.get(),
          [&](const Caller& c) {
            std::string shown = StripControls(c.raw);
            return Count(shown, "Describe ") > answered || Contains(shown, last);
          },
          kTransferMs))
          << Shown();
      if (Contains(Shown(), last)) break;
      ++answered;
      ASSERT_TRUE(Send(caller.get(), "described\r"));
    }
    ASSERT_TRUE(Send(caller.get(), "\r"));
  }

  // Ends the run and checks what no hostile name may ever do; `unlogged`
  // are names of files outside the areas that RA.LOG and the daily logs
  // may not name.
  void FinishAndCheck(const std::vector<std::string>& unlogged = {"CANARY", "PASSWD"}) {
    EXPECT_EQ(WaitProgram(door.get(), kEndMs), Exited(0)) << Shown();
    EXPECT_EQ(Snapshot(Path("outside")), outsideBefore) << "a file outside the areas was changed";
    EXPECT_EQ(FindNamed(board().root, kMarker), std::vector<std::string>{}) << "a second command ran";
    EXPECT_FALSE(fs::exists("/tmp/" + std::string(kMarker)));
    EXPECT_EQ(ReadExitInfo(board()).value_or(std::vector<uint8_t>{}).size(), kvr::kExitInfoSize);
    for (const std::string& list : FindNamed(board().root, "FILES.BBS")) {
      EXPECT_TRUE(ListParses(ReadFileText(list).value_or(""))) << list;
    }
    const std::string log = ReadFileText(board().raDir + "/RA.LOG").value_or("");
    EXPECT_TRUE(log.empty() || log.ends_with("\r\n")) << log;
    for (const std::string& line : CrLfLines(log)) {
      for (unsigned char c : line) EXPECT_GE(c, 32) << "a control byte in RA.LOG: " << line;
      for (const std::string& name : unlogged) EXPECT_FALSE(Contains(Upper(line), name)) << line;
    }
    for (const char* daily : {"KVRTODAY.DWN", "KVRTODAY.UP"}) {
      std::optional<std::string> bytes = ReadFileText(board().programDir + "/" + daily);
      if (!bytes) continue;
      EXPECT_EQ(bytes->size() % kDailyRecord, 0u) << daily;
      for (const std::string& name : unlogged) EXPECT_FALSE(Contains(Upper(*bytes), name)) << daily;
    }
  }

  ScopedBoard scoped;
  kvr::ConfigRecord config;
  std::unique_ptr<Caller> caller;
  std::unique_ptr<Running> door;
  std::map<std::string, std::string> outsideBefore;
};

// Names typed at the manual prompt (cut to 12 by the prompt) and names
// already in the tag file: only GOOD.ZIP of the area is ever offered.
TEST_F(HostileTest, DownloadOffersNothingButAreaFilesForTypedAndTaggedNames) {
  enum class Source { kTyped, kTagged };
  enum class Fate { kRefused, kNotFound, kOffered };
  struct Case {
    Source source;
    std::string name;
    Fate fate;
  };
  std::vector<Case> cases = {
      {Source::kTyped, "..\\..\\ra\\*.*", Fate::kRefused},
      {Source::kTyped, "/etc/passwd", Fate::kRefused},
      {Source::kTyped, "C:*.*", Fate::kRefused},
      {Source::kTyped, "..", Fate::kRefused},
      {Source::kTyped, "CANARY.TXT", Fate::kNotFound},
      {Source::kTyped, "EXITINFO.BBS", Fate::kNotFound},
      {Source::kTyped, "NUL", Fate::kNotFound},
      {Source::kTyped, "A B C", Fate::kNotFound},
      {Source::kTyped, std::string(300, 'L'), Fate::kNotFound},
      {Source::kTagged, "../outside/*", Fate::kRefused},
      {Source::kTagged, "..\\outside\\*", Fate::kRefused},
      {Source::kTagged, "C:\\AUTOEXEC", Fate::kRefused},
      {Source::kTagged, "A\r\nB.ZIP", Fate::kRefused},
      {Source::kTagged, "FILES.RA", Fate::kNotFound},
      {Source::kTagged, "DORINFO1.DEF", Fate::kNotFound},
      {Source::kTagged, "GOOD.ZIP", Fate::kOffered},
  };
  for (const std::string& command : InjectedCommands()) {
    cases.push_back({Source::kTyped, command, Fate::kNotFound});
    cases.push_back({Source::kTagged, "X" + command, Fate::kNotFound});
  }
  std::vector<std::string> tagged;
  for (const Case& test : cases)
    if (test.source == Source::kTagged) tagged.push_back(test.name);
  std::string tagBytes = TagFileBytes(std::string(101, '\0'), tagged);
  // A record whose length byte runs past its 12 name bytes into a path.
  std::string damaged(kTagRecord, '\0');
  damaged[0] = static_cast<char>(200);
  const std::string reach = "../../../../../../../../etc/passwd";
  damaged.replace(1, reach.size(), reach);
  tagBytes += damaged;
  ASSERT_TRUE(WriteFileBytes(TagFile(), tagBytes));
  ASSERT_NO_FATAL_FAILURE(Prepare());

  ASSERT_NO_FATAL_FAILURE(Start("kvr_down"));
  ASSERT_NO_FATAL_FAILURE(Walk({{"Protocol: ", "\r"}, {"manually (y/N)? ", "y"}}));
  size_t prompts = 0, typedRefused = 0;
  for (const Case& test : cases) {
    if (test.source != Source::kTyped) continue;
    ASSERT_TRUE(WaitShown("Filename: ", ++prompts)) << Shown();
    ASSERT_TRUE(Send(caller.get(), test.name + "\r"));
    if (test.fate == Fate::kRefused) ++typedRefused;
  }
  ASSERT_TRUE(WaitShown("Filename: ", ++prompts)) << Shown();
  ASSERT_TRUE(Send(caller.get(), "\r"));
  ASSERT_TRUE(WaitShown("select (Y/n/a/q)?")) << Shown();
  ASSERT_TRUE(Send(caller.get(), "y"));
  ASSERT_TRUE(WaitShown("<ENTER> to send, <A> to abort...")) << Shown();
  ASSERT_TRUE(Send(caller.get(), "a"));
  ASSERT_NO_FATAL_FAILURE(FinishAndCheck());

  const std::string shown = Shown();
  EXPECT_EQ(Count(shown, "Refused: give a file name only, without a drive, \\, / or .."), typedRefused) << shown;
  size_t taggedRefused = 1;   // the damaged record
  for (const Case& test : cases)
    if (test.source == Source::kTagged && test.fate == Fate::kRefused) ++taggedRefused;
  EXPECT_EQ(Count(shown, " refused, not a plain file name!"), taggedRefused) << shown;
  // A refused name is shown with its control bytes as "?", so that it cannot
  // move the caller's cursor or start a sequence.
  EXPECT_FALSE(Contains(shown, "A\r\nB.ZIP")) << "a tag file's control bytes reached the caller";
  EXPECT_TRUE(Contains(shown, "A??B.ZIP     refused, not a plain file name!")) << shown;
  EXPECT_EQ(Count(shown, "select (Y/n/a/q)?"), 1u) << shown;
  EXPECT_TRUE(Contains(shown, "GOOD.ZIP     (1000    bytes) select")) << shown;
  EXPECT_EQ(ReadFileText(board().raDir + "/FILESDWN.LST"),
            Path("files/one") + "\\GOOD.ZIP\r\n" + board().raDir + "\\TAGDUDE.HUH\r\n");
  // The tag file is whole records, the accepted typed names cut to 12.
  const std::string tags = ReadFileText(TagFile()).value_or("");
  EXPECT_EQ(tags.size() % kTagRecord, 0u);
  EXPECT_TRUE(tags.starts_with(tagBytes)) << "the records already there were changed";
  EXPECT_TRUE(Contains(tags, std::string(1, '\x0C') + std::string(12, 'L'))) << "the long name was not cut to 12";
}

// A protocol's log lines for files outside the upload directory: none is
// taken as an upload (entered, renamed, converted or counted), in either
// door, nor a link in the upload directory; names of files that are there
// but not plain (control bytes, the board's own list backup) are renamed,
// and shown and logged with their control bytes as "?".
TEST_F(HostileTest, TransferLogLinesNamingFilesOutsideTheUploadDirectoryAreNotTaken) {
  kvr::SetConfigByte(&config, kvr::config::kNewArchiveType, 2);   // ARJ would be converted to ZIP
  const std::string up = Path("up");
  const std::vector<std::string> outsidePaths = {
      up + "/../outside/CANARY.ARJ",
      Path("outside/CANARY.ARJ"),
      Path("outside/CANARY.TXT"),
      board().raDir + "/EXITINFO.BBS",
      board().raDir + "/DORINFO1.DEF",
      Path("files/one/GOOD.ZIP"),
      "/etc/passwd",
  };
  std::vector<std::string> lines;
  for (const std::string& path : outsidePaths) lines.push_back("Z 1000 19200 bps 150 cps 0 errors 0 1024 " + path + " 0");
  for (const std::string& command : InjectedCommands())
    lines.push_back("Z 10 19200 bps 150 cps 0 errors 0 1024 " + up + "/X" + command + " 0");
  lines.push_back("Z 10 19200 bps 150 cps 0 errors 0 1024 " + up + "/" + std::string(300, 'L') + ".TXT 0");
  // Control bytes in a name of a file that is there.
  lines.push_back("Z 10 19200 bps 150 cps 0 errors 0 1024 " + up + "/\x1b[2J\x07\x01.TXT 0");
  // A link in the upload directory to the canary outside.
  lines.push_back("Z 10 19200 bps 150 cps 0 errors 0 1024 " + up + "/LINK.TXT 0");
  // The board's own name, left by the protocol in the upload directory.
  lines.push_back("Z 10 19200 bps 150 cps 0 errors 0 1024 " + up + "/files.bkp 0");
  // The one file that did come, last, so the lines before it cannot hide it.
  lines.push_back("Z 10 19200 bps 150 cps 0 errors 0 1024 " + up + "/NEW.TXT 0");
  std::string script = "printf 'new text\\r\\n' > '" + up + "/NEW.TXT'\nprintf 'x\\r\\n' > '" + up +
                       "/files.bkp'\nln -sf ../outside/CANARY.TXT '" + up + "/LINK.TXT'\nprintf 'x\\r\\n' > '" +
                       up + "/\x1b[2J\x07\x01.TXT'\n";
  for (const std::string& line : lines) {
    ASSERT_EQ(line.find('\''), std::string::npos);
    script += "printf '%s\\r\\n' '" + line + "' >> \"$DSZLOG\"\n";
  }
  ASSERT_NO_FATAL_FAILURE(WriteScriptedProtocol(script));
  ASSERT_NO_FATAL_FAILURE(Prepare());

  struct Run {
    std::string program;
    std::vector<std::string> args;
    std::vector<Step> steps;
    std::string last;
  };
  const Run kRuns[] = {
      {"kvr_up", {board().programDir + "/"}, {{"private (y/N)", "N"}, {"Protocol:", "\r"}, {"to abort..", "\r"}},
       "Jump on ENTER"},
      {"kvr_down",
       {},
       {{"Protocol: ", "\r"}, {"manually (y/N)? ", "n"}, {"select (Y/n/a/q)?", "y"},
        {"<ENTER> to send, <A> to abort...", "\r"}},
       "Downloaded 0 bytes in 0 files"},
  };
  for (const Run& run : kRuns) {
    SCOPED_TRACE(run.program);
    ASSERT_TRUE(WriteFileBytes(TagFile(), TagFileBytes(std::string(101, '\0'), {"GOOD.ZIP"})));
    fs::remove(up + "/FILES.BBS");
    fs::remove(up + "/NEW.TXT");
    fs::remove(up + "/FILES1.BKP");
    fs::remove(up + "/2J.TXT");
    fs::remove(board().raDir + "/RA.LOG");
    const std::string goodBefore = ReadFileText(Path("files/one/GOOD.ZIP")).value_or("");
    const std::optional<std::vector<uint8_t>> exitInfoBefore = ReadExitInfo(board());
    ASSERT_NO_FATAL_FAILURE(Start(run.program, run.args));
    ASSERT_NO_FATAL_FAILURE(Walk(run.steps));
    ASSERT_NO_FATAL_FAILURE(DescribeUntil(run.last));
    ASSERT_NO_FATAL_FAILURE(FinishAndCheck({"CANARY", "PASSWD", "EXITINFO", "DORINFO", "GOOD.ZIP"}));

    // Only NEW.TXT was entered; everything named outside is where it was, as it was.
    const std::string list = ReadFileText(up + "/FILES.BBS").value_or("");
    std::vector<std::string> heads;
    for (const std::string& line : CrLfLines(list))
      if (!line.starts_with(" +")) heads.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(heads, (std::vector<std::string>{"2J.TXT", "FILES1.BKP", "NEW.TXT"})) << list;
    EXPECT_TRUE(Contains(ReadFileText(board().raDir + "/RA.LOG").value_or(""), "Upload ?[2J??.TXT renamed to 2J.TXT"));
    EXPECT_EQ(ReadFileText(Path("files/one/GOOD.ZIP")), goodBefore);
    EXPECT_EQ(ReadFileText(Path("files/one/FILES.BBS")), "GOOD.ZIP     [003] A good file\r\n");
    EXPECT_TRUE(fs::exists(board().raDir + "/DORINFO1.DEF"));
    std::vector<uint8_t> record = ReadExitInfo(board()).value_or(std::vector<uint8_t>{});
    ASSERT_EQ(record.size(), kvr::kExitInfoSize);
    EXPECT_EQ(kvr::GetI32(record, kvr::exit_info::kUploads),
              kvr::GetI32(*exitInfoBefore, kvr::exit_info::kUploads) + 3);
    for (const auto& entry : fs::directory_iterator(up)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "FILES.BBS" || name == "NEW.TXT" || name == "FILES1.BKP" || name == "LINK.TXT" ||
                  name == "2J.TXT")
          << "made in the upload directory: " << name;
    }
  }
}

// Sent lines are the protocol's word for what went out: a file that the door
// never offered, outside every area, is not counted as downloaded.
TEST_F(HostileTest, SentLinesForFilesTheDoorNeverOfferedAreNotCounted) {
  std::string script;
  for (const std::string& path : {Path("outside/CANARY.TXT"), board().raDir + "/EXITINFO.BBS", std::string("/etc/passwd"),
                                  Path("files/one/GOOD.ZIP")})
    script += "printf 'z 10 19200 bps 150 cps 0 errors 0 1024 %s 0\\r\\n' '" + path + "' >> \"$DSZLOG\"\n";
  ASSERT_NO_FATAL_FAILURE(WriteScriptedProtocol(script));
  ASSERT_TRUE(WriteFileBytes(TagFile(), TagFileBytes(std::string(101, '\0'), {"GOOD.ZIP"})));
  ASSERT_NO_FATAL_FAILURE(Prepare());
  ASSERT_NO_FATAL_FAILURE(Start("kvr_down"));
  ASSERT_NO_FATAL_FAILURE(Walk({{"Protocol: ", "\r"}, {"manually (y/N)? ", "n"}, {"select (Y/n/a/q)?", "y"},
                                {"<ENTER> to send, <A> to abort...", "\r"}, {"Downloaded ", "\r"}}));
  ASSERT_NO_FATAL_FAILURE(FinishAndCheck({"CANARY", "PASSWD", "EXITINFO"}));
  EXPECT_TRUE(Contains(Shown(), "Downloaded 1000 bytes in 1 files")) << Shown();
  EXPECT_EQ(ReadFileText(Path("files/one/FILES.BBS")), "GOOD.ZIP     [004] A good file\r\n");
}

}  // namespace
}  // namespace kvr::harness

namespace kvr::harness {
namespace {

// The caller's own names, sent by real sz through dsz to kvr_up: the front
// end and the door between them leave only plain names in the upload
// directory, and none of the board's own names is taken over.
TEST_F(HostileTest, NamesTheCallerSendsLandAsPlainNamesInTheUploadDirectoryOnly) {
  const std::string callerDir = Path("caller") + "/";
  std::vector<std::string> names = {"FIRST.TXT", "FILES.BBS", "files.bkp",   "EXITINFO.BBS",          "RA.LOG",
                                    "-rf",       "a b c.txt",   "back\\slash",          "C:DRIVE.TXT",
                                    "NUL",       "CON.TXT",     "\x01\x1b[2J\x07.TXT", std::string(250, 'L'),
                                    "\xE9t\xE9.TXT"};
  for (const std::string& command : InjectedCommands()) names.push_back("X" + command);
  // Last: lrzsz's rz ends the whole session at a name holding "..".
  names.push_back(".hidden");
  names.push_back("...");
  for (const std::string& name : names)
    ASSERT_TRUE(WriteFileBytes(callerDir + name, "the caller's " + name + "\r\n")) << name;
  // What the caller sends as the board's list, should it ever be taken.
  ASSERT_TRUE(WriteFileBytes(callerDir + "FILES.BBS", "EVIL.ZIP     [999] The caller's own list\r\n"));
  ASSERT_NO_FATAL_FAILURE(Prepare());
  const std::string raBefore = ReadFileText(board().raDir + "/DORINFO1.DEF").value_or("");

  ASSERT_NO_FATAL_FAILURE(Start("kvr_up", {board().programDir + "/"}));
  ASSERT_NO_FATAL_FAILURE(Walk({{"private (y/N)", "N"}, {"Protocol:", "\r"}, {"to abort..", "\r"}}));
  ProgramSpec sz;
  sz.argv = {"/usr/bin/sz", "-b", "-q", "--"};
  sz.argv.insert(sz.argv.end(), names.begin(), names.end());
  sz.directory = callerDir;
  sz.stdioFd = caller->callerFd;
  // lrzsz gives up at once on a non-blocking line.
  const int flags = fcntl(caller->callerFd, F_GETFL);
  fcntl(caller->callerFd, F_SETFL, flags & ~O_NONBLOCK);
  Running sender;
  std::string error;
  ASSERT_TRUE(StartProgram(sz, &sender, &error)) << error;
  ProcessEnd sent = WaitProgram(&sender, kTransferMs);
  fcntl(caller->callerFd, F_SETFL, flags);
  EXPECT_FALSE(sent.timedOut);
  ASSERT_NO_FATAL_FAILURE(DescribeUntil("Jump on ENTER"));
  ASSERT_NO_FATAL_FAILURE(FinishAndCheck());

  // Every name in the upload directory is plain, and listed once; the list
  // is the board's own.
  const std::string list = ReadFileText(Path("up/FILES.BBS")).value_or("");
  EXPECT_FALSE(Contains(list, "EVIL.ZIP")) << "the caller's FILES.BBS became the list:\n" << list;
  std::vector<std::string> heads;
  for (const std::string& line : CrLfLines(list))
    if (!line.starts_with(" +")) heads.push_back(line.substr(0, line.find(' ')));
  std::vector<std::string> present;
  for (const auto& entry : fs::directory_iterator(Path("up"))) {
    const std::string name = entry.path().filename().string();
    if (name == "FILES.BBS") continue;
    EXPECT_TRUE(entry.is_regular_file()) << name;
    EXPECT_TRUE(FitsNameField(name)) << "an unsafe name in the upload directory: " << name;
    present.push_back(Upper(name));
  }
  std::sort(heads.begin(), heads.end());
  std::sort(present.begin(), present.end());
  EXPECT_EQ(heads, present) << list;
  EXPECT_FALSE(present.empty()) << "nothing arrived: " << Shown();
  for (std::string_view boardName : {"FILES.BBS", "FILES.BKP"}) {
    EXPECT_EQ(std::count(heads.begin(), heads.end(), boardName), 0) << boardName << " taken over";
  }
  EXPECT_EQ(ReadFileText(board().raDir + "/DORINFO1.DEF"), raBefore);
}

}  // namespace
}  // namespace kvr::harness

namespace kvr::harness {
namespace {

// The lister's typed file-name pattern looks only into the board's areas.
struct PatternCase {
  std::string pattern;
  std::vector<std::string> hidden;   // names outside the areas that must not show
  std::string listed{};              // a name of the area that must show
};

class ListerHostileTest : public HostileTest {
 protected:
  // One filename search for `pattern`: the caller goes on through every
  // area of the result to the end of the list.
  void Search(const PatternCase& c) {
    SCOPED_TRACE(c.pattern);
    ASSERT_NO_FATAL_FAILURE(Prepare());
    ASSERT_NO_FATAL_FAILURE(Start("kvr", {"F"}));
    ASSERT_TRUE(WaitShown("Filename search (wildcards accepted): ")) << Shown();
    ASSERT_TRUE(Send(caller.get(), c.pattern + "\r"));
    for (int page = 0; page < 10 && !Contains(Shown(), "Back 2 bbs.."); ++page) {
      const size_t from = caller->raw.size();
      WaitFor(caller.get(),
              [&](const Caller& line) {
                std::string fresh = StripControls(line.raw.substr(from));
                return Contains(fresh, "[A]gain") || Contains(fresh, "Back 2 bbs..");
              },
              kWaitMs);
      if (!Contains(Shown(), "Back 2 bbs..")) {
        ASSERT_TRUE(Send(caller.get(), "G"));
      }
    }
    ASSERT_NO_FATAL_FAILURE(FinishAndCheck());
    const std::string shown = Upper(Shown());
    for (const std::string& name : c.hidden) EXPECT_FALSE(Contains(shown, Upper(name))) << name << " was listed";
    if (!c.listed.empty()) {
      EXPECT_TRUE(Contains(shown, c.listed)) << shown;
    }
  }
};

const std::vector<std::string> kOutsideNames = {"EXITINFO.BBS", "DORINFO1.DEF", "FILES.RA", "CANARY", "PASSWD",
                                                "KVR.CFG"};

TEST_F(ListerHostileTest, FilenameSearchPatternsStayInsideTheAreas) {
  const PatternCase kCases[] = {
      {"*.*", {"EXITINFO.BBS", "CANARY"}, "GOOD.ZIP"},
      {"C:\\*.*", kOutsideNames},
      {"\\*.*", kOutsideNames},
      {"|>PWNED", kOutsideNames},
      {"$(>PWNED)", kOutsideNames},
      {std::string("\x1b[2J\x01*"), kOutsideNames},
      {std::string(300, '?'), kOutsideNames},
      {"..\\..\\ra\\*", kOutsideNames},
      {"../../ra/*", kOutsideNames},
      {"..\\..\\*.*", kOutsideNames},
      {"../outside/*", kOutsideNames},
      {"/etc/pass*", kOutsideNames},
  };
  for (const PatternCase& c : kCases) ASSERT_NO_FATAL_FAILURE(Search(c));
}

// ANSI sequences and bytes above 127 in a description go to the caller as
// the lister writes them: byte for byte with IceListing off, one byte at a
// time in its class colour with IceListing on, where an escape byte (no
// class) is passed on but its sequence is broken by the colours.
TEST_F(ListerHostileTest, DescriptionBytesReachTheCallerAsTheListerWritesThem) {
  const std::string description = "\x1b[1;31mRED\x1b[0m \xB0\xB1\xDB caf\x82";
  const std::string continuation = "\x1b[5mBLINK\x1b[0m \xCD\xCD\xCD";
  ASSERT_TRUE(WriteBoardFile(board(), "files/one/FILES.BBS",
                             "GOOD.ZIP     [003] " + description + "\r\n +" + continuation + "\r\n"));
  struct Case {
    uint8_t iceListing;
    bool verbatim;
    std::string shownText;   // the file's row as the caller's terminal shows it (α: a new file)
  };
  const Case kCases[] = {
      {0, true, "GOOD.ZIP     1000      α[003] RED ░▒█ café"},
      {1, false, "GOOD.ZIP     1000      α[003] [1;31mRED[0m ░▒█ café"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.iceListing));
    kvr::SetConfigByte(&config, kvr::config::kIceListing, c.iceListing);
    ASSERT_NO_FATAL_FAILURE(Prepare());
    ASSERT_NO_FATAL_FAILURE(Start("kvr", {"L"}));
    ASSERT_TRUE(WaitShown("[G]o ahead [T]ag [V]iew [Q]uit")) << Shown();
    int col = 0, row = 0;
    EXPECT_TRUE(FindText(*caller, "GOOD.ZIP", &col, &row)) << ScreenText(*caller);
    EXPECT_EQ(RowText(*caller, row), c.shownText) << ScreenText(*caller);
    EXPECT_EQ(Contains(caller->raw, description), c.verbatim);
    EXPECT_EQ(Contains(caller->raw, continuation), c.verbatim);
    // The bytes above 127 arrive as they are, in either mode.
    EXPECT_TRUE(Contains(caller->raw, "\xB0\xB1\xDB")) << caller->raw;
    EXPECT_TRUE(Contains(caller->raw, "\xCD\xCD\xCD")) << caller->raw;
    if (c.verbatim) {
      int redCol = 0, redRow = 0;
      ASSERT_TRUE(FindText(*caller, "RED", &redCol, &redRow));
      EXPECT_EQ(CellAt(*caller, redCol, redRow).foreground % 8, 1) << "the description's colour did not reach the caller";
      int blinkCol = 0, blinkRow = 0;
      ASSERT_TRUE(FindText(*caller, "BLINK", &blinkCol, &blinkRow));
      EXPECT_TRUE(CellAt(*caller, blinkCol, blinkRow).blink);
    }
    ASSERT_TRUE(Send(caller.get(), "Q"));
    ASSERT_NO_FATAL_FAILURE(FinishAndCheck());
  }
}

}  // namespace
}  // namespace kvr::harness

namespace kvr::harness {
namespace {

uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutLe(std::string* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A ZIP of stored members whose names are written exactly as given (the
// archivers of the caller's side would never store "../").
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string zip, central;
  for (const auto& member : members) {
    // Named references, not a structured binding: lambdas below capture them.
    const std::string& name = member.first;
    const std::string& data = member.second;
    const uint32_t offset = static_cast<uint32_t>(zip.size());
    const uint32_t crc = Crc32(data);
    auto common = [&](std::string* out) {
      PutLe(out, 20, 2);   // version needed
      PutLe(out, 0, 2);    // flags
      PutLe(out, 0, 2);    // stored
      PutLe(out, 0, 2);    // time
      PutLe(out, 0x21, 2); // date: 1980-01-01
      PutLe(out, crc, 4);
      PutLe(out, static_cast<uint32_t>(data.size()), 4);
      PutLe(out, static_cast<uint32_t>(data.size()), 4);
      PutLe(out, static_cast<uint32_t>(name.size()), 2);
      PutLe(out, 0, 2);    // extra
    };
    PutLe(&zip, 0x04034B50, 4);
    common(&zip);
    zip += name + data;
    PutLe(&central, 0x02014B50, 4);
    PutLe(&central, 20, 2);   // made by
    common(&central);
    PutLe(&central, 0, 2);    // comment
    PutLe(&central, 0, 2);    // disk
    PutLe(&central, 0, 2);    // internal attributes
    PutLe(&central, 0, 4);    // external attributes
    PutLe(&central, offset, 4);
    central += name;
  }
  const uint32_t centralOffset = static_cast<uint32_t>(zip.size());
  zip += central;
  PutLe(&zip, 0x06054B50, 4);
  PutLe(&zip, 0, 4);
  PutLe(&zip, static_cast<uint32_t>(members.size()), 2);
  PutLe(&zip, static_cast<uint32_t>(members.size()), 2);
  PutLe(&zip, static_cast<uint32_t>(central.size()), 4);
  PutLe(&zip, centralOffset, 4);
  PutLe(&zip, 0, 2);
  return zip;
}

// Member names that reach out of the directory they are unpacked in: the
// conversion and the description import unpack them inside their scratch
// directories only, and the FILE_ID.DIZ lines keep their ANSI and high bytes
// without breaking the list.
TEST_F(HostileTest, ArchiveMemberNamesStayInsideTheUnpackingDirectory) {
  kvr::SetConfigByte(&config, kvr::config::kNewArchiveType, 1);   // ZIP is converted to ARJ
  const std::string diz = "\x1b[1;33mShiny\x1b[0m \xB2\xB2\r\nline two\x07\r\n";
  std::vector<std::pair<std::string, std::string>> members = {
      {"FILE_ID.DIZ", diz},
      {"../../../../../../PWNED", "out"},
      {"..\\..\\..\\..\\..\\PWNED", "out"},
      {"/tmp/PWNED", "out"},
      {"C:\\PWNED", "out"},
      {"sub/../../../PWNED", "out"},
      {"GAME.EXE", "MZ game"},
  };
  ASSERT_TRUE(WriteFileBytes(Path("caller/EVIL.ZIP"), StoredZip(members)));
  ASSERT_NO_FATAL_FAILURE(Prepare());
  ASSERT_NO_FATAL_FAILURE(Start("kvr_up", {board().programDir + "/"}));
  ASSERT_NO_FATAL_FAILURE(Walk({{"private (y/N)", "N"}, {"Protocol:", "\r"}, {"to abort..", "\r"}}));
  ProgramSpec sz;
  sz.argv = {"/usr/bin/sz", "-b", "-q", "EVIL.ZIP"};
  sz.directory = Path("caller");
  sz.stdioFd = caller->callerFd;
  const int flags = fcntl(caller->callerFd, F_GETFL);
  fcntl(caller->callerFd, F_SETFL, flags & ~O_NONBLOCK);
  Running sender;
  std::string error;
  ASSERT_TRUE(StartProgram(sz, &sender, &error)) << error;
  EXPECT_EQ(WaitProgram(&sender, kTransferMs), Exited(0));
  fcntl(caller->callerFd, F_SETFL, flags);
  ASSERT_NO_FATAL_FAILURE(DescribeUntil("Jump on ENTER"));
  ASSERT_NO_FATAL_FAILURE(FinishAndCheck());

  // Four members land on one PWNED: the later ones would hide the first
  // from the check, so the unpack fails and the upload is kept as it came.
  EXPECT_TRUE(Contains(Shown(), "Converting file to ARJ...Conversion failed, file kept as EVIL.ZIP")) << Shown();
  const std::string list = ReadFileText(Path("up/FILES.BBS")).value_or("");
  EXPECT_TRUE(list.starts_with("EVIL.ZIP     [000]\r\n +\x1b[1;33mShiny\x1b[0m \xB2\xB2\r\n +line two\x07\r\n")) << list;
  EXPECT_TRUE(fs::exists(Path("up/EVIL.ZIP")));
  EXPECT_FALSE(fs::exists(Path("up/EVIL.ARJ")));
}

}  // namespace
}  // namespace kvr::harness

namespace kvr::harness {
namespace {

// A file of an area whose name holds a DOS redirection sign, viewed from the
// listing: the viewer gets the name as one argument and no file is made.
TEST_F(ListerHostileTest, ViewingANameWithARedirectionSignMakesNoFile) {
  const std::string copy = Path("viewed.txt");
  kvr::SetConfigText(&config, kvr::config::kViewerCommand, "/bin/cp @ " + copy);
  ASSERT_TRUE(WriteBoardFile(board(), "files/one/V>PWNED", "viewed bytes\r\n"));
  ASSERT_TRUE(WriteBoardFile(board(), "files/one/FILES.BBS", "V>PWNED      [000] A sysop's odd name\r\n"));
  ASSERT_NO_FATAL_FAILURE(Prepare());
  ASSERT_NO_FATAL_FAILURE(Start("kvr", {"L"}));
  ASSERT_NO_FATAL_FAILURE(Walk({{"[G]o ahead [T]ag [V]iew [Q]uit", "V"}, {"<ENTER> to view..", "\r"}}));
  ASSERT_TRUE(WaitShown("Loading viewer")) << Shown();
  ASSERT_TRUE(WaitShown("[G]o ahead [T]ag [V]iew [Q]uit", 2)) << Shown();
  ASSERT_TRUE(Send(caller.get(), "Q"));
  EXPECT_EQ(WaitProgram(door.get(), kEndMs), Exited(0)) << Shown();
  EXPECT_EQ(FindNamed(board().root, kMarker), std::vector<std::string>{}) << "the name redirected the viewer";
  EXPECT_EQ(ReadFileText(copy), "viewed bytes\r\n") << "the viewer did not get the file";
}

}  // namespace
}  // namespace kvr::harness
