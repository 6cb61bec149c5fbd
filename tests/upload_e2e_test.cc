// End-to-end tests of the upload door kvr_up: a board on disk, the caller on
// a socketpair watching through libvterm and sending with real lrzsz sz
// through the protocol front end dsz, the archive work done by kvr_cmd with
// Info-ZIP and arj checking its results, and clamscan with a signature
// database the test writes itself. FILES.BBS, EXITINFO.BBS, KVRTODAY.UP and
// RA.LOG are read back afterwards. Every wait is bounded.
#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "board/catalogs.h"
#include "board/exit_info.h"
#include "door/config.h"
#include "platform/bytes.h"
#include "tests/harness/board.h"
#include "tests/harness/caller.h"
#include "tests/harness/runner.h"
#include "tests/harness/text.h"

namespace kvr::harness {
namespace {

namespace fs = std::filesystem;

// Bounds a wait for a prompt or for the door's exit; kTransferMs takes over where a transfer,
// archive work or a virus scan may come before the awaited text.
constexpr int kWaitMs = 10000;
constexpr int kTransferMs = 60000;
// Serves twice: VirusCommand takes its signature from this file, and MakeZip compares its member
// argument with this path to choose copying the real file over writing dummy bytes.
constexpr std::string_view kClamExe = "/usr/share/clamav-testfiles/clam.exe";

// Returns the raw status of std::system, not an exit code: a command that exits with 1 gives 256
// on Linux. Compare it with 0 only. Paths are put in single quotes by the tests, so the board's
// root must not contain one.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// What one run of the door left.
struct Outcome {
  ProcessEnd end;
  // Upload stores it with the control sequences stripped, so a phrase that changes colour midway
  // can be searched as one string. Line ends stay in, and one test matches across them.
  std::string raw;        // everything the caller received
  std::string screen;     // the caller's last screen
  // Stays -2 when the text is not on the last screen, so a missing message cannot pass for a
  // colour.
  int virusForeground = -2;   // the colour of "Virus/Error detected!.." on the caller's screen
};

// SetUp builds the board and fills config in memory only. A test adjusts config, calls SaveConfig,
// puts files in place and then runs the door, so a change made after SaveConfig does not reach
// that run. The void helpers use ASSERT, which leaves just the helper; the test goes on unless the
// call is wrapped in ASSERT_NO_FATAL_FAILURE.
class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeBoard(&scoped.board, &error)) << error;
    for (std::string_view program : {"kvr_up", "kvr_cmd", "dsz"})
      ASSERT_TRUE(InstallProgram(board(), program, &error)) << error;
    // The directories end in a slash because file names are appended to them directly, here and in
    // the tests.
    upDir = board().root + "/up/";
    privateDir = board().root + "/private/";
    areaDir = board().root + "/area/";
    callerDir = board().root + "/caller/";
    for (const std::string& dir : {upDir, privateDir, areaDir, callerDir}) fs::create_directories(dir);
    config = DefaultConfig();
    SetConfigText(&config, config::kProtocolDir, board().programDir + "/");
    SetConfigText(&config, config::kUploadDir, upDir);
    SetConfigText(&config, config::kPrivateUploadDir, privateDir);
    // Archive extras are left to the tests that want them: each sets its own banner, scan command
    // or archive type before SaveConfig.
    SetConfigText(&config, config::kBannerFile, "");
    SetConfigText(&config, config::kCommercialFile, "");
    SetConfigText(&config, config::kVirusCheckCommand, "");
    SetConfigByte(&config, config::kNewArchiveType, 0);
    ASSERT_TRUE(WriteDorInfo(board(), "COM1"));
    ASSERT_TRUE(WriteExitInfo(board(), MakeExitInfo({.handle = "Zorro"})));
    // upDir is an area itself, so a file that has just arrived there also lies in a listed area.
    // The tests that expect kilobytes to be credited rely on the door not taking that file for its
    // own duplicate.
    Areas({areaDir, upDir});
  }

  const Board& board() const { return scoped.board; }
  // Takes the full list of areas, not an addition: a test that needs one more passes the usual two
  // again. Records follow the order of `dirs`.
  void Areas(const std::vector<std::string>& dirs) {
    std::string catalog;
    for (const std::string& dir : dirs) catalog += FileAreaRecordBytes({.name = "Area " + dir, .directory = dir});
    ASSERT_TRUE(WriteRaFile(board(), "FILES.RA", catalog));
  }
  void SaveConfig() { ASSERT_TRUE(WriteConfig(board(), config)); }

  // "kvr_up ! MASK" run by the sysop in `here`, the local screen on a pty.
  void StartLocalRun(const std::string& here, const std::string& mask, Caller* console, Running* door) {
    std::string error;
    ASSERT_TRUE(OpenCaller(console, LineKind::kPty, &error)) << error;
    // No serial line is attached here, unlike in Upload: the pty reaches the door through
    // KVR_CONSOLE alone. The mask applies to the files in `here`, which is why that is also the
    // working directory.
    ProgramSpec spec = DoorSpec(board(), "kvr_up", {"!", mask});
    spec.directory = here;
    SetEnvironment(&spec, "KVR_CONSOLE", console->doorLine);
    SetEnvironment(&spec, "TERM", "xterm");
    SetEnvironment(&spec, "DSZLOG", board().raDir + "/DSZ.LOG");
    spec.lines.push_back(console);
    ASSERT_TRUE(StartProgram(spec, door, &error)) << error;
  }

  // A file of `size` bytes in the caller's directory.
  void CallerFile(const std::string& name, size_t size) {
    // The content is filler; the size matters, since the kilobyte credit is computed from it.
    ASSERT_TRUE(WriteFileBytes(callerDir + name, std::string(size, 'u')));
  }
  // A ZIP in `dir` holding a FILE_ID.DIZ (when `diz` is not empty) and `member`.
  void MakeZip(const std::string& dir, const std::string& name, const std::string& diz,
               const std::string& member = "GAME.EXE") {
    const std::string work = board().root + "/zipwork";
    // The ZIP takes everything in the work directory, so leftovers of an earlier call would end up
    // in the next archive. The local run test makes two in a row.
    fs::remove_all(work);
    fs::create_directories(work);
    if (!diz.empty()) {
      ASSERT_TRUE(WriteFileBytes(work + "/FILE_ID.DIZ", diz));
    }
    // The sample is given as a full path, which cannot be a member name, so it is copied in as
    // CLAM.EXE with its bytes unchanged; the MD5 signature matches nothing else.
    if (member == std::string(kClamExe)) {
      fs::copy_file(member, work + "/CLAM.EXE");
    } else {
      ASSERT_TRUE(WriteFileBytes(work + "/" + member, "MZ game bytes\r\n"));
    }
    // Changing into the work directory first keeps paths out of the member names. `dir` must
    // therefore be absolute, and end in a slash.
    ASSERT_EQ(Shell("cd '" + work + "' && zip -q -X '" + dir + name + "' *"), 0);
  }

  // One door run: the private answer, Enter for the protocol and the
  // transfer, then real sz sending `files`, a typed line for each describe
  // prompt, and Enter at the end.
  Outcome Upload(const std::vector<std::string>& files, std::string_view privateKey = "N",
                 const std::vector<std::string>& typed = {}, std::string_view transferKey = "\r") {
    // Failures below are EXPECT, not ASSERT, because gtest's fatal checks cannot be used in a
    // function that returns a value. After a missed prompt the run goes on through the remaining
    // bounded waits, so the first failure reported is the one to read.
    Outcome outcome;
    Caller caller;
    std::string error;
    EXPECT_TRUE(OpenCaller(&caller, LineKind::kSocket, &error)) << error;
    ProgramSpec spec = DoorSpec(board(), "kvr_up", {board().programDir + "/"});
    AttachLine(&spec, 0, &caller);
    SetEnvironment(&spec, "DSZLOG", board().raDir + "/DSZ.LOG");
    for (const auto& [name, value] : extraEnvironment) SetEnvironment(&spec, name, value);
    Running door;
    EXPECT_TRUE(StartProgram(spec, &door, &error)) << error;
    // Each key is sent after its own prompt has been seen, so it cannot be taken as the answer to
    // an earlier question.
    EXPECT_TRUE(WaitForText(&caller, "private (y/N)", kWaitMs)) << ScreenText(caller);
    Send(&caller, privateKey);
    EXPECT_TRUE(WaitForText(&caller, "Protocol:", kWaitMs)) << ScreenText(caller);
    Send(&caller, "\r");
    EXPECT_TRUE(WaitForText(&caller, "to abort..", kWaitMs)) << ScreenText(caller);
    Send(&caller, transferKey);
    // Without files no sender is started: the abort test never begins a transfer, and the shell
    // character test has a protocol script that creates the files itself.
    if (transferKey == "\r" && !files.empty()) {
      ProgramSpec sz;
      sz.argv = {"/usr/bin/sz", "-b", "-q"};
      sz.argv.insert(sz.argv.end(), files.begin(), files.end());
      sz.directory = callerDir;
      // sz speaks ZMODEM both ways over the caller's own end of the socketpair, as a terminal
      // program would. The file names are relative, hence callerDir as its directory.
      sz.stdioFd = caller.callerFd;
      // lrzsz gives up at once on a non-blocking line; the caller's pump wants one.
      const int flags = fcntl(caller.callerFd, F_GETFL);
      // The flag belongs to the open file description, which sz shares through its inherited
      // descriptor, so clearing it here takes effect there. For the same reason it must be put
      // back once sz has ended.
      fcntl(caller.callerFd, F_SETFL, flags & ~O_NONBLOCK);
      Running sender;
      EXPECT_TRUE(StartProgram(sz, &sender, &error)) << error;
      EXPECT_EQ(WaitProgram(&sender, kTransferMs), Exited(0));
      fcntl(caller.callerFd, F_SETFL, flags);
    }
    // Prompt texts change colour inside, so they are looked for without the sequences.
    for (size_t answered = 0; answered < typed.size(); ++answered) {
      // The raw text keeps earlier prompts, so they are counted rather than just found. Before the
      // second answer `answered` is 1 and two prompts must have appeared; a plain search would be
      // satisfied by the first and type too early.
      EXPECT_TRUE(WaitFor(
          &caller, [&](const Caller& c) { return CountOverlapping(StripControls(c.raw), "Describe ") > answered; },
          kTransferMs))
          << ScreenText(caller);
      Send(&caller, typed[answered] + "\r");
    }
    EXPECT_TRUE(WaitForText(&caller, "Jump on ENTER", kTransferMs)) << ScreenText(caller);
    Send(&caller, "\r");
    // The raw text is taken after the door has ended, because the parting line, \"Returning to
    // bbs...\", comes after the last Enter.
    outcome.end = WaitProgram(&door, kWaitMs);
    outcome.raw = StripControls(caller.raw);
    int col = 0, row = 0;
    if (FindText(caller, "Virus/Error detected!..", &col, &row)) {
      const CellStyle style = CellAt(caller, col, row);
      // A terminal may hold light red as colour 9 or as colour 1 with bold; both are reported as
      // 9. Other colours pass through as they are.
      outcome.virusForeground = style.foreground == 1 && style.bold ? 9 : style.foreground;
    }
    outcome.screen = ScreenText(caller);
    return outcome;
  }

  std::vector<std::string> FileList(const std::string& dir) {
    // A missing FILES.BBS reads as an empty list, which is how the tests check that nothing was
    // listed.
    return CrLfLines(ReadFileText(dir + "FILES.BBS").value_or(""));
  }
  std::string RaLog() { return ReadFileText(board().raDir + "/RA.LOG").value_or(""); }
  int32_t Caller32(size_t offset) {
    std::optional<std::vector<uint8_t>> bytes = ReadExitInfo(board());
    // A missing or short file gives -1, which none of the expected counts equals, so it fails the
    // comparison instead of looking like zero uploads.
    return bytes && bytes->size() >= kExitInfoSize ? GetI32(*bytes, offset) : -1;
  }
  // KVRTODAY.UP's count for a name (0 when absent).
  int TodayUploads(std::string_view name) {
    std::string log = ReadFileText(board().programDir + "/KVRTODAY.UP").value_or("");
    // Records are 14 bytes: a length byte, 12 bytes of name and a count byte at offset 13. For
    // GAME.ZIP the length is 8, so bytes 1 to 8 are compared and the padding is ignored. An
    // incomplete record at the end is not read.
    for (size_t at = 0; at + 14 <= log.size(); at += 14)
      if (std::string_view(log).substr(at + 1, static_cast<uint8_t>(log[at])) == name)
        return static_cast<uint8_t>(log[at + 13]);
    return 0;
  }
  // A signature database for clam.exe alone, in a directory short enough
  // for the 70-character command line.
  std::string VirusCommand() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kvrdbXXXXXX";
    dbDir = mkdtemp(pattern);
    // clamscan tells the kind of database by its extension, and .hdb is the one for file hash
    // signatures, which is what sigtool prints here.
    EXPECT_EQ(Shell("sigtool --md5 " + std::string(kClamExe) + " > " + dbDir + "/v.hdb"), 0);
    // With the 16 characters of dbDir the command comes to 28 + 16 + 8 = 52 characters, which
    // leaves 18 below the limit. A longer directory or more options use up that room.
    return "clamscan --no-summary -r -d " + dbDir + "/v.hdb @";
  }
  void TearDown() override {
    // The database lies in /tmp, outside the board's root, so it needs its own removal. Tests that
    // never called VirusCommand leave dbDir empty.
    if (!dbDir.empty()) fs::remove_all(dbDir);
  }

  ScopedBoard scoped;
  ConfigRecord config;
  std::string upDir, privateDir, areaDir, callerDir, dbDir;
  std::vector<std::pair<std::string, std::string>> extraEnvironment;
};

