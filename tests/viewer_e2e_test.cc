// End-to-end tests of the file viewer kvr_view on the caller's line: real
// archives (made with zip, arj and tar, a RAR and an LZH written here, as
// Debian has nothing that writes them, and checked with bsdtar), a text paged
// to the caller's screen length, and the refusals of anything but the one
// file given. The caller sits on a socketpair or a pty and watches through
// libvterm; rows count from 1; every wait is bounded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/process.h"
#include "tests/harness/board.h"
#include "tests/harness/caller.h"
#include "tests/harness/runner.h"
#include "tests/harness/text.h"

namespace kvr::harness {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 5000;
constexpr int kEndMs = 8000;
constexpr int kToolMs = 30000;
constexpr std::string_view kMorePrompt = "-- More --  Enter or Space: next page, Q: quit";
constexpr std::string_view kEndPrompt = "-- End --  Enter: back";

// Every member's time: 15 January 2024, 13:45 local time.
constexpr int kYear = 2024, kMonth = 1, kDay = 15, kHour = 13, kMinute = 45;

// Members as stored: a code page 437 letter (0x84) and a control byte in the names.
const std::vector<std::pair<std::string, std::string>> kMembers = {
    {"README.TXT", "hello\r\n"},
    {"M\x84RCHEN.TXT", std::string(1000, 'x')},
    {"BAD\x1bNAME.TXT", "e"},
};
// The member rows as the caller's terminal shows them.
const std::vector<std::string> kMemberRows = {
    "         7  01-15-24 13:45  README.TXT",
    "      1000  01-15-24 13:45  MäRCHEN.TXT",
    "         1  01-15-24 13:45  BAD?NAME.TXT",
};

// Converts the shared date constants to a local-time stamp. struct tm counts years from 1900 and
// months from 0, so 2024 goes in as 124 and January as 0.
time_t MemberTime() {
  std::tm local{};
  local.tm_year = kYear - 1900;
  local.tm_mon = kMonth - 1;
  local.tm_mday = kDay;
  local.tm_hour = kHour;
  local.tm_min = kMinute;
  // A negative value lets mktime work out whether daylight saving applies, so the hour stays 13 in
  // whatever time zone the test runs.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// Packs the same moment as MemberTime into the 32-bit DOS format that both handwritten archive
// kinds store: the date in the high word, the time in the low word. 2024-01-15 gives 44<<9 | 1<<5
// | 15 = 0x582F and 13:45 gives 13<<11 | 45<<5 = 0x6DA0, together 0x582F6DA0. The seconds bits
// stay 0.
uint32_t DosDateTime() {
  return static_cast<uint32_t>((kYear - 1980) << 25 | kMonth << 21 | kDay << 16 | kHour << 11 | kMinute << 5);
}

// Bitwise CRC-32 in reflected form: the register starts as all ones and is inverted at the end.
// RarBlock uses its low half for headers, and RarArchive stores the full value for each member's
// data.
uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (char c : bytes) {
    // The cast to uint8_t matters where char is signed: a byte such as 0x84 in a name would
    // otherwise be sign-extended and disturb the upper 24 bits.
    crc ^= static_cast<uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320 : 0);
  }
  return ~crc;
}

// The CRC-16 of LHA (polynomial 0xA001, reflected).
uint16_t Crc16(std::string_view bytes) {
  // Unlike Crc32, this starts at 0 and has no final inversion, so empty data gives 0.
  uint16_t crc = 0;
  for (char c : bytes) {
    crc ^= static_cast<uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc >> 1) ^ ((crc & 1) != 0 ? 0xA001 : 0));
  }
  return crc;
}

// Writes the low `bytes` bytes of the value, least significant first, and drops anything above
// them. Le(0x8000, 2) gives the bytes 00 80.
std::string Le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// One RAR 4 block: its CRC (the low 16 bits of the CRC-32 of the rest), type, flags, size, body.
std::string RarBlock(uint8_t type, uint16_t flags, const std::string& body) {
  // The 7 counts the fixed part of a block: 2 bytes CRC, 1 type, 2 flags, 2 size. The end block
  // with its empty body therefore has size 7, and the archive header with 6 body bytes has size
  // 13. The CRC covers everything after itself, so it must be computed last.
  std::string rest = std::string(1, static_cast<char>(type)) + Le(flags, 2) + Le(7 + body.size(), 2) + body;
  return Le(Crc32(rest) & 0xFFFF, 2) + rest;
}

