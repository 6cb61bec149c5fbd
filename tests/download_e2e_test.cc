// End-to-end tests of the download door kvr_down: a board on disk with its
// catalog, file lists, tag file and drop files; the caller on a socketpair
// watching through libvterm and, for the transfers, Debian's rz receiving
// what the door's protocol (the dsz front end over lrzsz) sends. The board's
// files are read back afterwards. Every wait is bounded.
#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "board/daily_log.h"
#include "board/exit_info.h"
#include "board/protocol_table.h"
#include "door/config.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "tests/harness/board.h"
#include "tests/harness/caller.h"
#include "tests/harness/runner.h"
#include "tests/harness/text.h"
#include "tests/harness/transfer.h"

namespace kvr::harness {
namespace {

namespace fs = std::filesystem;

// Limits in milliseconds. The transfer gets far more time than a screen wait, because it runs real
// protocol programs on both sides.
constexpr int kWaitMs = 8000;
constexpr int kEndMs = 10000;
constexpr int kTransferMs = 60000;
// Lies between an area without a security of its own in WriteAreas and the one that asks for 200,
// so the latter is closed to the caller.
constexpr uint16_t kCallerSecurity = 100;
// The four starting counts all differ and none is zero, so a result added to the wrong counter, or
// to a cleared one, shows.
constexpr int32_t kDownloadsBefore = 10;
constexpr int32_t kDownloadsKBefore = 20;
constexpr int32_t kTodayKBefore = 5;
constexpr int32_t kUploadsKBefore = 3;
constexpr std::string_view kSelectPrompt = "select (Y/n/a/q)?";
constexpr std::string_view kSendPrompt = "<ENTER> to send, <A> to abort...";
constexpr std::string_view kSkipped = " skipped, you do not have the downloadlimit for that!";

// The file in `dir` whose name matches ignoring case.
std::optional<std::string> FindIgnoringCase(const std::string& dir, std::string_view name) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string found = entry.path().filename().string();
    // The lengths are compared first because std::equal takes its length from `found` and would
    // read past the end of a shorter `name`.
    if (found.size() == name.size() &&
        std::equal(found.begin(), found.end(), name.begin(), [](char a, char b) { return toupper(a) == toupper(b); }))
      return entry.path().string();
  }
  return std::nullopt;
}