TEST_F(UploadTest, ZipWithFileIdIsListedCreditedAndCounted) {
  SaveConfig();
  MakeZip(callerDir, "GAME.ZIP", "A fine game\r\nfor everyone\r\n");
  const int32_t uploadsBefore = Caller32(exit_info::kUploads);
  Outcome run = Upload({"GAME.ZIP"});
  EXPECT_EQ(run.end, Exited(0));
  std::vector<std::string> list = FileList(upDir);
  // Head line, the two FILE_ID.DIZ lines and the credit line.
  ASSERT_EQ(list.size(), 4u) << ReadFileText(upDir + "FILES.BBS").value_or("");
  // The name is padded to 12 characters, the longest 8.3 name, and followed by one blank before
  // the counter.
  EXPECT_EQ(list[0], "GAME.ZIP     [000]");
  EXPECT_EQ(list[1], " +A fine game");
  EXPECT_EQ(list[2], " +for everyone");
  // The date changes from run to run, so only the text before it is compared.
  EXPECT_TRUE(list[3].starts_with(" +(Uploaded by Zorro on ")) << list[3];
  EXPECT_EQ(Caller32(exit_info::kUploads), uploadsBefore + 1);
  EXPECT_EQ(TodayUploads("GAME.ZIP"), 1);
  EXPECT_TRUE(Contains(RaLog(), " ZRP1 Uploaded GAME.ZIP     ")) << RaLog();
  EXPECT_TRUE(Contains(run.raw, "Returning to bbs...")) << run.raw;
}