// A RAR 4 archive of stored members, written by MS-DOS.
std::string RarArchive(const std::vector<std::pair<std::string, std::string>>& members) {
  constexpr uint16_t kLongBlock = 0x8000;
  constexpr uint8_t kStored = 0x30;
  constexpr uint8_t kVersion20 = 20;
  constexpr uint32_t kArchiveAttribute = 0x20;
  std::string out = "Rar!\x1a\x07";
  // The zero that ends the signature is added separately, because building a string from a literal
  // stops at the first zero byte.
  out += '\0';
  out += RarBlock(0x73, 0, std::string(6, '\0'));
  for (const auto& [name, data] : members) {
    // The fields before the name take 25 bytes, so with the 7 of RarBlock a member header is 32
    // bytes plus the name: 42 for README.TXT. Packed and unpacked size are equal because the data
    // is stored uncompressed. The order of the fields is fixed by the format.
    std::string body = Le(data.size(), 4) + Le(data.size(), 4) + '\0' + Le(Crc32(data), 4) + Le(DosDateTime(), 4) +
                       static_cast<char>(kVersion20) + static_cast<char>(kStored) + Le(name.size(), 2) +
                       Le(kArchiveAttribute, 4) + name;
    // The data follows the block and is counted neither in its size nor in its header CRC; a
    // reader finds the next block by adding the packed size from the body.
    out += RarBlock(0x74, kLongBlock, body) + data;
  }
  return out + RarBlock(0x7B, 0x4000, "");
}

// An LZH archive of stored (-lh0-) members with level-0 headers.
std::string LzhArchive(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  for (const auto& [name, data] : members) {
    uint32_t dos = DosDateTime();
    // The fields around the name take 22 bytes, so README.TXT makes a header of 32. Its size must
    // fit the single byte written below, which limits names to 233 bytes. The zero after the
    // attribute byte is the header level.
    std::string header = "-lh0-" + Le(data.size(), 4) + Le(data.size(), 4) + Le(dos & 0xFFFF, 2) + Le(dos >> 16, 2) +
                         '\x20' + '\0' + static_cast<char>(name.size()) + name + Le(Crc16(data), 2);
    // The checksum is the sum of the header bytes modulo 256. It leaves out the size byte and
    // itself, the two bytes written in front of the header.
    uint8_t sum = 0;
    for (char c : header) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    out += static_cast<char>(header.size());
    out += static_cast<char>(sum);
    out += header + data;
  }
  // A zero where the next header's size would stand marks the end of the archive.
  return out + '\0';
}

// Runs a program of the system in `dir` without a shell.
kvr::ChildResult Tool(const std::string& dir, std::vector<std::string> argv,
                      kvr::EnvironmentChanges environment = {}) {
  kvr::ChildSpec spec;
  // The lookup needs argv[0], so it has to come before argv is moved into the spec. It searches
  // the PATH of the test process, not one passed in `environment`.
  spec.path = kvr::FindExecutableOnPath(argv[0], kvr::ProcessEnvironment().path.value_or(""));
  spec.argv = std::move(argv);
  spec.environment = std::move(environment);
  spec.directory = dir;
  spec.input.kind = kvr::ChildStreamKind::kNullDevice;
  spec.output.kind = kvr::ChildStreamKind::kCapture;
  spec.error.kind = kvr::ChildStreamKind::kNullDevice;
  spec.timeLimitMs = kToolMs;
  return kvr::RunChild(spec);
}

// How the caller is reached: the line's kind and its terminal's character set.
struct Wire {
  LineKind kind;
  bool utf8;
};

std::string WireName(const ::testing::TestParamInfo<Wire>& info) {
  return std::string(LineKindName(info.param.kind)) + (info.param.utf8 ? "Utf8" : "Cp437");
}

