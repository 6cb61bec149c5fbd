// kvr_board init; see board_init.h.
#include "tools/board_init.h"

#include "board/catalog_records.h"
#include "board/config_record.h"
#include "board/exit_info.h"
#include "board/file_names.h"
#include "board/protocol_table.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/held_file.h"
#include "platform/names.h"
#include "platform/text.h"

namespace kvr::board_tool {
namespace {

// The caller every telnet node and wrapper starts from: security 100, a
// 25-line screen, 5000 KB a day, file and message area and group 1.
constexpr uint16_t kTemplateSecurity = 100;
constexpr uint16_t kTemplateScreenLength = 25;
constexpr uint16_t kTemplateDownloadLimit = 5000;

// The result is false every time, so that a writer can end in "write || Fail(...)" and hand its
// own failure on in one expression. The number is the operating system's error as the failed call
// stored it; InitBoard calls this for the message alone and returns kFailure itself.
bool Fail(Streams io, const std::string& what, int failure) {
  io.err << "kvr_board: " << what << ": " << OsErrorText(failure) << "\n";
  return false;
}

// Fail stands behind ||, so it runs only after WriteFileBytes has returned false and has had its
// chance to set the error number.
bool WriteText(const std::string& path, std::string_view text, Streams io) {
  int failure = 0;
  return WriteFileBytes(path, AsBytes(text), &failure) || Fail(io, "cannot write " + path, failure);
}

// Every line gets its CR LF, the last one too, and an empty string becomes a blank line.
// DORINFO1.DEF needs this, since its third line is blank and the lines after it must keep their
// places.
std::string CrLfLines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) text += std::string(line) + "\r\n";
  return text;
}

// Builds the record in memory only; WriteRaDirectory puts it on disk. The braces zero the whole
// image first, so every field not set here is zero in EXITINFO.BBS.
ExitInfoImage TemplateCaller() {
  ExitInfoImage caller{};
  PutU16(caller, exit_info::kBaudRate, 38400);
  PutShortString(caller, exit_info::kUserName, exit_info::kNameLength, "New Caller");
  PutShortString(caller, exit_info::kHandle, exit_info::kHandleLength, "Caller");
  PutShortString(caller, exit_info::kLastDate, exit_info::kLastDateLength, "01-01-80");
  PutU16(caller, exit_info::kSecurity, kTemplateSecurity);
  PutU16(caller, exit_info::kScreenLength, kTemplateScreenLength);
  PutU16(caller, exit_info::kDownloadLimit, kTemplateDownloadLimit);
  for (size_t field : {exit_info::kFileArea, exit_info::kFileGroup, exit_info::kMessageArea,
                       exit_info::kMessageGroup})
    PutU16(caller, field, 1);
  return caller;
}

// KVR.CFG: the setup's defaults with this board's directories. The tag
// file's directory is relative, so that each node running in its own
// directory keeps its caller's tags; no banner until the sysop names one.
bool WriteConfig(const std::string& base, Streams io) {
  // Starting from DefaultConfig keeps every setting not named below at its default. The base must
  // end in a slash, because the directory names are simply joined to it.
  ConfigRecord config = DefaultConfig();
  SetConfigText(&config, config::kProtocolDir, base + "prog/");
  SetConfigText(&config, config::kTagFileDir, "ra/");
  SetConfigText(&config, config::kUploadDir, base + "upload/");
  SetConfigText(&config, config::kPrivateUploadDir, base + "pvup/");
  SetConfigText(&config, config::kBannerFile, "");
  int failure = 0;
  return SaveSetupConfig(base + "prog/KVR.CFG", config, &failure) ||
         Fail(io, "cannot write " + base + "prog/KVR.CFG", failure);
}

// KVRPROT.CFG: ZModem through dsz, started as DSZ.COM from the program
// directory; the download list named from the directory the doors run in.
bool WriteProtocols(const std::string& base, Streams io) {
  ProtocolTable table;
  // Only the first entry of the table is filled; the others stay as ProtocolTable constructs them.
  table[0].activationChar = "Z";
  table[0].name = "ZModem";
  // The doubled backslash is one character in the saved command: @ra\FILESDWN.LST.
  table[0].downloadCommand = "DSZ.COM port 1 sz @ra\\FILESDWN.LST";
  table[0].uploadCommand = "DSZ.COM port 1 rz *U";
  int failure = 0;
  return SaveProtocolTable(base + "prog/" + std::string(kProtocolFileName), table, &failure) ||
         Fail(io, "cannot write " + base + "prog/KVRPROT.CFG", failure);
}

// Writes the catalogs, the caller's record, the log and the door file in turn and stops at the
// first failure, with the message already printed. Files written before that stay. The directory
// itself must exist by then, and its path must end in a slash.
bool WriteRaDirectory(const std::string& ra, Streams io) {
  for (const CatalogKind* kind : {&FileAreaCatalog(), &FileGroupCatalog(), &MessageAreaCatalog(),
                                  &MessageGroupCatalog()}) {
    int failure = 0;
    // The empty list of records makes a catalog with no entries.
    if (!WriteCatalogFile(ra, kind->fileName, {}, &failure))
      return Fail(io, "cannot write " + CatalogFilePath(ra, kind->fileName), failure);
  }
  int failure = 0;
  ExitInfoImage caller = TemplateCaller();
  if (!WriteFileBytes(ra + "EXITINFO.BBS", caller, &failure)) return Fail(io, "cannot write EXITINFO.BBS", failure);
  return WriteText(ra + "RA.LOG", "", io) &&
         WriteText(ra + "DORINFO1.DEF",
                   CrLfLines({"KESTROVA", "SYSOP", "", "COM1", "38400 BAUD,N,8,1", "0", "NEW", "CALLER", "LINUX",
                              "1", "100", "60"}),
                   io);
}