// Holds the board and the steps of a session. A test writes areas, files and tags, calls Start,
// goes through PassMenus and an Answer for each offer, ends with SendAndReceive or Abort, and
// waits for the program before it reads the board's files back.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeBoard(&scoped.board, &error)) << error;
    ASSERT_TRUE(InstallProgram(board(), "kvr_down", &error)) << error;
    // Ends in a separator because TagFile() and the tests append file names to it directly.
    tagDir = board().root + "/tags/";
    receiveDir = board().root + "/caller";
    for (const char* dir : {"tags", "caller", "upload", "files/one", "files/two", "files/high"})
      fs::create_directories(board().root + "/" + dir);
    // Built after MakeBoard, since its directories contain the board's root. The record stays in
    // the fixture so that a test can change one setting and write it again.
    config = kvr::DefaultConfig();
    kvr::SetConfigText(&config, kvr::config::kTagFileDir, tagDir);
    kvr::SetConfigText(&config, kvr::config::kProtocolDir, board().programDir + "/");
    kvr::SetConfigText(&config, kvr::config::kUploadDir, board().root + "/upload/");
    ASSERT_TRUE(WriteConfig(board(), config));
    ASSERT_TRUE(WriteDorInfo(board(), "COM1"));
    SetCaller({});
  }

  const Board& board() const { return scoped.board; }
  std::string Path(std::string_view relative) const { return board().root + "/" + std::string(relative); }
  std::string TagFile() const { return tagDir + "BBSTAGFL.1"; }

  // The caller's record with the counters the results add to.
  void SetCaller(const ExitInfoFields& fields) {
    // The record is made anew, so a second call does not keep fields from the first. It replaces
    // the file on the board and therefore belongs before Start.
    original = MakeExitInfo(fields);
    kvr::PutU16(original, kvr::exit_info::kSecurity, kCallerSecurity);
    kvr::PutI32(original, kvr::exit_info::kDownloads, kDownloadsBefore);
    kvr::PutI32(original, kvr::exit_info::kDownloadsK, kDownloadsKBefore);
    kvr::PutI32(original, kvr::exit_info::kTodayK, kTodayKBefore);
    kvr::PutI32(original, kvr::exit_info::kUploadsK, kUploadsKBefore);
    ASSERT_TRUE(WriteExitInfo(board(), original));
  }

  // Areas: 1 "files/one", 2 "files/high" (above the caller's security), 3 "files/two".
  void WriteAreas() {
    // The position in the file gives the area its number. This directory has no separator at its
    // end and the third one has, so both spellings are exercised.
    std::string areas = FileAreaRecordBytes({.name = "Area one", .directory = Path("files/one")});
    areas += FileAreaRecordBytes({.name = "High area", .directory = Path("files/high"), .security = 200});
    areas += FileAreaRecordBytes({.name = "Area two", .directory = Path("files/two/")});
    ASSERT_TRUE(WriteRaFile(board(), "FILES.RA", areas));
  }

  // Different seeds are for files whose contents a test compares after the transfer.
  void WriteFile(std::string_view relative, size_t size, uint32_t seed = 1) {
    ASSERT_TRUE(WriteBoardFile(board(), relative, FileBytes(size, seed)));
  }

  void WriteTags(const std::vector<std::string>& names) {
    // The tag file is a block of 101 zero bytes followed by the names; tests that expect it
    // changed or untouched build the same form for the comparison.
    ASSERT_TRUE(WriteFileBytes(TagFile(), TagFileBytes(std::string(101, '\0'), names)));
  }

  // A KVRPROT.CFG whose entry 1 is `entry`.
  void WriteProtocols(const kvr::ProtocolEntry& entry) {
    kvr::ProtocolTable table;
    table[0] = entry;
    ASSERT_TRUE(WriteProtocolTable(board(), table));
  }

  // A protocol program that only leaves a mark that it ran.
  kvr::ProtocolEntry MarkingProtocol() {
    // $0 is the path of the script itself, so the mark is "mark.ran" in the program directory,
    // where the tests look for it. The mode makes the script executable.
    EXPECT_TRUE(WriteFileBytes(board().programDir + "/mark", "#!/bin/sh\ntouch \"$0.ran\"\n", 0755));
    return {"M", "Marker", "MARK.COM sz", "MARK.COM rz"};
  }

  enum class Log { kDszlog, kUnset };

  // Starts a door run with the caller on COM1 and $DSZLOG naming DSZLOG.TXT
  // in the board's root, or unset.
  void Start(Running* door, Caller* caller, Log log = Log::kDszlog) {
    std::string error;
    ASSERT_TRUE(OpenCaller(caller, LineKind::kSocket, &error)) << error;
    ProgramSpec spec = DoorSpec(board(), "kvr_down");
    if (log == Log::kDszlog) SetEnvironment(&spec, "DSZLOG", Path("DSZLOG.TXT"));
    else UnsetEnvironment(&spec, "DSZLOG");
    AttachLine(&spec, 0, caller);
    ASSERT_TRUE(StartProgram(spec, door, &error)) << error;
  }

  // Waits until the caller has seen `text` `count` times in all.
  static bool WaitForShown(Caller* caller, std::string_view text, size_t count = 1, int timeoutMs = kWaitMs) {
    // Counts over everything received since the start, not since the last call. Asking for the
    // second prompt therefore means count 2, even when the first was answered long ago.
    return WaitFor(caller, [&](const Caller& c) { return Count(StripCsi(c.raw), text) >= count; }, timeoutMs);
  }

  // The protocol menu (Enter), no names by hand.
  static void PassMenus(Caller* caller, std::string_view protocolKey = "\r") {
    // Each key waits for its prompt, so no key is sent ahead to a question that has not been
    // asked.
    ASSERT_TRUE(WaitForShown(caller, "Protocol: ")) << StripCsi(caller->raw);
    ASSERT_TRUE(Send(caller, protocolKey));
    ASSERT_TRUE(WaitForShown(caller, "manually (y/N)? ")) << StripCsi(caller->raw);
    ASSERT_TRUE(Send(caller, "n"));
  }

  // Answers the `nth` offer with `key`.
  static void Answer(Caller* caller, size_t nth, std::string_view key) {
    // `nth` starts at 1 and counts all offers of the session so far.
    ASSERT_TRUE(WaitForShown(caller, kSelectPrompt, nth)) << StripCsi(caller->raw);
    ASSERT_TRUE(Send(caller, key));
  }

  // Plays the caller's terminal program while the door's protocol runs: rz
  // for every ZMODEM session the protocol opens (one per file), until the
  // door's screen output comes back.
  void ReceiveWithRz(Caller* caller) {
    // One deadline covers all sessions together; the steady clock keeps it unaffected when the
    // system time is set.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransferMs);
    int sessions = 0;
    // The original flags are kept so that they can be put back after each run of rz.
    int flags = fcntl(caller->callerFd, F_GETFL);
    for (;;) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no end of the transfer after " << sessions << " files";
      char peek[4096];
      // Only peeks: the bytes stay in the socket, where rz must find the opening of its session
      // and the caller's screen the door's next output. With nothing waiting the call returns at
      // once with -1, which counts as an empty text.
      ssize_t n = recv(caller->callerFd, peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
      std::string_view waiting(peek, n > 0 ? static_cast<size_t>(n) : 0);
      // Zero bytes mean that the other end is closed, which is different from no data yet.
      if (n == 0) FAIL() << "the door hung up during the transfer";
      // 0x18 and "B00" begin the ZMODEM header with which a sender opens a session. The literal is
      // in two parts because "B00" would otherwise be read as more digits of the hex escape.
      if (Contains(waiting, "\x18" "B00")) {
        // rz needs a blocking line, as the door's protocol does.
        fcntl(caller->callerFd, F_SETFL, flags & ~O_NONBLOCK);
        kvr::ChildSpec rz;
        rz.path = "/usr/bin/rz";
        rz.argv = {"rz", "-b", "-y", "-vv"};
        rz.directory = receiveDir;
        // Input and output are the same socket, as ZMODEM needs an answer path. The messages of rz
        // go to a file, so they cannot mix with the protocol.
        rz.input = {kvr::ChildStreamKind::kDescriptor, caller->callerFd, {}};
        rz.output = {kvr::ChildStreamKind::kDescriptor, caller->callerFd, {}};
        rz.error = {kvr::ChildStreamKind::kAppendFile, -1, Path("rz.log")};
        rz.timeLimitMs = kTransferMs;
        // Returns only when rz has ended, so the door's output is not looked at while rz owns the
        // line.
        kvr::ChildResult result = kvr::RunChild(rz);
        // Restored before the result is checked, so the line is as it was even when the assertion
        // fails.
        fcntl(caller->callerFd, F_SETFL, flags);
        ASSERT_EQ(result.end, kvr::ChildEnd::kExited) << "rz: " << result.error;
        ++sessions;
        // The next file opens a session of its own, so the loop looks at the line again.
        continue;
      }
      // An escape sequence means that the door is writing to the screen again. It is still unread,
      // so the caller's terminal gets it in full.
      if (Contains(waiting, "\x1b[")) return;
      // Sleeps until something arrives, at most 100 ms, and then checks the deadline again.
      kvr::WaitForInput({caller->callerFd}, 100);
    }
  }

  // The protocol front end beside the door, where ProtocolDir points.
  void InstallFrontEnd() {
    std::string error;
    ASSERT_TRUE(InstallProgram(board(), "dsz", &error)) << error;
  }

  // The confirmation, the transfer to rz, the results.
  void SendAndReceive(Caller* caller) {
    // The order follows the door: the Enter starts the protocol, rz takes over the line until the
    // screen output returns, and a second Enter leaves the results.
    ASSERT_TRUE(WaitForShown(caller, kSendPrompt)) << StripCsi(caller->raw);
    ASSERT_TRUE(Send(caller, "\r"));
    ASSERT_TRUE(WaitForText(caller, "Activating protocol...", kWaitMs)) << ScreenText(*caller);
    ASSERT_NO_FATAL_FAILURE(ReceiveWithRz(caller));
    ASSERT_TRUE(WaitForText(caller, "ENTER", kWaitMs)) << ScreenText(*caller);
    ASSERT_TRUE(Send(caller, "\r"));
  }

  // The caller aborts at the confirmation.
  static void Abort(Caller* caller) {
    ASSERT_TRUE(WaitForShown(caller, kSendPrompt)) << StripCsi(caller->raw);
    ASSERT_TRUE(Send(caller, "a"));
    // This text shows that the door took the abort; the caller of this function still has to wait
    // for the program to end.
    ASSERT_TRUE(WaitForShown(caller, "Not downloading, so returning to bbs...")) << StripCsi(caller->raw);
  }

  int32_t CallerCounter(size_t offset) {
    std::optional<std::vector<uint8_t>> record = ReadExitInfo(board());
    EXPECT_TRUE(record && record->size() == kvr::kExitInfoSize);
    // Without a record the failure is already noted above, and 0 avoids reading from nothing.
    return record ? kvr::GetI32(*record, offset) : 0;
  }

  std::string DownloadList() { return ReadFileText(board().raDir + "/FILESDWN.LST").value_or("<none>"); }

  ScopedBoard scoped;
  kvr::ConfigRecord config;
  kvr::ExitInfoImage original{};
  std::string tagDir;
  std::string receiveDir;
};