// Fixture with a fresh board for each test, holding an installed kvr_view and a directory for the
// files to show. A test writes its files, calls Start, waits for a prompt with WaitRow, sends
// keys, and then calls Finish before it reads the exit code and Errors. Start may be called again
// after Finish: it replaces the caller and the process while the board stays.
class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeBoard(&scoped.board, &error)) << error;
    ASSERT_TRUE(InstallProgram(board(), "kvr_view", &error)) << error;
    ASSERT_TRUE(WriteDorInfo(board(), "COM1"));
    fs::create_directories(Files());
  }

  const Board& board() const { return scoped.board; }
  std::string Files() const { return board().root + "/files"; }
  std::string ErrorFile() const { return board().root + "/stderr.txt"; }

  // Starts kvr_view with the arguments, the caller on COM1 with this screen length.
  void Start(std::vector<std::string> args, Wire wire = {LineKind::kSocket, false}, uint16_t screenLength = 24) {
    ExitInfoFields fields;
    fields.screenLength = screenLength;
    // The viewer learns the caller's screen length from this file, so it must be written before
    // the program starts.
    ASSERT_TRUE(WriteExitInfo(board(), MakeExitInfo(fields)));
    line = std::make_unique<Caller>();
    std::string error;
    ASSERT_TRUE(OpenCaller(line.get(), wire.kind, &error)) << error;
    // Both ends must agree on the character set: this sets the caller's side, and KVR_COM1_CHARSET
    // below tells the viewer.
    line->utf8Output = wire.utf8;
    ProgramSpec spec = DoorSpec(board(), "kvr_view", std::move(args));
    AttachLine(&spec, 0, line.get());
    if (wire.utf8) SetEnvironment(&spec, "KVR_COM1_CHARSET", "utf-8");
    spec.errorFile = ErrorFile();
    door = std::make_unique<Running>();
    ASSERT_TRUE(StartProgram(spec, door.get(), &error)) << error;
  }

  // Polls until the whole row equals the text, not just a part of it. On a timeout it returns
  // false, so the test can print the screen with its failure.
  bool WaitRow(int row, std::string_view text) {
    return WaitFor(line.get(), [&](const Caller& c) { return RowText(c, row) == text; }, kWaitMs);
  }

  ProcessEnd Finish() { return WaitProgram(door.get(), kEndMs); }

  // The fallback text keeps a missing error file distinct from an empty one, so a check for ""
  // fails if the file was not created.
  std::string Errors() const { return ReadFileText(ErrorFile()).value_or("(no error file)"); }

  // Members are destroyed in reverse order: the process handle first, then the caller, then the
  // board both of them used.
  ScopedBoard scoped;
  std::unique_ptr<Caller> line;
  std::unique_ptr<Running> door;
};

// --- Archives ----------------------------------------------------------------

class ViewerArchiveTest : public ViewerTest, public ::testing::WithParamInterface<Wire> {};

INSTANTIATE_TEST_SUITE_P(Wires, ViewerArchiveTest,
                         ::testing::Values(Wire{LineKind::kSocket, false}, Wire{LineKind::kPty, true}), WireName);