TEST_F(UploadTest, UploadKilobytesAreTheTotalDividedOnce) {
  struct Case {
    std::vector<size_t> sizes;
    int32_t kilobytes;
  };
  // The cases tell the possible roundings apart. 2047 / 1024 is 1, where rounding up or to nearest
  // would give 2, and 1023 gives 0. Two files of 600 make 1200 / 1024 = 1, where dividing each
  // file first would give 0 + 0.
  const Case kCases[] = {{{2047}, 1}, {{1023}, 0}, {{600, 600}, 1}};
  for (const Case& c : kCases) {
    // The caller's record and the list start afresh for each case, so the counts below are
    // absolute. Earlier uploads stay in upDir, which does no harm because the names differ.
    ASSERT_TRUE(WriteExitInfo(board(), MakeExitInfo({.handle = "Zorro"})));
    fs::remove(upDir + "FILES.BBS");
    SaveConfig();
    std::vector<std::string> names, typed;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      // The letter keeps files of equal size apart: K600A.TXT and K600B.TXT.
      names.push_back("K" + std::to_string(c.sizes[i]) + std::string(1, static_cast<char>('A' + i)) + ".TXT");
      CallerFile(names.back(), c.sizes[i]);
      typed.push_back("typed " + std::to_string(i));
    }
    Outcome run = Upload(names, "N", typed);
    EXPECT_EQ(run.end, Exited(0));
    EXPECT_EQ(Caller32(exit_info::kUploadsK), c.kilobytes) << c.sizes.size();
    EXPECT_EQ(Caller32(exit_info::kUploads), static_cast<int32_t>(c.sizes.size()));
    std::vector<std::string> list = FileList(upDir);
    // Three lines a file: the head line, the typed description and the credit line.
    ASSERT_EQ(list.size(), 3 * c.sizes.size());
    EXPECT_EQ(list[1], " +typed 0");
  }
}