TEST_F(DownloadTest, TaggedFilesReachTheCallerAndEveryCountIsKept) {
  ASSERT_NO_FATAL_FAILURE(WriteAreas());
  ASSERT_NO_FATAL_FAILURE(WriteFile("files/one/A.ZIP", 1500, 7));
  ASSERT_NO_FATAL_FAILURE(WriteFile("files/one/C.ZIP", 100));
  // The same name in the area the caller may not enter. Were it offered, the second answer would
  // go to it and the total would not be 2100.
  ASSERT_NO_FATAL_FAILURE(WriteFile("files/high/A.ZIP", 10));
  ASSERT_NO_FATAL_FAILURE(WriteFile("files/two/b.zip", 600, 9));   // the directory reports B.ZIP
  // Holds a heading, an entry with a second line and an entry that is not tagged, so the rewrite
  // of A's counter has something to damage on every side.
  const std::string listOne = "Area one's files\r\n" + ListEntry("A.ZIP", "[007] The A file") +
                              " +second line of A\r\n" + ListEntry("C.ZIP", "[003] Not tagged");
  // Raising 999 needs a fourth digit, so the text behind the counter has to move.
  const std::string listTwo = ListEntry("B.ZIP", "[999] The B file");
  ASSERT_TRUE(WriteBoardFile(board(), "files/one/FILES.BBS", listOne));
  ASSERT_TRUE(WriteBoardFile(board(), "files/two/FILES.BBS", listTwo));
  ASSERT_NO_FATAL_FAILURE(WriteTags({"A.ZIP", "B.ZIP"}));
  ASSERT_NO_FATAL_FAILURE(InstallFrontEnd());

  Caller caller;
  Running door;
  ASSERT_NO_FATAL_FAILURE(Start(&door, &caller));
  ASSERT_NO_FATAL_FAILURE(PassMenus(&caller));
  ASSERT_NO_FATAL_FAILURE(Answer(&caller, 1, "y"));
  // Enter alone takes the capital letter of the prompt, Y, so both files are selected.
  ASSERT_NO_FATAL_FAILURE(Answer(&caller, 2, "\r"));
  // 1500 + 600 = 2100 bytes, and 2100 / 1024 cut down is 2.
  ASSERT_TRUE(WaitForShown(&caller, "Total 2100 bytes (2kb) selected...")) << StripCsi(caller.raw);
  ASSERT_NO_FATAL_FAILURE(SendAndReceive(&caller));
  EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));

  // The files, byte for byte, and the listing with the descriptions.
  for (auto [source, name] : {std::pair{"files/one/A.ZIP", "A.ZIP"}, {"files/two/b.zip", "B.ZIP"}}) {
    std::optional<std::string> received = FindIgnoringCase(receiveDir, name);
    ASSERT_TRUE(received) << name << " did not arrive; rz said: " << ReadFileText(Path("rz.log")).value_or("");
    EXPECT_EQ(ReadFileBytes(*received), ReadFileBytes(Path(source))) << name;
  }
  // The listing travels with the tagged files. It carries the old count 007, because it is written
  // before the transfer, and the second line is indented by 13 blanks where the file list has "
  // +".
  std::optional<std::string> listing = FindIgnoringCase(receiveDir, "TAGDUDE.HUH");
  ASSERT_TRUE(listing);
  EXPECT_EQ(ReadFileText(*listing), ListEntry("A.ZIP", "[007] The A file") + std::string(13, ' ') +
                                        "second line of A\r\n" + ListEntry("B.ZIP", "[999] The B file"));

  // Counters raised in each file's own list, the lists as before in FILES.BKP.
  EXPECT_EQ(ReadFileText(Path("files/one/FILES.BBS")),
            "Area one's files\r\n" + ListEntry("A.ZIP", "[008] The A file") + " +second line of A\r\n" +
                ListEntry("C.ZIP", "[003] Not tagged"));
  // The bracket grew to four digits and the description followed it unharmed.
  EXPECT_EQ(ReadFileText(Path("files/two/FILES.BBS")), ListEntry("B.ZIP", "[1000] The B file"));
  EXPECT_EQ(ReadFileText(Path("files/one/FILES.BKP")), listOne);
  EXPECT_EQ(ReadFileText(Path("files/two/FILES.BKP")), listTwo);

  // Today's downloads, the activity log, the caller's counters; the tag file
  // is gone and the listing counted nowhere.
  std::optional<std::vector<uint8_t>> today = ReadFileBytes(board().programDir + "/KVRTODAY.DWN");
  ASSERT_TRUE(today);
  EXPECT_EQ(kvr::DecodeDailyLog(*today), (std::vector<kvr::DailyEntry>{{"A.ZIP", 1}, {"B.ZIP", 1}}));
  std::string log = ReadFileText(board().raDir + "/RA.LOG").value_or("");
  // Exactly two entries although three files arrived: the listing is not logged as a download.
  EXPECT_EQ(Count(log, " KVR Downloaded "), 2u) << log;
  EXPECT_TRUE(Contains(log, " KVR Downloaded A.ZIP         1500     bytes\r\n")) << log;
  EXPECT_TRUE(Contains(log, " KVR Downloaded B.ZIP         600      bytes\r\n")) << log;
  EXPECT_TRUE(Contains(StripCsi(caller.raw), "Downloaded 2100 bytes in 2 files")) << StripCsi(caller.raw);
  EXPECT_EQ(CallerCounter(kvr::exit_info::kDownloads), kDownloadsBefore + 2);
  // The kilobytes come from the sum: 2100 bytes are 2. Cut down file by file it would be 1 for the
  // 1500 bytes and 0 for the 600.
  EXPECT_EQ(CallerCounter(kvr::exit_info::kDownloadsK), kDownloadsKBefore + 2);
  EXPECT_EQ(CallerCounter(kvr::exit_info::kTodayK), kTodayKBefore + 2);
  EXPECT_EQ(CallerCounter(kvr::exit_info::kUploadsK), kUploadsKBefore);
  EXPECT_FALSE(fs::exists(TagFile()));
  // The door removes the protocol's log once it has used it.
  EXPECT_FALSE(fs::exists(Path("DSZLOG.TXT")));
}