// Packs the same three members in five formats and expects identical rows for each. Three archives
// come from real archivers and two from the writers above, which are first checked with bsdtar so
// that a mistake there is not taken for one in the viewer.
TEST_P(ViewerArchiveTest, ListsTheMembersOfEachKindWithSizesDatesAndStoredNames) {
  // The members as files, for the archivers that pack files.
  std::string source = Files() + "/source";
  fs::create_directories(source);
  std::vector<std::string> names;
  for (const auto& [name, data] : kMembers) {
    ASSERT_TRUE(WriteFileBytes(source + "/" + name, data));
    // Sets access and modification time alike. The archivers record the modification time, and the
    // expected rows show it as 13:45.
    struct timespec times[2] = {{MemberTime(), 0}, {MemberTime(), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (source + "/" + name).c_str(), times, 0), 0);
    names.push_back(name);
  }
  // Runs in the source directory so that the archives store bare names, and appends those names in
  // the order of kMembers, which the expected rows follow. An ASSERT inside the lambda leaves just
  // the lambda, hence the ASSERT_NO_FATAL_FAILURE around each call.
  auto pack = [&](std::vector<std::string> argv) {
    argv.insert(argv.end(), names.begin(), names.end());
    kvr::ChildResult result = Tool(source, argv);
    ASSERT_EQ(result.end, kvr::ChildEnd::kExited) << argv[0];
    ASSERT_EQ(result.exitCode, 0) << argv[0];
  };
  ASSERT_NO_FATAL_FAILURE(pack({"zip", "-q", Files() + "/PACKED.ZIP"}));
  ASSERT_NO_FATAL_FAILURE(pack({"arj", "a", "-y", Files() + "/PACKED.ARJ"}));
  ASSERT_NO_FATAL_FAILURE(pack({"tar", "czf", Files() + "/PACKED.TGZ"}));
  ASSERT_TRUE(WriteFileBytes(Files() + "/PACKED.RAR", RarArchive(kMembers)));
  ASSERT_TRUE(WriteFileBytes(Files() + "/PACKED.LZH", LzhArchive(kMembers)));
  // The archives written here are whole ones: bsdtar lists and unpacks them
  // (told that their names are code page 437, which it shows as UTF-8).
  const kvr::EnvironmentChanges utf8 = {{"LC_ALL", "C.UTF-8"}};
  for (const char* made : {"PACKED.RAR", "PACKED.LZH"}) {
    kvr::ChildResult listed = Tool(Files(), {"bsdtar", "--options", "hdrcharset=CP437", "-tf", made}, utf8);
    EXPECT_EQ(listed.exitCode, 0) << made;
    // bsdtar prints the control byte in the third name as the octal escape \033, while the viewer
    // is expected to show a question mark there.
    EXPECT_EQ(listed.captured, "README.TXT\nMäRCHEN.TXT\nBAD\\033NAME.TXT\n") << made;
    kvr::ChildResult unpacked =
        Tool(Files(), {"bsdtar", "--options", "hdrcharset=CP437", "-xOf", made, "MäRCHEN.TXT"}, utf8);
    EXPECT_EQ(unpacked.exitCode, 0) << made;
    EXPECT_EQ(unpacked.captured, kMembers[1].second) << made;
  }

  struct Case {
    const char* file;
    const char* format;
  };
  const Case kCases[] = {
      {"PACKED.ZIP", "ZIP"}, {"PACKED.ARJ", "ARJ"}, {"PACKED.RAR", "RAR"},
      {"PACKED.LZH", "LZH"}, {"PACKED.TGZ", "TAR (gzip)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    ASSERT_NO_FATAL_FAILURE(Start({Files() + "/" + c.file}, GetParam()));
    ASSERT_TRUE(WaitRow(24, kEndPrompt)) << ScreenText(*line);
    // The total is 7 + 1000 + 1 = 1008 bytes; the 7 are "hello" with its CR LF.
    EXPECT_EQ(RowText(*line, 1), std::string(c.file) + ": " + c.format + " archive, 3 files, 1008 bytes");
    EXPECT_EQ(RowText(*line, 2), "");
    EXPECT_EQ(RowText(*line, 3), "      Size  Date     Time   Name");
    for (size_t i = 0; i < kMemberRows.size(); ++i)
      EXPECT_EQ(RowText(*line, static_cast<int>(4 + i)), kMemberRows[i]) << ScreenText(*line);
    // Members fill rows 4 to 6, so an empty row 7 shows that no fourth one was listed.
    EXPECT_EQ(RowText(*line, 7), "");
    // The prompt is still waiting on its row without a line end, so one is added before the check
    // that looks at whole lines.
    EXPECT_TRUE(WholeLines(StripControls(line->raw) + "\r\n")) << "lines end in CR LF";
    ASSERT_TRUE(Send(line.get(), "\r"));
    EXPECT_EQ(Finish(), Exited(0));
    EXPECT_EQ(Errors(), "");
  }
}

TEST_F(ViewerTest, ADamagedArchiveIsListedAsFarAsItGoesAndSaysSo) {
  std::string rar = RarArchive(kMembers);
  // The end block (7 bytes) and the third member (44 of header, 1 of data) make up the last 52
  // bytes. Cutting 400 also takes 348 of the second member's 1000 data bytes, so two headers
  // remain whole and the data breaks off.
  ASSERT_TRUE(WriteFileBytes(Files() + "/CUT.RAR", rar.substr(0, rar.size() - 400)));
  // A local header signature followed by 17 bytes of text: shorter than the 30 bytes a ZIP local
  // header needs.
  ASSERT_TRUE(WriteFileBytes(Files() + "/CUT.ZIP", "PK\x03\x04 and nothing more"));
  for (const char* file : {"CUT.RAR", "CUT.ZIP"}) {
    SCOPED_TRACE(file);
    ASSERT_NO_FATAL_FAILURE(Start({Files() + "/" + file}));
    ASSERT_TRUE(WaitRow(24, kEndPrompt)) << ScreenText(*line);
    EXPECT_TRUE(Contains(ScreenText(*line), "The archive is damaged")) << ScreenText(*line);
    ASSERT_TRUE(Send(line.get(), "\r"));
    // Damage gives exit code 1 even though a listing was shown, and the message is expected both
    // on the caller's screen and on standard error.
    EXPECT_EQ(Finish(), Exited(1));
    EXPECT_TRUE(Contains(Errors(), "The archive is damaged")) << Errors();
  }
}

// --- Text ----------------------------------------------------------------------

// "Line 01 " to "Line 60 " with box-drawing bytes of code page 437 after each.
std::string NumberedText() {
  std::string text;
  for (int i = 1; i <= 60; ++i) text += "Line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + " \xc9\xcd\xbb\r\n";
  return text;
}

// The row the terminal should show for line i of NumberedText: the bytes C9 CD BB appear as the
// three box-drawing characters.
std::string ShownLine(int i) { return "Line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + " ╔═╗"; }

class ViewerTextTest : public ViewerTest, public ::testing::WithParamInterface<Wire> {};

INSTANTIATE_TEST_SUITE_P(Wires, ViewerTextTest,
                         ::testing::Values(Wire{LineKind::kSocket, false}, Wire{LineKind::kPty, true}), WireName);

TEST_P(ViewerTextTest, PagesTheTextToTheScreenLengthUntilTheEnd) {
  ASSERT_TRUE(WriteFileBytes(Files() + "/LONG.TXT", NumberedText()));
  ASSERT_NO_FATAL_FAILURE(Start({Files() + "/LONG.TXT"}, GetParam(), 24));
  auto pageShows = [&](int first, int last) {
    for (int row = 1; row <= 23; ++row) {
      int number = first + row - 1;
      EXPECT_EQ(RowText(*line, row), number <= last ? ShownLine(number) : "") << "row " << row;
    }
  };
  ASSERT_TRUE(WaitRow(24, kMorePrompt)) << ScreenText(*line);
  pageShows(1, 23);
  // A key that answers nothing is passed over; Space turns one page.
  ASSERT_TRUE(Send(line.get(), "x "));
  // Waits for the new first line before the prompt. Both pages carry the same prompt on row 24, so
  // waiting for that alone could succeed while the old page is still shown.
  ASSERT_TRUE(WaitRow(1, ShownLine(24))) << ScreenText(*line);
  ASSERT_TRUE(WaitRow(24, kMorePrompt)) << ScreenText(*line);
  pageShows(24, 46);
  // Enter with a line feed after it: the last page, whose end prompt the
  // line feed does not answer.
  ASSERT_TRUE(Send(line.get(), "\r\n"));
  ASSERT_TRUE(WaitRow(24, kEndPrompt)) << ScreenText(*line);
  pageShows(47, 60);
  // Gives the viewer 300 ms to react to the line feed; without the pause the hang-up check could
  // pass before a wrong exit was seen.
  Pump(line.get(), 300);
  EXPECT_FALSE(line->doorHungUp) << "the line feed ended the viewer";
  ASSERT_TRUE(Send(line.get(), "\r"));
  EXPECT_EQ(Finish(), Exited(0));
  EXPECT_EQ(Errors(), "");
}

TEST_F(ViewerTest, QuitsAtTheMorePromptOnTheCallersScreenLength) {
  ASSERT_TRUE(WriteFileBytes(Files() + "/LONG.TXT", NumberedText()));
  ASSERT_NO_FATAL_FAILURE(Start({Files() + "/LONG.TXT"}, {LineKind::kSocket, false}, 20));
  ASSERT_TRUE(WaitRow(20, kMorePrompt)) << ScreenText(*line);
  // With a screen length of 20 the prompt takes row 20, which leaves 19 rows of text.
  EXPECT_EQ(RowText(*line, 19), ShownLine(19));
  ASSERT_TRUE(Send(line.get(), "q"));
  EXPECT_EQ(Finish(), Exited(0));
  // Searches everything received, not the final screen, so text that was sent and later cleared
  // would be found too.
  EXPECT_FALSE(Contains(line->raw, "Line 20")) << "a page after Q";
}

// --- Refusals ------------------------------------------------------------------

TEST_F(ViewerTest, RefusesEverythingButTheOneFileGiven) {
  const std::string secret = Files() + "/secret.txt";
  ASSERT_TRUE(WriteFileBytes(secret, "SECRET CONTENT\r\n"));
  fs::create_directories(Files() + "/dir");
  fs::create_symlink(secret, Files() + "/link.txt");
  // The hand-over link's name outside the work directory, and in the work
  // directory pointing at a link, are links like any other.
  fs::create_symlink(secret, Files() + "/KVRVIEW.TXT");
  // Makes a chain: KVRVIEW.DOC leads to link.txt, which leads to secret.txt. The viewer may follow
  // the first step but must refuse the second, which is why the caller's message below names
  // link.txt.
  fs::create_symlink(Files() + "/link.txt", board().workDir + "/KVRVIEW.DOC");
  struct Case {
    std::vector<std::string> args;
    std::string callerText;
    std::string errorText;
    int exitCode;
  };
  // The caller sees just the last part of a path, while standard error gets the argument in full.
  // A file that cannot be shown ends with exit code 1, a wrong number of arguments with 2.
  const Case kCases[] = {
      {{Files() + "/dir"}, "Cannot show dir: a directory, not a file", Files() + "/dir: a directory, not a file", 1},
      {{Files() + "/link.txt"}, "Cannot show link.txt: a link to another file",
       Files() + "/link.txt: a link to another file", 1},
      {{Files() + "/KVRVIEW.TXT"}, "Cannot show KVRVIEW.TXT: a link to another file",
       Files() + "/KVRVIEW.TXT: a link to another file", 1},
      {{board().workDir + "/KVRVIEW.DOC"}, "Cannot show link.txt: a link to another file",
       board().workDir + "/KVRVIEW.DOC: a link to another file", 1},
      {{Files() + "/missing.txt"}, "Cannot show missing.txt: no such file", Files() + "/missing.txt: no such file", 1},
      {{"/dev/null"}, "Cannot show null: not a regular file", "/dev/null: not a regular file", 1},
      {{secret, secret}, "The viewer was given 2 files; it shows exactly one",
       "give exactly one file to show (2 given)", 2},
      {{}, "The viewer was given 0 files; it shows exactly one", "give exactly one file to show (0 given)", 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.callerText);
    ASSERT_NO_FATAL_FAILURE(Start(c.args));
    ASSERT_TRUE(WaitRow(24, kEndPrompt)) << ScreenText(*line);
    EXPECT_EQ(RowText(*line, 1), c.callerText);
    ASSERT_TRUE(Send(line.get(), "\r"));
    EXPECT_EQ(Finish(), Exited(c.exitCode));
    // Looks through the raw bytes, so the content would be noticed even if it was no longer on the
    // screen.
    EXPECT_FALSE(Contains(line->raw, "SECRET")) << "the other file was shown";
    EXPECT_EQ(Errors(), "kvr_view: " + c.errorText + "\n");
  }
}

TEST_F(ViewerTest, WithoutALineToTheCallerItSaysSoOnStandardError) {
  ASSERT_TRUE(WriteFileBytes(Files() + "/A.TXT", "text\r\n"));
  ASSERT_TRUE(WriteExitInfo(board(), MakeExitInfo()));
  ProgramSpec spec = DoorSpec(board(), "kvr_view", {Files() + "/A.TXT"});
  // Points the line at a descriptor that is not open in the child. Start is not used here because
  // it would attach a working caller; with none, standard error is the place where the failure
  // shows, along with exit code 3.
  SetEnvironment(&spec, "KVR_COM1", "fd:99");
  spec.errorFile = ErrorFile();
  door = std::make_unique<Running>();
  std::string error;
  ASSERT_TRUE(StartProgram(spec, door.get(), &error)) << error;
  EXPECT_EQ(Finish(), Exited(3));
  EXPECT_EQ(Errors(), "kvr_view: no line to the caller: KVR_COM1=fd:99: descriptor 99 is not open\n");
}

TEST_F(ViewerTest, FollowsTheListersHandOverLinkToAPlainFile) {
  ASSERT_TRUE(WriteFileBytes(Files() + "/with blank.txt", "HANDED OVER\r\n"));
  // The one link that is followed: it has the hand-over name, lies in the work directory and leads
  // straight to a regular file. The blank in the target's name must survive the hand-over.
  fs::create_symlink(Files() + "/with blank.txt", board().workDir + "/KVRVIEW.TXT");
  ASSERT_NO_FATAL_FAILURE(Start({board().workDir + "/KVRVIEW.TXT"}));
  ASSERT_TRUE(WaitRow(24, kEndPrompt)) << ScreenText(*line);
  EXPECT_EQ(RowText(*line, 1), "HANDED OVER");
  ASSERT_TRUE(Send(line.get(), "\r"));
  EXPECT_EQ(Finish(), Exited(0));
}

}  // namespace
}  // namespace kvr::harness