TEST_F(UploadTest, TextFileRunsNoArchiveWork) {
  // Conversion, scan, banner and commercial are all configured, so their absence from the output
  // comes from the file's type and not from the settings.
  SetConfigByte(&config, config::kNewArchiveType, 2);
  SetConfigText(&config, config::kVirusCheckCommand, "VIRUS @");
  SetConfigText(&config, config::kBannerFile, board().root + "/BANNER.TXT");
  SetConfigText(&config, config::kCommercialFile, board().root + "/AD.TXT");
  SaveConfig();
  CallerFile("README.TXT", 100);
  Outcome run = Upload({"README.TXT"}, "N", {"Just text"});
  EXPECT_EQ(run.end, Exited(0));
  for (std::string_view absent : {"Converting", "Viruscheck", "Stamping", "Adding commercial"})
    EXPECT_FALSE(Contains(run.raw, absent)) << absent;
  // The size line has to be followed directly by the FILE_ID.DIZ check, with nothing between them
  // but the line ends.
  EXPECT_TRUE(Contains(run.raw, "100 bytes, README.TXT   \r\n\r\nChecking for FILE_ID.DIZ")) << run.raw;
  EXPECT_EQ(FileList(upDir)[1], " +Just text");
}

TEST_F(UploadTest, ArjIsConvertedToZipAndCheckedOnce) {
  SetConfigByte(&config, config::kNewArchiveType, 2);
  SetConfigText(&config, config::kVirusCheckCommand, VirusCommand());
  SaveConfig();
  ASSERT_TRUE(WriteFileBytes(callerDir + "FILE_ID.DIZ", "Arj game\r\n"));
  ASSERT_TRUE(WriteFileBytes(callerDir + "PLAY.EXE", "MZ clean"));
  ASSERT_EQ(Shell("cd '" + callerDir + "' && arj a -y GAME.ARJ FILE_ID.DIZ PLAY.EXE >/dev/null"), 0);
  Outcome run = Upload({"GAME.ARJ"});
  EXPECT_EQ(run.end, Exited(0));
  EXPECT_TRUE(Contains(run.raw, "Converting file to ZIP...")) << run.raw;
  // The count is exact so that a scan before the conversion and another after it would fail.
  EXPECT_EQ(CountOverlapping(run.raw, "Viruscheck..."), 1u);
  EXPECT_FALSE(Contains(run.raw, "Virus/Error detected!"));
  EXPECT_TRUE(Contains(run.raw, "Done!"));
  EXPECT_FALSE(fs::exists(upDir + "GAME.ARJ"));
  ASSERT_TRUE(fs::exists(upDir + "GAME.ZIP"));
  EXPECT_EQ(Shell("unzip -tq '" + upDir + "GAME.ZIP' >/dev/null"), 0);
  std::vector<std::string> list = FileList(upDir);
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0], "GAME.ZIP     [000]");
  EXPECT_EQ(list[1], " +Arj game");
  // The day's log has to carry the name after conversion, not the GAME.ARJ that was sent.
  EXPECT_EQ(TodayUploads("GAME.ZIP"), 1);
}