// Also: without $DSZLOG the door keeps the log in its work directory, and
// the tag and protocol directories need no trailing separator.
TEST_F(DownloadTest, AProtocolOfTheTableWithoutDszlogGivesAnEntryWithoutCounterItsFirst) {
  // Replaces the two directories from SetUp, which end in a separator, by the same ones without
  // it.
  kvr::SetConfigText(&config, kvr::config::kTagFileDir, board().root + "/tags");
  kvr::SetConfigText(&config, kvr::config::kProtocolDir, board().programDir);
  ASSERT_TRUE(WriteConfig(board(), config));
  ASSERT_NO_FATAL_FAILURE(WriteAreas());
  ASSERT_NO_FATAL_FAILURE(WriteFile("files/two/D.ZIP", 700, 3));
  ASSERT_TRUE(WriteBoardFile(board(), "files/two/FILES.BBS", ListEntry("D.ZIP", "Never downloaded yet")));
  ASSERT_NO_FATAL_FAILURE(WriteTags({"D.ZIP"}));
  ASSERT_NO_FATAL_FAILURE(InstallFrontEnd());
  ASSERT_NO_FATAL_FAILURE(
      WriteProtocols({"Z", "ZModem of the table", "DSZ port 1 sz @" + board().raDir + "/FILESDWN.LST", ""}));

  Caller caller;
  Running door;
  ASSERT_NO_FATAL_FAILURE(Start(&door, &caller, Log::kUnset));
  // The entry's own key selects it here, where the other tests press Enter for the menu without a
  // table.
  ASSERT_NO_FATAL_FAILURE(PassMenus(&caller, "z"));
  ASSERT_NO_FATAL_FAILURE(Answer(&caller, 1, "y"));
  ASSERT_NO_FATAL_FAILURE(SendAndReceive(&caller));
  EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));

  std::optional<std::string> received = FindIgnoringCase(receiveDir, "D.ZIP");
  ASSERT_TRUE(received) << ReadFileText(Path("rz.log")).value_or("");
  EXPECT_EQ(ReadFileBytes(*received), ReadFileBytes(Path("files/two/D.ZIP")));
  // A description without a bracket gets "[001] " put in front and is otherwise kept.
  EXPECT_EQ(ReadFileText(Path("files/two/FILES.BBS")), ListEntry("D.ZIP", "[001] Never downloaded yet"));
  EXPECT_EQ(CallerCounter(kvr::exit_info::kDownloads), kDownloadsBefore + 1);
  EXPECT_EQ(CallerCounter(kvr::exit_info::kDownloadsK), kDownloadsKBefore);   // 700 bytes are 0 kb
  EXPECT_FALSE(fs::exists(TagFile()));
  // The log was kept in the work directory for this run, so an empty directory shows that it was
  // cleaned up.
  EXPECT_TRUE(fs::is_empty(board().workDir));
}