// The paths printed are built from the absolute base, so the commands work from any current
// directory. The base already ends in a slash, which is why "ra" and "prog/" follow it directly.
void PrintNextSteps(const std::string& base, Streams io) {
  io.out << "made an empty board in " << base << "\n\nNext steps:\n"
         << "  1. the programs beside KVR.CFG: cp -a /usr/local/lib/kestrova/. " << base << "prog/\n"
         << "     (or: make install PROGDIR=" << base << "prog), then " << base << "prog/kvr_stp to check KVR.CFG\n"
         << "  2. groups and areas:\n"
         << "       kvr_board --ra " << base << "ra group add --name \"Main files\"\n"
         << "       kvr_board --ra " << base << "ra area add --name \"Utilities\" --directory " << base
         << "files/utils --create\n"
         << "       kvr_board --ra " << base << "ra msggroup add --name \"Local\"\n"
         << "       kvr_board --ra " << base << "ra msgarea add --name \"General\"\n"
         << "  3. files: copy them into an area's directory, then give them their entries in its FILES.BBS\n"
         << "     with the descriptions inside the archives (--dry-run first shows what it would add):\n"
         << "       kvr_board --ra " << base << "ra import 1\n"
         << "     kvr_board --ra " << base << "ra check finds what does not match\n"
         << "  4. online: kvr_telnetd --board " << base << " (ra/EXITINFO.BBS is every caller's record)\n";
}

}  // namespace

// All checks of the path come before the first change on disk, so a refused path leaves nothing
// behind. Once directories are being made nothing is rolled back: a later failure returns kFailure
// and leaves what was made so far. An empty argument alone gives kUsage.
int InitBoard(const std::string& directory, Streams io) {
  if (directory.empty()) {
    io.err << "kvr_board: init needs a directory\n";
    return kUsage;
  }
  // A relative path is placed under the current directory, since KVR.CFG stores absolute ones.
  // With the current directory /srv, "board/" becomes /srv/board/, loses its slash below, and
  // gives the base /srv/board/. The size test below keeps a lone "/" from being emptied.
  std::string root = directory.front() == '/' ? directory : CurrentDirectory() + "/" + directory;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const std::string base = root + "/";
  // The doors cut paths at the first blank, in command lines and logs.
  if (base.find(' ') != std::string::npos) {
    io.err << "kvr_board: the board's path \"" << base << "\" holds a blank; choose one without\n";
    return kFailure;
  }
  // "upload/" is the longest name WriteConfig adds to the base, so this one length also covers
  // prog/ and pvup/.
  const std::string longest = base + "upload/";
  // The second test leaves room for an area directory with a name of eight characters. A base of
  // 20 characters gives 27 for the upload path and 35 for the area path; a length equal to its
  // limit still passes.
  if (longest.size() > kConfigTextLength || (base + "files/12345678/").size() > file_area::kDirectoryLength) {
    io.err << "kvr_board: the board's path \"" << base << "\" is too long: KVR.CFG holds paths of "
           << kConfigTextLength << " characters and an area's directory " << file_area::kDirectoryLength
           << "; choose a shorter one\n";
    return kFailure;
  }
  int failure = 0;
  // There is no default case: a kind added to PathKind would fall past the switch and on to making
  // the subdirectories, so it needs its own case here.
  switch (KindOfPath(root, &failure)) {
    case PathKind::kMissing:
      if (!MakeDirectories(root, &failure)) {
        Fail(io, "cannot make " + root, failure);
        return kFailure;
      }
      break;
    case PathKind::kDirectory: {
      std::string hostDir;
      // No value means that the listing failed, which is kept apart from an empty list; otherwise
      // an unreadable directory would pass for an empty one.
      std::optional<std::vector<std::string>> names = FindNames(base + "*.*", &hostDir);
      if (!names) {
        io.err << "kvr_board: cannot read " << root << "\n";
        return kFailure;
      }
      if (!names->empty()) {
        io.err << "kvr_board: " << root << " is not empty; init makes a board only in a new or empty directory\n";
        return kFailure;
      }
      break;
    }
    case PathKind::kRegular:
    case PathKind::kLink:
    case PathKind::kOther:
      // A path reported as a link is refused like a plain file, whatever it leads to.
      io.err << "kvr_board: " << root << " is not a directory\n";
      return kFailure;
  }
  // The order matters: ra has to be there before ra/CDROM is made in it.
  for (const char* sub : {"ra", "ra/CDROM", "prog", "files", "upload", "pvup", "nodes"})
    if (!MakeDirectory(base + sub, &failure)) {
      Fail(io, "cannot make " + base + sub, failure);
      return kFailure;
    }
  // These come after the directories they write into. Each has already printed its own reason when
  // it returns false, so only the exit code is left to give, and the next steps are not shown for
  // a half-made board.
  if (!WriteRaDirectory(base + "ra/", io) || !WriteConfig(base, io) || !WriteProtocols(base, io)) return kFailure;
  PrintNextSteps(base, io);
  return kOk;
}

}  // namespace kvr::board_tool