TEST_F(UploadTest, VirusInsideZipIsReportedAndStillListed) {
  SetConfigText(&config, config::kVirusCheckCommand, VirusCommand());
  SaveConfig();
  MakeZip(callerDir, "CLAM.ZIP", "Infected\r\n", std::string(kClamExe));
  Outcome run = Upload({"CLAM.ZIP"});
  EXPECT_EQ(run.end, Exited(0));
  EXPECT_EQ(run.virusForeground, 9);   // light red: bright red, or bold red
  EXPECT_TRUE(Contains(run.raw, "Virus/Error detected!..")) << run.raw;
  EXPECT_TRUE(Contains(RaLog(), "Virus or error inside archive!")) << RaLog();
  EXPECT_EQ(FileList(upDir).at(0), "CLAM.ZIP     [000]");
  EXPECT_TRUE(fs::exists(upDir + "CLAM.ZIP"));
}

TEST_F(UploadTest, DuplicateIsListedAndCountedWithoutKilobytes) {
  SaveConfig();
  CallerFile("SAME.TXT", 4096);
  // The older file differs in case, size and content, so the match can rest on the name alone,
  // compared without regard to case.
  ASSERT_TRUE(WriteFileBytes(areaDir + "same.txt", "older"));
  Outcome run = Upload({"SAME.TXT"}, "N", {"again"});
  EXPECT_EQ(run.end, Exited(0));
  EXPECT_TRUE(Contains(run.raw, "Zorry, file was found to be duplicate, It's not counted...")) << run.raw;
  EXPECT_TRUE(Contains(RaLog(), "Duplicate file uploaded, not counted"));
  EXPECT_FALSE(Contains(RaLog(), "Uploaded SAME"));
  // Despite the message the upload still adds one to the number of files; what is withheld is the
  // size, which for 4096 bytes would have been 4.
  EXPECT_EQ(Caller32(exit_info::kUploads), 1);
  EXPECT_EQ(Caller32(exit_info::kUploadsK), 0);
  EXPECT_EQ(FileList(upDir).at(0), "SAME.TXT     [000]");
}