TEST_F(DownloadTest, OnlyTheListingGoesOutWithKvrLstTagAndTheTagFileIsDeletedAllTheSame) {
  ASSERT_NO_FATAL_FAILURE(WriteAreas());
  ASSERT_NO_FATAL_FAILURE(WriteFile("files/one/A.ZIP", 1500));
  ASSERT_TRUE(WriteBoardFile(board(), "files/one/FILES.BBS", ListEntry("A.ZIP", "[007] a")));
  ASSERT_NO_FATAL_FAILURE(WriteTags({"A.ZIP"}));
  // An empty file is enough: its presence beside the tag file makes the door leave out the tagged
  // files themselves.
  ASSERT_TRUE(WriteFileBytes(tagDir + "KVR_LST.TAG", ""));
  ASSERT_NO_FATAL_FAILURE(InstallFrontEnd());

  Caller caller;
  Running door;
  ASSERT_NO_FATAL_FAILURE(Start(&door, &caller));
  ASSERT_NO_FATAL_FAILURE(PassMenus(&caller));
  ASSERT_TRUE(WaitForShown(&caller, "Total 0 bytes (0kb) selected...")) << StripCsi(caller.raw);
  // Read while the door waits at the confirmation, when the list is complete and no protocol has
  // run yet. A.ZIP is tagged and exists, yet it is not in the list.
  EXPECT_EQ(DownloadList(), board().raDir + "\\TAGDUDE.HUH\r\n");
  ASSERT_NO_FATAL_FAILURE(SendAndReceive(&caller));
  EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));

  // The listing's own log line is passed over.
  EXPECT_TRUE(FindIgnoringCase(receiveDir, "TAGDUDE.HUH"));
  std::string shown = StripCsi(caller.raw);
  // No question was asked, since there was nothing to offer.
  EXPECT_FALSE(Contains(shown, kSelectPrompt)) << shown;
  EXPECT_TRUE(Contains(shown, "Downloaded 0 bytes in 0 files")) << shown;
  EXPECT_FALSE(Contains(ReadFileText(board().raDir + "/RA.LOG").value_or(""), "Downloaded"));
  EXPECT_FALSE(fs::exists(board().programDir + "/KVRTODAY.DWN"));
  // The count stays at 007: A.ZIP was named in the listing but not sent.
  EXPECT_EQ(ReadFileText(Path("files/one/FILES.BBS")), ListEntry("A.ZIP", "[007] a"));
  EXPECT_EQ(CallerCounter(kvr::exit_info::kDownloads), kDownloadsBefore);
  EXPECT_FALSE(fs::exists(TagFile()));
  // The marker goes too, so the next download is an ordinary one again.
  EXPECT_FALSE(fs::exists(tagDir + "KVR_LST.TAG"));
}

TEST_F(DownloadTest, TheDownloadLimitDecidesWhatIsOffered) {
  ASSERT_NO_FATAL_FAILURE(WriteAreas());
  // The two sizes lie on either side of a limit of 2 kb, which is 2 * 1024 = 2048 bytes.
  ASSERT_NO_FATAL_FAILURE(WriteFile("files/one/BIG.ZIP", 2049));
  ASSERT_NO_FATAL_FAILURE(WriteFile("files/one/FIT.ZIP", 2048));
  ASSERT_NO_FATAL_FAILURE(WriteTags({"BIG.ZIP", "FIT.ZIP"}));
  struct Case {
    uint16_t limitK;
    std::vector<std::string> skipped;
    std::string offered;   // empty: none
    std::string total;
  };
  const Case kCases[] = {
      {0, {"BIG.ZIP", "FIT.ZIP"}, "", "Total 0 bytes (0kb) selected..."},
      // 2048 bytes fill the limit exactly; one byte more does not fit.
      {2, {"BIG.ZIP"}, "FIT.ZIP      (2048    bytes) ", "Total 2048 bytes (2kb) selected..."},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.limitK);
    // Only the limit differs between the cases. Each ends in an abort, so the tags written above
    // serve for both.
    ASSERT_NO_FATAL_FAILURE(SetCaller({.downloadLimit = test.limitK}));
    Caller caller;
    Running door;
    ASSERT_NO_FATAL_FAILURE(Start(&door, &caller));
    ASSERT_NO_FATAL_FAILURE(PassMenus(&caller));
    if (!test.offered.empty()) {
      ASSERT_NO_FATAL_FAILURE(Answer(&caller, 1, "y"));
    }
    ASSERT_NO_FATAL_FAILURE(Abort(&caller));
    EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));

    std::string shown = StripCsi(caller.raw);
    EXPECT_TRUE(Contains(shown, "(maximum of " + std::to_string(test.limitK * 1024) + " bytes)")) << shown;
    // The name is padded to 12 columns: "BIG.ZIP" has 7 characters and gets 5 blanks before the
    // message.
    for (const std::string& name : test.skipped)
      EXPECT_TRUE(Contains(shown, name + std::string(12 - name.size(), ' ') + std::string(kSkipped))) << shown;
    // The total number is compared as well, so a file skipped in addition to the expected ones
    // does not go unnoticed.
    EXPECT_EQ(Count(shown, kSkipped), test.skipped.size()) << shown;
    EXPECT_EQ(Count(shown, kSelectPrompt), test.offered.empty() ? 0u : 1u) << shown;
    if (!test.offered.empty()) {
      EXPECT_TRUE(Contains(shown, test.offered + std::string(kSelectPrompt))) << shown;
    }
    EXPECT_TRUE(Contains(shown, test.total)) << shown;
    // The time estimate only for something to send.
    EXPECT_EQ(Contains(shown, "About "), !test.offered.empty()) << shown;
  }
}