TEST_F(UploadTest, PrivateUploadGoesToThePrivateListAndSkipsItsOwnArea) {
  // The private directory is made an area too, so the received file can be found there by the
  // duplicate search. The missing \"Zorry\" and the credit of 3000 / 1024 = 2 show that it was not
  // held against itself.
  Areas({areaDir, upDir, privateDir});
  SaveConfig();
  CallerFile("SECRET.TXT", 3000);
  Outcome run = Upload({"SECRET.TXT"}, "Y", {"for the sysop"});
  EXPECT_EQ(run.end, Exited(0));
  EXPECT_TRUE(Contains(run.raw, "Yeah"));
  EXPECT_TRUE(fs::exists(privateDir + "SECRET.TXT"));
  EXPECT_EQ(FileList(privateDir).at(0), "SECRET.TXT   [000]");
  EXPECT_TRUE(FileList(upDir).empty());
  EXPECT_FALSE(Contains(run.raw, "Zorry"));
  EXPECT_EQ(Caller32(exit_info::kUploadsK), 2);
}

TEST_F(UploadTest, UnsafeReceivedNamesAreRenamedFirst) {
  SaveConfig();
  CallerFile("verylongname.tar.gz", 10);
  Outcome run = Upload({"verylongname.tar.gz"}, "N", {"tarball"});
  EXPECT_EQ(run.end, Exited(0));
  // The stem is cut to eight characters and the last extension is kept: verylongname.tar.gz gives
  // VERYLONG and GZ, and the middle part .tar is dropped.
  EXPECT_TRUE(Contains(run.raw, "renamed to VERYLONG.GZ")) << run.raw;
  EXPECT_TRUE(Contains(RaLog(), "Upload VERYLONGNAME.TAR.GZ renamed to VERYLONG.GZ")) << RaLog();
  EXPECT_TRUE(fs::exists(upDir + "VERYLONG.GZ"));
  EXPECT_FALSE(fs::exists(upDir + "verylongname.tar.gz"));
  EXPECT_EQ(FileList(upDir).at(0), "VERYLONG.GZ  [000]");
}