TEST_F(DownloadTest, AlwaysTakesTheRestWithoutQuestionsAndQStopsTheScan) {
  ASSERT_NO_FATAL_FAILURE(WriteAreas());
  for (const char* name : {"files/one/F1.ZIP", "files/one/F2.ZIP", "files/two/F3.ZIP"})
    ASSERT_NO_FATAL_FAILURE(WriteFile(name, 100));
  ASSERT_NO_FATAL_FAILURE(WriteTags({"F1.ZIP", "F2.ZIP", "F3.ZIP"}));
  // The list joins directory and name with a backslash only where the directory has no separator
  // at its end, so the paths of the two areas look different.
  const std::string one = Path("files/one") + "\\", two = Path("files/two/");
  struct Case {
    std::vector<std::string> keys;   // one per offer the caller answers
    size_t offers;                   // prompts shown
    std::string list;
    std::string_view mark;           // what the screen shows for it
  };
  // After "a" the other two prompts still appear but take no key, which makes 3 offers for one
  // answer. After "q" F3.ZIP is not even shown, so there are 2. In the last case "n" drops F1.ZIP,
  // and Enter and "y" take the rest.
  const Case kCases[] = {
      {{"a"}, 3, one + "F1.ZIP\r\n" + one + "F2.ZIP\r\n" + two + "F3.ZIP\r\n", "Always"},
      {{"y", "q"}, 2, one + "F1.ZIP\r\n", "Stopped the scan.."},
      {{"n", "\r", "y"}, 3, one + "F2.ZIP\r\n" + two + "F3.ZIP\r\n", "Nope"},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.keys.front());
    Caller caller;
    Running door;
    ASSERT_NO_FATAL_FAILURE(Start(&door, &caller));
    ASSERT_NO_FATAL_FAILURE(PassMenus(&caller));
    for (size_t i = 0; i < test.keys.size(); ++i) ASSERT_NO_FATAL_FAILURE(Answer(&caller, i + 1, test.keys[i]));
    ASSERT_NO_FATAL_FAILURE(Abort(&caller));
    EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));

    std::string shown = StripCsi(caller.raw);
    EXPECT_EQ(Count(shown, kSelectPrompt), test.offers) << shown;
    EXPECT_TRUE(Contains(shown, test.mark)) << shown;
    // The listing closes the list in each case, whatever was chosen.
    EXPECT_EQ(DownloadList(), test.list + board().raDir + "\\TAGDUDE.HUH\r\n");
    // The abort leaves the tag file as it was.
    EXPECT_EQ(ReadFileText(TagFile()), TagFileBytes(std::string(101, '\0'), {"F1.ZIP", "F2.ZIP", "F3.ZIP"}));
  }
}

TEST_F(DownloadTest, FallbackMenuShowsOneZModemEntryAndTakesEnterOnly) {
  ASSERT_NO_FATAL_FAILURE(WriteAreas());
  Caller caller;
  Running door;
  ASSERT_NO_FATAL_FAILURE(Start(&door, &caller));
  ASSERT_TRUE(WaitForShown(&caller, "Protocol: ")) << StripCsi(caller.raw);
  EXPECT_TRUE(WaitForText(&caller, "How to download, choose your protocol...", kWaitMs)) << ScreenText(caller);
  int col = 0, row = 0;
  ASSERT_TRUE(FindText(caller, "<> ZModem", &col, &row)) << ScreenText(caller);
  EXPECT_EQ(col, 1);
  EXPECT_EQ(RowText(caller, row + 1), "");
  EXPECT_EQ(RowText(caller, row + 2), "Protocol:");
  // A letter, a blank, a digit and ESC: none of them selects the single entry, whose key is empty.
  ASSERT_TRUE(Send(&caller, "z 1\x1b"));
  // Nothing is expected to appear, so there is no text to wait for; the pause gives a wrongly
  // taken key time to show.
  Pump(&caller, 400);
  EXPECT_EQ(RowText(caller, row + 2), "Protocol:") << "a key that selects nothing was taken";
  ASSERT_TRUE(Send(&caller, "\r"));
  EXPECT_TRUE(WaitForText(&caller, "Protocol: ZModem", kWaitMs)) << ScreenText(caller);
  HangUp(&caller);
  EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));
}

TEST_F(DownloadTest, AbortAtTheConfirmationRunsNoProtocolAndChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(WriteAreas());
  // 1000 kb are 1024000 bytes, enough for the file of one million, so the limit does not get in
  // the way.
  ASSERT_NO_FATAL_FAILURE(SetCaller({.downloadLimit = 1000, .baud = 2400}));
  ASSERT_NO_FATAL_FAILURE(WriteFile("files/one/MEGA.ZIP", 1000000));
  const std::string list = ListEntry("MEGA.ZIP", "[007] A million bytes");
  ASSERT_TRUE(WriteBoardFile(board(), "files/one/FILES.BBS", list));
  ASSERT_NO_FATAL_FAILURE(WriteTags({"MEGA.ZIP"}));
  ASSERT_NO_FATAL_FAILURE(WriteProtocols(MarkingProtocol()));
  // A copy from before the run, for the comparison at the end.
  const std::optional<std::vector<uint8_t>> tagsBefore = ReadFileBytes(TagFile());

  Caller caller;
  Running door;
  ASSERT_NO_FATAL_FAILURE(Start(&door, &caller));
  ASSERT_NO_FATAL_FAILURE(PassMenus(&caller));
  ASSERT_NO_FATAL_FAILURE(Answer(&caller, 1, "y"));
  // 55:35 are 3335 seconds, close to 300 bytes a second, which is what 2400 bits give at eight
  // bits a byte.
  ASSERT_TRUE(WaitForShown(&caller, "About 55:35 minutes at 2400bps")) << StripCsi(caller.raw);
  ASSERT_NO_FATAL_FAILURE(Abort(&caller));
  EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));

  // 1000000 / 1024 is 976.56, and the fraction is dropped.
  EXPECT_TRUE(Contains(StripCsi(caller.raw), "Total 1000000 bytes (976kb) selected..."));
  EXPECT_FALSE(fs::exists(board().programDir + "/mark.ran")) << "the protocol ran";
  EXPECT_EQ(ReadFileText(Path("files/one/FILES.BBS")), list);
  EXPECT_FALSE(fs::exists(Path("files/one/FILES.BKP")));
  EXPECT_EQ(ReadFileBytes(TagFile()), tagsBefore);
  // Compares the whole record and not only its counters.
  EXPECT_EQ(ReadExitInfo(board()), std::vector<uint8_t>(original.begin(), original.end()));
  EXPECT_FALSE(fs::exists(board().programDir + "/KVRTODAY.DWN"));
  EXPECT_FALSE(Contains(ReadFileText(board().raDir + "/RA.LOG").value_or(""), "Downloaded"));
}

TEST_F(DownloadTest, NamesWithADriveOrAPathAreRefusedAndNeverOffered) {
  ASSERT_NO_FATAL_FAILURE(WriteAreas());
  ASSERT_NO_FATAL_FAILURE(WriteFile("files/one/C.ZIP", 100));
  // What a wildcard must not offer: a directory, and a hidden file of the sysop's.
  fs::create_directory(Path("files/one/B.ZIP"));
  // Matches "*.ZIP" by its ending, so only the rule for hidden files keeps it out.
  ASSERT_NO_FATAL_FAILURE(WriteFile("files/one/.A.ZIP", 10));
  // Already in the tag file: a name reaching from files/one into the BBS
  // directory, with EXITINFO.BBS in it.
  ASSERT_NO_FATAL_FAILURE(WriteTags({"..\\..\\ra\\*.*"}));

  Caller caller;
  Running door;
  ASSERT_NO_FATAL_FAILURE(Start(&door, &caller));
  ASSERT_TRUE(WaitForShown(&caller, "Protocol: ")) << StripCsi(caller.raw);
  ASSERT_TRUE(Send(&caller, "\r"));
  ASSERT_TRUE(WaitForShown(&caller, "manually (y/N)? ")) << StripCsi(caller.raw);
  ASSERT_TRUE(Send(&caller, "y"));
  size_t prompts = 0;
  // The first three are refused as they are typed, "*.ZIP" is accepted as a wildcard, and the
  // empty line ends the input. A refusal asks again, so every entry has a prompt of its own to
  // wait for.
  for (const char* typed : {"..\\..\\EXITINFO.BBS", "/etc/passwd", "C:FOO.ZIP", "*.ZIP", ""}) {
    ASSERT_TRUE(WaitForShown(&caller, "Filename: ", ++prompts)) << StripCsi(caller.raw);
    ASSERT_TRUE(Send(&caller, std::string(typed) + "\r"));
  }
  ASSERT_NO_FATAL_FAILURE(Answer(&caller, 1, "y"));
  ASSERT_NO_FATAL_FAILURE(Abort(&caller));
  EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));

  std::string shown = StripCsi(caller.raw);
  // Three, not four: the name that was already in the tag file is turned down later, during the
  // scan, with the message checked next.
  EXPECT_EQ(Count(shown, "Refused: give a file name only, without a drive, \\, / or .."), 3u) << shown;
  EXPECT_TRUE(Contains(shown, "..\\..\\ra\\*.* refused, not a plain file name!")) << shown;
  EXPECT_EQ(Count(shown, kSelectPrompt), 1u) << shown;
  EXPECT_TRUE(Contains(shown, "C.ZIP        (100     bytes) select")) << shown;
  // The wildcard brought in C.ZIP alone, and nothing from the BBS directory got into the list.
  EXPECT_EQ(DownloadList(), Path("files/one") + "\\C.ZIP\r\n" + board().raDir + "\\TAGDUDE.HUH\r\n");
  // Only the plain name was added to the tag file.
  EXPECT_EQ(ReadFileText(TagFile()), TagFileBytes(std::string(101, '\0'), {"..\\..\\ra\\*.*", "*.ZIP"}));
}

// The countdown itself, its times, keys and the hang-up, is tested on a fake
// clock beside it (download/logoff_test.cc); here the caller's answer to the
// offer reaches it in the real door, and "a" typed at once cancels it at its
// first check.
TEST_F(DownloadTest, LogoffCountdownRunsAfterTheOfferAndTheCallersACancelsIt) {
  ASSERT_NO_FATAL_FAILURE(WriteAreas());
  kvr::SetConfigByte(&config, kvr::config::kLogoffAfterTransfer, 1);
  ASSERT_TRUE(WriteConfig(board(), config));
  // Placed so that its absence from the caller's screen means something: the text exists, but a
  // cancelled logoff does not show it.
  ASSERT_TRUE(WriteFileBytes(board().programDir + "/GOODBYE.ANS", "\x1b[1;33mSo long, caller!\x1b[0m\r\n"));
  // A protocol that transfers nothing and writes no log.
  ASSERT_NO_FATAL_FAILURE(WriteProtocols(MarkingProtocol()));
  // No area holds this file, so the scan makes no offer and the logoff question follows directly.
  ASSERT_NO_FATAL_FAILURE(WriteTags({"NONE.ZIP"}));
  Caller caller;
  Running door;
  ASSERT_NO_FATAL_FAILURE(Start(&door, &caller));
  ASSERT_NO_FATAL_FAILURE(PassMenus(&caller));
  ASSERT_TRUE(WaitForShown(&caller, "Logoff after all stuff is given to ya? (y/N) ")) << StripCsi(caller.raw);
  ASSERT_TRUE(Send(&caller, "y"));
  ASSERT_TRUE(WaitForShown(&caller, kSendPrompt)) << StripCsi(caller.raw);
  ASSERT_TRUE(Send(&caller, "\r"));
  ASSERT_TRUE(WaitForShown(&caller, "Keeping your carrier high for 10 seconds but after that...", 1, kEndMs))
      << StripCsi(caller.raw);
  ASSERT_TRUE(Send(&caller, "a"));
  ASSERT_TRUE(WaitForText(&caller, "ENTER", 5000)) << ScreenText(caller);
  // Leaves time for a hang-up to arrive before the next line checks that there was none.
  Pump(&caller, 300);
  EXPECT_FALSE(caller.doorHungUp);
  ASSERT_TRUE(Send(&caller, "\r"));
  EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));
  std::string shown = StripCsi(caller.raw);
  EXPECT_TRUE(Contains(shown, "(smash \"A\" to abort,\"!\" for logoff)  ")) << shown;
  EXPECT_FALSE(Contains(shown, "So long, caller!"));
  EXPECT_TRUE(Contains(shown, "Did not download nothing...")) << shown;
  // Nothing was logged: the tag file stays for another try.
  EXPECT_TRUE(fs::exists(TagFile()));
  // The protocol did run, so the kept tag file is due to the missing log and not to an early end.
  EXPECT_TRUE(fs::exists(board().programDir + "/mark.ran"));
}

}  // namespace
}  // namespace kvr::harness