// The front end refuses names with blanks and shell characters; a protocol
// that lets them through stands in for it here: it puts two files in the
// upload directory and logs them. The one without a blank is renamed before
// any command names it; the log line of the one with blanks names no file
// (its path ends at the first blank), so it is left as it is, unlisted.
TEST_F(UploadTest, ShellCharactersAreRenamedFirstAndANameWithBlanksIsNotRead) {
  const std::string protocolDir = board().root + "/other/";
  fs::create_directories(protocolDir);
  MakeZip(board().root + "/", "payload.zip", "Harmless\r\n");
  const std::string shelly = "A;rm${IFS}-rf${IFS}x.zip";
  const std::string blanks = "A B;rm -rf x.zip";
  std::string script = "#!/bin/sh\n";
  // For each name the script copies the payload and appends a log line to DSZLOG. The fourth
  // argument is the upload directory with its slash, so the name is joined straight on. The names
  // stand in single quotes, which keeps the script's own shell from expanding ${IFS} or ending the
  // command at the semicolon.
  for (const std::string& name : {shelly, blanks})
    script += "cp '" + board().root + "/payload.zip' \"$4\"'" + name +
              "'\nprintf 'Z 254 0 bps 0 cps 0 errors 0 1024 %s -1\\r\\n' \"$4\"'" + name + "' >> \"$DSZLOG\"\n";
  // The script must be called dsz and be executable, since it takes the front end's place in the
  // protocol directory.
  ASSERT_TRUE(WriteFileBytes(protocolDir + "dsz", script, 0755));
  SetConfigText(&config, config::kProtocolDir, protocolDir);
  SetConfigByte(&config, config::kNewArchiveType, 2);
  SetConfigText(&config, config::kBannerFile, board().root + "/BANNER.TXT");
  ASSERT_TRUE(WriteFileBytes(board().root + "/BANNER.TXT", "Our board\r\n"));
  SaveConfig();
  // Directories called x are set up under the board's root, the upload directory and the work
  // directory; the loop after the run expects all three to be there still.
  for (const std::string& dir : {board().root + "/x", upDir + "x", board().workDir + "/x"}) fs::create_directories(dir);
  Outcome run = Upload({}, "N");
  EXPECT_EQ(run.end, Exited(0));
  // Dropping the punctuation from A;rm${IFS}-rf${IFS}x leaves ARMIFSRFIFSX, and its first eight
  // characters are ARMIFSRF.
  EXPECT_TRUE(Contains(run.raw, "renamed to ARMIFSRF.ZIP")) << run.raw;
  EXPECT_FALSE(fs::exists(upDir + shelly));
  ASSERT_TRUE(fs::exists(upDir + "ARMIFSRF.ZIP"));
  for (const std::string& dir : {board().root + "/x", upDir + "x", board().workDir + "/x"})
    EXPECT_TRUE(fs::exists(dir)) << dir;
  std::vector<std::string> list = FileList(upDir);
  ASSERT_EQ(list.size(), 3u) << ReadFileText(upDir + "FILES.BBS").value_or("");
  EXPECT_EQ(list[0], "ARMIFSRF.ZIP [000]");
  EXPECT_EQ(list[1], " +Harmless");
  EXPECT_TRUE(list[2].starts_with(" +(Uploaded by Zorro on ")) << list[2];
  // unzip -z prints the archive comment, where the banner is expected. Finding it shows that the
  // archive work ran on the file under its new name.
  EXPECT_EQ(Shell("unzip -z '" + upDir + "ARMIFSRF.ZIP' | grep -q 'Our board'"), 0);
  // Equal bytes mean that the file with blanks was neither stamped nor converted, and the count
  // below leaves it out as well.
  EXPECT_EQ(ReadFileText(upDir + blanks), ReadFileText(board().root + "/payload.zip"));
  EXPECT_EQ(Caller32(exit_info::kUploads), 1);
}

TEST_F(UploadTest, AbortAtThePromptStillEndsPolitely) {
  SaveConfig();
  const std::optional<std::vector<uint8_t>> before = ReadExitInfo(board());
  Outcome run = Upload({}, "N", {}, "A");
  EXPECT_EQ(run.end, Exited(0));
  EXPECT_TRUE(Contains(run.raw, "Jump on ENTER"));
  EXPECT_TRUE(Contains(run.raw, "Returning to bbs..."));
  EXPECT_FALSE(Contains(run.raw, "Checking the upload NOW"));
  // The whole record is compared, so an abort may not change any field of it, not just the upload
  // counters.
  EXPECT_EQ(ReadExitInfo(board()), before);
  EXPECT_TRUE(FileList(upDir).empty());
}