namespace kvr::harness {
namespace {

// A bidirectional protocol: the caller sends a ZIP while the tagged file
// goes out. The received file is entered in the upload directory with its
// FILE_ID.DIZ and counted.
TEST_F(DownloadTest, AFileTheCallerSentDuringTheDownloadIsEnteredAndCounted) {
  ASSERT_NO_FATAL_FAILURE(WriteAreas());
  // Leaves ample room for the 1500 bytes, so the tagged file is offered.
  ASSERT_NO_FATAL_FAILURE(SetCaller({.downloadLimit = 5000}));
  ASSERT_NO_FATAL_FAILURE(WriteFile("files/one/FOO.ZIP", 1500));
  ASSERT_TRUE(WriteBoardFile(board(), "files/one/FILES.BBS", ListEntry("FOO.ZIP", "[007] Foo")));
  ASSERT_NO_FATAL_FAILURE(WriteTags({"FOO.ZIP"}));

  // The caller's archive, made with Info-ZIP, waiting for the protocol.
  ASSERT_TRUE(WriteBoardFile(board(), "sent/FILE_ID.DIZ", "Caller's tool\r\nsecond line\r\n"));
  kvr::ChildSpec zip;
  zip.path = "/usr/bin/zip";
  zip.argv = {"zip", "-q", "CALLER.ZIP", "FILE_ID.DIZ"};
  zip.directory = Path("sent");
  // The archive has to exist before the door starts, because the protocol script only copies it.
  ASSERT_EQ(kvr::RunChild(zip).exitCode, 0);

  const std::string received = Path("upload/CALLER.ZIP");
  // Stands in for the protocol: it puts the archive into the upload directory and appends two
  // lines to $DSZLOG. The one with a small "z" reports FOO.ZIP as sent, the one with a capital "Z"
  // reports CALLER.ZIP as received, with its real size taken from wc.
  ASSERT_TRUE(WriteFileBytes(board().programDir + "/bidi",
                             "#!/bin/sh\ncp '" + Path("sent/CALLER.ZIP") + "' '" + received + "'\n" +
                                 "printf 'z 1500 19200 bps 150 cps 0 errors 0 1024 %s 0\\r\\n' '" +
                                 Path("files/one/FOO.ZIP") + "' >> \"$DSZLOG\"\n" +
                                 "printf 'Z %s 19200 bps 30 cps 0 errors 0 1024 %s 0\\r\\n' \"$(wc -c < '" + received +
                                 "')\" '" + received + "' >> \"$DSZLOG\"\n",
                             0755));
  ASSERT_NO_FATAL_FAILURE(WriteProtocols({"B", "Bidirectional", "BIDI.COM sz", "BIDI.COM rz"}));
  std::string error;
  ASSERT_TRUE(InstallProgram(board(), "kvr_cmd", &error)) << error;
  // Read after SetCaller, so it is the value that the door finds in the record.
  const int32_t uploadsBefore = kvr::GetI32(original, kvr::exit_info::kUploads);

  Caller caller;
  Running door;
  ASSERT_NO_FATAL_FAILURE(Start(&door, &caller));
  ASSERT_NO_FATAL_FAILURE(PassMenus(&caller, "b"));
  ASSERT_NO_FATAL_FAILURE(Answer(&caller, 1, "y"));
  ASSERT_TRUE(WaitForShown(&caller, kSendPrompt)) << StripCsi(caller.raw);
  ASSERT_TRUE(Send(&caller, "\r"));
  ASSERT_TRUE(WaitForShown(&caller, "Activating protocol...")) << StripCsi(caller.raw);
  // The confirmation prompt contains "ENTER" as well, so only output from after this point may
  // count as the end of the results.
  const size_t afterTransfer = caller.raw.size();
  ASSERT_TRUE(WaitFor(&caller, [&](const Caller& c) { return Contains(c.raw.substr(afterTransfer), "ENTER"); },
                      kWaitMs))
      << StripCsi(caller.raw);
  ASSERT_TRUE(Send(&caller, "\r"));
  EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0)) << StripCsi(caller.raw);

  std::string list = ReadFileText(Path("upload/FILES.BBS")).value_or("<none>");
  // A new upload starts with the count 000, and the lines of its FILE_ID.DIZ follow as
  // continuation lines.
  EXPECT_TRUE(list.starts_with("CALLER.ZIP   [000]\r\n")) << list;
  EXPECT_TRUE(Contains(list, " +Caller's tool\r\n")) << list;
  EXPECT_TRUE(Contains(list, " +second line\r\n")) << list;
  EXPECT_TRUE(Contains(ReadFileText(board().programDir + "/KVRTODAY.UP").value_or(""), "CALLER.ZIP"));
  EXPECT_EQ(CallerCounter(kvr::exit_info::kUploads), uploadsBefore + 1);
  // The other direction is counted in the same run: the sent file went from 007 to 008.
  EXPECT_EQ(ReadFileText(Path("files/one/FILES.BBS")), ListEntry("FOO.ZIP", "[008] Foo"));
  EXPECT_TRUE(Contains(ReadFileText(board().raDir + "/RA.LOG").value_or(""), " KVR Uploaded CALLER.ZIP"));
}

}  // namespace
}  // namespace kvr::harness