TEST_F(UploadTest, LocalRunAddsMatchingFilesWithoutCredit) {
  const std::string here = board().root + "/here/";
  fs::create_directories(here);
  MakeZip(here, "ONE.ZIP", "First\r\n");
  MakeZip(here, "two.zip", "Second\r\n");
  ASSERT_TRUE(WriteFileBytes(here + "NOTE.TXT", "not matched"));
  SaveConfig();
  Caller console;
  Running door;
  ASSERT_NO_FATAL_FAILURE(StartLocalRun(here, "*.ZIP", &console, &door));
  ASSERT_TRUE(WaitForText(&console, "Jump on ENTER", kTransferMs)) << ScreenText(console);
  Send(&console, "\r");
  EXPECT_EQ(WaitProgram(&door, kWaitMs), Exited(0));
  // A local run writes no credit line, so each file has two lines. The mask matches two.zip in
  // spite of its case, and the list shows the name in capitals.
  EXPECT_EQ(FileList(here), (std::vector<std::string>{"ONE.ZIP      [000]", " +First", "TWO.ZIP      [000]",
                                                      " +Second"}));
  EXPECT_EQ(ReadExitInfo(board())->size(), kExitInfoSize);
  EXPECT_EQ(Caller32(exit_info::kUploads), 0);
}

// The sysop adds files by hand in an area directory that has its own list:
// FILES.BBS and FILES.BKP are the board's, so they are left out (once said
// on the screen) and never renamed; the old lines stay byte for byte and
// only the new files' entries are appended. A name a log line cannot hold
// is left alone too.
TEST_F(UploadTest, LocalRunInAnAreaKeepsItsListAndAddsOnlyTheNewFiles) {
  const std::string here = board().root + "/here/";
  fs::create_directories(here);
  // The old list has a heading that is no entry, an entry with a continuation line, and entries
  // whose files are not on disk. Tidying or rewriting would alter at least one of them.
  const std::string list = "Area files, by the sysop\r\nOLD.ZIP      [007] An old one\r\n +more of it\r\n"
                           "GONE.ARJ     [123] Once here\r\n";
  const std::string backup = "OLD.ZIP      [006] An old one\r\n";
  ASSERT_TRUE(WriteFileBytes(here + "FILES.BBS", list));
  ASSERT_TRUE(WriteFileBytes(here + "FILES.BKP", backup));
  MakeZip(here, "NEW.ZIP", "Brand new\r\n");
  ASSERT_TRUE(WriteFileBytes(here + "NOTE.TXT", "a note"));
  ASSERT_TRUE(WriteFileBytes(here + "MY NOTE.TXT", "blank in the name"));
  SaveConfig();
  Caller console;
  Running door;
  ASSERT_NO_FATAL_FAILURE(StartLocalRun(here, "*.*", &console, &door));
  ASSERT_TRUE(WaitForText(&console, "Describe NOTE.TXT", kTransferMs)) << ScreenText(console);
  // The screen is saved at the first prompt, before later output can push the skip messages off
  // it. NEW.ZIP needs no prompt because its FILE_ID.DIZ describes it.
  const std::string results = ScreenText(console);
  EXPECT_EQ(CountOverlapping(results, "Skipped the area's own list: FILES.BBS FILES.BKP"), 1u) << results;
  EXPECT_TRUE(Contains(results, "MY NOTE.TXT: a blank or byte 255 in the path, skipped")) << results;
  EXPECT_FALSE(Contains(results, "renamed")) << results;
  Send(&console, "Typed by the sysop\r");
  ASSERT_TRUE(WaitForText(&console, "Jump on ENTER", kTransferMs)) << ScreenText(console);
  Send(&console, "\r");
  EXPECT_EQ(WaitProgram(&door, kWaitMs), Exited(0));
  EXPECT_EQ(ReadFileText(here + "FILES.BBS"),
            list + "NEW.ZIP      [000]\r\n +Brand new\r\nNOTE.TXT     [000]\r\n +Typed by the sysop\r\n");
  EXPECT_EQ(ReadFileText(here + "FILES.BKP"), backup);
  EXPECT_EQ(ReadFileText(here + "MY NOTE.TXT"), "blank in the name");
  std::set<std::string> names;
  // Comparing the full set of names catches leftover work files and renames that the checks on
  // single files would miss.
  for (const fs::directory_entry& entry : fs::directory_iterator(here)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"FILES.BBS", "FILES.BKP", "MY NOTE.TXT", "NEW.ZIP", "NOTE.TXT"}));
  EXPECT_FALSE(Contains(RaLog(), "renamed")) << RaLog();
}

}  // namespace
}  // namespace kvr::harness
