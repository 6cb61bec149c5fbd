// The demo board's contents and its builder; see board_builder.h. Every
// file's bytes are made here (texts, FILE_ID.DIZ, filler from a fixed number
// sequence), ZIP archives through libzip, ARJ archives by running arj in a
// scratch directory under the root that is removed afterwards.
#include "demo/board_builder.h"

#include <zip.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <system_error>

#include "board/catalog_records.h"
#include "board/exit_info.h"
#include "board/protocol_table.h"
#include "board/tag_file.h"
#include "demo/demo_screens.h"
#include "door/config.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

namespace kvr::demo {
namespace {

namespace fs = std::filesystem;

// Seconds in a day; file ages are counted in days, while dates are seconds since 1970.
constexpr int64_t kDay = 24 * 60 * 60;
// Bounds a single arj run, so that a hanging arj cannot stall the build.
constexpr int kArjTimeLimitMs = 30000;

// A member of an archive.
struct Member {
  // Serves as the entry name in a ZIP and as a file name in arj's scratch directory, so it must be
  // a plain name without directories.
  std::string name;
  std::string bytes;
};

// A `counter` below 0 leaves the counter out of the listing. What `filler` means depends on the
// kind: the size of the .DAT member in an archive, the length a text is filled up to, and nothing
// for the ANSI picture. The uploader stays empty unless the caller sets it afterwards.
DemoFile File(std::string name, FileKind kind, int counter, int ageDays, std::string description,
              std::vector<std::string> more = {}, size_t filler = 0) {
  DemoFile file;
  file.name = std::move(name);
  file.kind = kind;
  file.counter = counter;
  file.ageDays = ageDays;
  file.description = std::move(description);
  file.more = std::move(more);
  file.filler = filler;
  return file;
}

// `directory` is relative to the board's root. The record's own directory is left unset here,
// because the full path is known only once BuildDemoBoard has the root; security and further flags
// are set by MakeDemoPlan on the areas that need them.
DemoArea Area(std::string name, std::string directory, uint16_t group, std::vector<DemoFile> files) {
  DemoArea area;
  area.record.name = std::move(name);
  area.record.attributes = kAreaNewFiles;
  area.record.group = group;
  area.directory = std::move(directory);
  area.files = std::move(files);
  return area;
}

// Replaces the file's whole contents. The date is a separate step, SetFileDate, which has to come
// after the last write.
bool WriteText(const fs::path& path, std::string_view bytes, std::string* error) {
  int failure = 0;
  if (WriteFileBytes(path.string(), AsBytes(bytes), &failure)) return true;
  *error = "cannot write " + path.string() + ": " + OsErrorText(failure);
  return false;
}

// `when` is in seconds since 1970, UTC; file_clock may count from another epoch, so the value goes
// through from_sys instead of being used directly.
bool SetFileDate(const fs::path& path, int64_t when, std::string* error) {
  std::error_code failure;
  auto stamp = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(when)));
  fs::last_write_time(path, stamp, failure);
  if (!failure) return true;
  *error = "cannot date " + path.string() + ": " + failure.message();
  return false;
}

// Makes missing parents as well. A directory that already exists is no failure, so a board can be
// built again over an old one.
bool MakeDirectories(const fs::path& path, std::string* error) {
  std::error_code failure;
  fs::create_directories(path, failure);
  if (!failure) return true;
  *error = "cannot make " + path.string() + ": " + failure.message();
  return false;
}

// Joins lines with CR LF after each.
std::string CrLfLines(const std::vector<std::string>& lines) {
  // An empty string in the list becomes an empty line, and the last line gets its CR LF too; an
  // empty list gives an empty text.
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The file's FILE_ID.DIZ: its description lines, then the board's line.
std::string DizText(const DemoFile& file) {
  // Shares `description` and `more` with ListEntry, so the text inside the archive and the one in
  // the listing agree.
  std::vector<std::string> lines{file.description};
  lines.insert(lines.end(), file.more.begin(), file.more.end());
  lines.push_back("-- from the Kestrova demo board --");
  return CrLfLines(lines);
}

// A text about the file, filled with numbered notes up to `size` bytes.
std::string DocumentText(const DemoFile& file, size_t size) {
  // The row of '=' is as long as the name, which underlines it.
  std::vector<std::string> lines{file.name, Replicate(static_cast<int>(file.name.size()), '='), "",
                                 file.description};
  lines.insert(lines.end(), file.more.begin(), file.more.end());
  lines.insert(lines.end(), {"", "This file lives on the Kestrova demo board. It holds no program: it is",
                             "here so that you can list it, tag it, download it and unpack it.", ""});
  std::string text = CrLfLines(lines);
  // The size is tested before each note is added, so the text ends with a whole line and may run
  // past `size` by part of one note. A size smaller than the heading adds no notes: the heading is
  // never cut.
  for (int note = 1; text.size() < size; ++note)
    text += "Note " + IntToStr(note) + ": the quick kestrel hovers over the lazy hills of the board.\r\n";
  return text;
}

// Bytes that do not compress, the same for the same name on every run.
std::string Filler(std::string_view seedName, size_t size) {
  // Folds the name into a 32-bit starting state, byte by byte; unsigned overflow wraps and is
  // wanted here. Files with different names thus get different filler without any random source.
  uint32_t state = 2166136261u;
  for (char c : seedName) state = (state ^ static_cast<uint8_t>(c)) * 16777619u;
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // Takes the top byte of the state, since the low bits of such a generator repeat after a short
    // period and would compress.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Cuts at the first dot, so "SQUEEZE.ZIP" gives "SQUEEZE"; a name without a dot comes back whole,
// as find then returns npos.
std::string BaseName(std::string_view name) { return std::string(name.substr(0, name.find('.'))); }

// The same members go into ZIP and ARJ archives. SQUEEZE.ZIP gets FILE_ID.DIZ, SQUEEZE.TXT of
// about 1500 bytes and SQUEEZE.DAT of 24000; an archive with filler 0 has just the first two.
std::vector<Member> ArchiveMembers(const DemoFile& file) {
  std::string base = BaseName(file.name);
  std::vector<Member> members{{"FILE_ID.DIZ", DizText(file)}, {base + ".TXT", DocumentText(file, 1500)}};
  if (file.filler > 0) members.push_back({base + ".DAT", Filler(file.name, file.filler)});
  return members;
}

// Collects the members in a libzip handle and writes them in one go at zip_close. `members` must
// stay alive and unchanged until then, because the sources point into its strings.
bool WriteZip(const fs::path& path, const std::vector<Member>& members, int64_t when, std::string* error) {
  int failure = 0;
  // ZIP_TRUNCATE drops the contents of an archive left by an earlier build; without it the new
  // members would be added to the old ones.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &failure);
  if (zip == nullptr) {
    // There is no handle to ask after a failed open, so the message is made from the error code.
    // It is copied into `error` before zip_error_fini releases the object that holds it.
    zip_error_t reason;
    zip_error_init_with_code(&reason, failure);
    *error = "cannot make " + path.string() + ": " + zip_error_strerror(&reason);
    zip_error_fini(&reason);
    return false;
  }
  bool ok = true;
  for (const Member& member : members) {
    // The final 0 tells libzip not to free the buffer, which belongs to the member's string.
    zip_source_t* source = zip_source_buffer(zip, member.bytes.data(), member.bytes.size(), 0);
    zip_int64_t index = source == nullptr ? -1 : zip_file_add(zip, member.name.c_str(), source, ZIP_FL_ENC_CP437);
    if (index < 0) {
      // zip_file_add takes over the source only when it succeeds; after a failure it is still ours
      // to free, and after a success freeing it would be a double release.
      if (source != nullptr) zip_source_free(source);
      ok = false;
      break;
    }
    // Compression and date are set by the entry's index, so they can follow only after the add has
    // returned it. The 9 asks for the strongest deflate level.
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    zip_file_set_mtime(zip, static_cast<zip_uint64_t>(index), static_cast<time_t>(when), 0);
  }
  // zip_close frees the handle only on success. On failure, or when a member could not be added,
  // the handle is still open: its message is read first, then zip_discard releases it without
  // writing.
  if (ok && zip_close(zip) == 0) return true;
  *error = "cannot write " + path.string() + ": " + zip_strerror(zip);
  zip_discard(zip);
  return false;
}

// Packs the members with arj, run in a scratch directory of the root.
bool WriteArj(const fs::path& path, const std::vector<Member>& members, int64_t when, const fs::path& scratch,
              const std::string& arjProgram, std::string* error) {
  std::error_code ignored;
  // Clears what an earlier run may have left. The result is ignored because a directory that does
  // not exist yet is the usual case.
  fs::remove_all(scratch, ignored);
  if (!MakeDirectories(scratch, error)) return false;
  ChildSpec spec;
  spec.path = arjProgram;
  // "a" adds files to an archive, -e stores names without paths, -y answers arj's questions with
  // yes. The archive's path has to be absolute, since arj runs in the scratch directory;
  // BuildDemoBoard sees to that by making the root absolute.
  spec.argv = {"arj", "a", "-e", "-y", path.string()};
  for (const Member& member : members) {
    // The date is set before arj runs, because arj stores the date it finds on the file.
    if (!WriteText(scratch / member.name, member.bytes, error) || !SetFileDate(scratch / member.name, when, error))
      return false;
    // The bare name is enough, as the child's directory is the scratch directory.
    spec.argv.push_back(member.name);
  }
  spec.directory = scratch.string();
  // With all three streams on the null device arj cannot wait for a key or write into the
  // builder's own output; what is left to judge by is how it ended.
  spec.input.kind = ChildStreamKind::kNullDevice;
  spec.output.kind = ChildStreamKind::kNullDevice;
  spec.error.kind = ChildStreamKind::kNullDevice;
  spec.timeLimitMs = kArjTimeLimitMs;
  ChildResult result = RunChild(spec);
  // Removes the scratch directory before the result is looked at, so a failed arj run is cleaned
  // up as well.
  fs::remove_all(scratch, ignored);
  // An exit code counts only for a program that ended by itself; any other end is a failure.
  if (result.end == ChildEnd::kExited && result.exitCode == 0) return true;
  *error = "arj could not make " + path.string();
  return false;
}

// Writes one file of an area with its date.
bool WriteDemoFile(const fs::path& directory, const DemoFile& file, const BuildOptions& options,
                   const fs::path& scratch, std::string* error) {
  fs::path path = directory / file.name;
  // The file's date and, in an archive, the date of its members. An age of 2 days gives now -
  // 172800.
  int64_t when = options.now - file.ageDays * kDay;
  bool written = false;
  switch (file.kind) {
    case FileKind::kZip:
      written = WriteZip(path, ArchiveMembers(file), when, error);
      break;
    case FileKind::kArj:
      written = WriteArj(path, ArchiveMembers(file), when, scratch, options.arjProgram, error);
      break;
    case FileKind::kText:
      // For a text, `filler` is the length DocumentText fills up to.
      written = WriteText(path, DocumentText(file, file.filler), error);
      break;
    case FileKind::kAnsi:
      written = WriteText(path, KestrelPicture(), error);
      break;
  }
  // Dating comes last, since writing the file sets its date to the present; it is skipped when
  // writing failed, so `error` keeps the first message.
  return written && SetFileDate(path, when, error);
}

// The FILES.BBS lines of one file: the name in 13 columns, the counter,
// the description, then " +" continuation lines. An uploaded file's entry
// is the upload door's: "[000]" alone, the description lines, the credit.
std::vector<std::string> ListEntry(const DemoFile& file, int64_t now) {
  // An 8.3 name has at most 12 characters, so 13 columns leave at least one blank before what
  // follows.
  std::string head = PadRight(file.name, 13);
  std::vector<std::string> lines;
  // The uploader decides the form of the entry; `counter` is not looked at in this branch.
  // HELLOKV.ZIP becomes "HELLOKV.ZIP  [000]" with its description on the next line.
  if (!file.uploader.empty()) {
    lines.push_back(head + "[000]");
    lines.push_back(" +" + file.description);
    for (const std::string& more : file.more) lines.push_back(" +" + more);
    // The same sum as in WriteDemoFile, so the credit shows the moment the file is dated, in local
    // time.
    LocalDateTime when = LocalFromEpoch(now - file.ageDays * kDay);
    lines.push_back(" +(Uploaded by " + file.uploader + " on " + DateString(when) + " at " + TimeString(when) + ")");
    return lines;
  }
  if (file.counter >= 0) {
    std::string count = IntToStr(file.counter);
    // Zeros pad the counter to three digits: 8 becomes "[008] " and 117 stays "[117] ". The size
    // test keeps the unsigned subtraction from wrapping for counters of four digits or more.
    head += "[" + std::string(count.size() < 3 ? 3 - count.size() : 0, '0') + count + "] ";
  }
  lines.push_back(head + file.description);
  for (const std::string& more : file.more) lines.push_back(" +" + more);
  return lines;
}

// Guards the fixed-length text fields of the records. A text of exactly `length` bytes still fits;
// a longer one stops the build with a message, since a shortened path would name another
// directory.
bool FitsField(const std::string& text, size_t length, const char* field, std::string* error) {
  if (text.size() <= length) return true;
  *error = std::string(field) + " \"" + text + "\" is longer than " + IntToStr(static_cast<int64_t>(length)) +
           " characters; make the board in a directory with a shorter path";
  return false;
}

// The catalogs through the board tool's own writer (each record encoded,
// the file written beside the old one and renamed over it, under the lock).
bool WriteCatalogs(const fs::path& ra, const DemoPlan& plan, std::string* error) {
  std::vector<uint8_t> files, fileGroups, messageAreas, messageGroups;
  auto append = [](std::vector<uint8_t>* catalog, const std::vector<uint8_t>& record) {
    catalog->insert(catalog->end(), record.begin(), record.end());
  };
  // Records are appended in plan order, and this order gives the areas their numbers.
  // BuildDemoBoard counts the same way when it names a CD-ROM's list, so sorting or skipping here
  // would part the two.
  for (const DemoArea& area : plan.fileAreas) append(&files, EncodeFileArea(area.record));
  for (const GroupRecord& group : plan.fileGroups) append(&fileGroups, EncodeGroup(group));
  for (const MessageAreaRecord& area : plan.messageAreas) append(&messageAreas, EncodeMessageArea(area));
  for (const GroupRecord& group : plan.messageGroups) append(&messageGroups, EncodeGroup(group));
  const std::string raText = ra.string();
  // Shared by the four catalogs; each failure is reported with the full path of its file.
  auto write = [&](const CatalogKind& kind, const std::vector<uint8_t>& bytes) {
    int failure = 0;
    if (WriteCatalogFile(raText, kind.fileName, bytes, &failure)) return true;
    *error = "cannot write " + CatalogFilePath(raText, kind.fileName) + ": " + OsErrorText(failure);
    return false;
  };
  int failure = 0;
  // Writes the tag file with the plan's tagged names, so the board starts with something tagged.
  if (!WriteFileBytes((ra / "BBSTAGFL.1").string(), NewTagFile(plan.tagged), &failure)) {
    *error = "cannot write " + (ra / "BBSTAGFL.1").string() + ": " + OsErrorText(failure);
    return false;
  }
  // Stops at the first catalog that fails; those written before it stay on disk.
  return write(FileAreaCatalog(), files) && write(FileGroupCatalog(), fileGroups) &&
         write(MessageAreaCatalog(), messageAreas) && write(MessageGroupCatalog(), messageGroups);
}

// The drop files of a door run: the demo caller on COM1, last call a few days back.
bool WriteDropFiles(const fs::path& ra, int64_t now, std::string* error) {
  LocalDateTime lastCall = LocalFromEpoch(now - kDemoCallerLastCallDaysAgo * kDay);
  // Month, day and two-digit year: 5 March 1997 becomes "03-05-97".
  std::string lastDate = TwoDigits(lastCall.month) + "-" + TwoDigits(lastCall.day) + "-" +
                         TwoDigits(static_cast<unsigned>(lastCall.year % 100));
  // The image starts as all zeros, so every field not set below reads as 0 or as an empty string.
  ExitInfoImage caller{};
  // 38400 fits an unsigned 16-bit field but not a signed one. DORINFO1.DEF below states the same
  // speed, and the two should be changed together.
  PutU16(caller, exit_info::kBaudRate, 38400);
  PutShortString(caller, exit_info::kUserName, exit_info::kNameLength, "Demo Caller");
  PutShortString(caller, exit_info::kHandle, exit_info::kHandleLength, "Demo");
  PutShortString(caller, exit_info::kLastDate, exit_info::kLastDateLength, lastDate);
  PutU16(caller, exit_info::kSecurity, kDemoCallerSecurity);
  PutU16(caller, exit_info::kScreenLength, kDemoCallerScreenLength);
  PutU16(caller, exit_info::kDownloadLimit, 5000);
  // Areas and groups count from 1, so the caller starts in the first of each in the plan.
  PutU16(caller, exit_info::kFileArea, 1);
  PutU16(caller, exit_info::kFileGroup, 1);
  PutU16(caller, exit_info::kMessageArea, 1);
  PutU16(caller, exit_info::kMessageGroup, 1);
  int failure = 0;
  if (!WriteFileBytes((ra / "EXITINFO.BBS").string(), caller, &failure)) {
    *error = "cannot write EXITINFO.BBS: " + OsErrorText(failure);
    return false;
  }
  // The lines of this file are known by their position alone, so none may be left out or moved.
  // The security level comes from the same constant as in EXITINFO.BBS, so a door sees the same
  // caller through either file.
  return WriteText(ra / "DORINFO1.DEF",
                   CrLfLines({"KESTROVA DEMO", "SYSOP", "OF KESTROVA", "COM1", "38400 BAUD,N,8,1", "0", "DEMO",
                              "CALLER", "Kestrova Hills", "1", IntToStr(kDemoCallerSecurity), "60"}),
                   error);
}

// KVR.CFG with the board's directories and colours that show on black.
bool WriteConfig(const std::string& base, std::string* error) {
  // Starts from the defaults, so a setting missing from the two tables below keeps its default.
  // `base` must end in a slash, as the paths are made by plain joining.
  ConfigRecord config = DefaultConfig();
  // Each pair is a field's offset in the record and the text to put there.
  const std::pair<size_t, std::string> kTexts[] = {
      {config::kProtocolDir, base + kProgramDir + "/"},
      // Relative to the directory the doors run in, so that each telnet node,
      // running in its own directory, keeps its caller's tags apart.
      {config::kTagFileDir, std::string(kRaDir) + "/"},
      {config::kUploadDir, base + kUploadDir + "/"},
      {config::kPrivateUploadDir, base + kPrivateUploadDir + "/"},
      {config::kBannerFile, base + kProgramDir + "/BANNER.TXT"},
      {config::kCommercialFile, ""},
      // Found by the program search in the current directory and on PATH,
      // which holds the program directory in the demo and on a telnet node.
      {config::kViewerCommand, "kvr_view @"},
      {config::kVirusCheckCommand, ""},
  };
  for (const auto& [offset, text] : kTexts) {
    // Checked before the text is stored; a path that is too long ends the build before KVR.CFG is
    // saved.
    if (!FitsField(text, kConfigTextLength, "the KVR.CFG path", error)) return false;
    SetConfigText(&config, offset, text);
  }
  // One-byte settings, again as offset and value. The colours are attribute numbers from 0 to 15.
  const std::pair<size_t, uint8_t> kBytes[] = {
      {config::kLowerCaseColor, 7},   {config::kUpperCaseColor, 15},  {config::kOtherCharColor, 3},
      {config::kDigitColor, 11},      {config::kCounterColor, 13},    {config::kFileNameColor, 14},
      {config::kFileSizeColor, 3},    {config::kMenuNormalColor, 7},  {config::kMenuHighlightFg, 15},
      {config::kMenuHighlightBg, 1},  {config::kPlainDescColor, 7},   {config::kIceListing, 1},
      {config::kLogoffAfterTransfer, 1},
      {config::kNewArchiveType, static_cast<uint8_t>(ArchiveType::kNone)},
  };
  for (const auto& [offset, value] : kBytes) SetConfigByte(&config, offset, value);
  int failure = 0;
  if (SaveSetupConfig(base + kProgramDir + "/KVR.CFG", config, &failure)) return true;
  *error = "cannot write KVR.CFG: " + OsErrorText(failure);
  return false;
}

// KVRPROT.CFG: ZModem through the protocol front end, which the doors start
// as DSZ.COM from the program directory. The download list is named from the
// board's root, the directory the doors run in, so the line stays within its
// 60 characters wherever the board lies; "*U" becomes the upload directory.
bool WriteProtocols(const std::string& base, std::vector<std::string>* notes, std::string* error) {
  // Only the first entry is filled in; the others stay as the table's constructor leaves them.
  ProtocolTable table;
  table[0].activationChar = "Z";
  table[0].name = "ZModem";
  table[0].downloadCommand = std::string("DSZ.COM port 1 sz @") + kRaDir + "\\FILESDWN.LST";
  table[0].uploadCommand = "DSZ.COM port 1 rz *U";
  // The upload command as it would look with the private upload directory in place of "*U". It
  // serves to measure the length and is not stored.
  std::string longestUpload = "DSZ.COM port 1 rz " + base + kPrivateUploadDir + "/";
  // A note and not an error: the download command does not contain the board's path, so downloads
  // work wherever the board lies.
  if (longestUpload.size() > kProtocolCommandLength)
    notes->push_back("the upload command \"" + longestUpload + "\" is cut to 60 characters here; uploads need a "
                     "board with a shorter path");
  int failure = 0;
  if (SaveProtocolTable(base + kProgramDir + "/KVRPROT.CFG", table, &failure)) return true;
  *error = "cannot write KVRPROT.CFG: " + OsErrorText(failure);
  return false;
}

}  // namespace

// Describes the board without touching the disk. Areas name their group by its position in the
// group list, counted from 1, so the order of the groups matters as much as that of the areas.
DemoPlan MakeDemoPlan() {
  DemoPlan plan;
  plan.fileGroups = {{"Utilities & Communications", 0}, {"Art, Text & Music", 0}, {"Games & Doors", 0}};

  // NEWUSER.TXT has the counter -1 and is listed without brackets. The number after the counter is
  // the age in days.
  DemoArea picks = Area("Sysop's Picks", "files/picks", 1,
                        {File("KESTROVA.ZIP", FileKind::kZip, 12, 0, "Kestrova file section: a tour for callers",
                              {"Read this first: keys, tags and downloads.", "Holds a quick reference card."}),
                         File("RULES.TXT", FileKind::kText, 45, 200, "House rules of the Kestrova board", {}, 2400),
                         File("NEWUSER.TXT", FileKind::kText, -1, 2, "What to do on your first call", {}, 1800)});
  // Area() sets no group flags, so this one is added to the finished area.
  picks.record.groupFlags = kAreaAllGroups;

  // ARJTOOLS.ARJ, like every ARJ file in the plan, is left out of the board when arj is not
  // installed.
  DemoArea archivers =
      Area("Archivers & Packers", "files/arc", 1,
           {File("SQUEEZE.ZIP", FileKind::kZip, 31, 400, "Squeeze 2.1: a tiny LZ packer",
                 {"Packs, lists and tests .SQZ archives."}, 24000),
            File("ARJTOOLS.ARJ", FileKind::kArj, 8, 1, "Helpers for ARJ archives: list, test, fix", {}, 9000),
            File("DIZMAKER.ZIP", FileKind::kZip, 3, 5, "Write FILE_ID.DIZ files the easy way",
                 {"Asks five questions, writes the DIZ,", "checks its width: 45 columns, 10 lines."}, 6000)});

  DemoArea comms = Area("Terminals & Comms", "files/comms", 1,
                        {File("TERMINUS.ZIP", FileKind::kZip, 117, 90, "Terminus 3.0: ANSI terminal with ZModem",
                              {"Dialing directory, scripts, 16 colours.", "Works with any FOSSIL driver."}, 61000),
                         File("FOSSILGD.TXT", FileKind::kText, 22, 600, "A plain guide to FOSSIL serial drivers", {},
                              7200),
                         File("MODEMINI.ARJ", FileKind::kArj, 4, 0, "Init strings for forty modems, tested", {}, 3000)});

  // KESTREL.ANS needs no filler: WriteDemoFile takes its bytes from KestrelPicture().
  DemoArea art = Area("ANSI Art & Demos", "files/art", 2,
                      {File("KESTREL.ANS", FileKind::kAnsi, 19, 6, "Kestrel over the hills, an 80x24 ANSI"),
                       File("ARTPACK1.ZIP", FileKind::kZip, 27, 2, "Kestrova art pack #1: logos and menus",
                            {"Twelve screens in code page 437,", "drawn for 80 columns and 25 rows."}, 33000),
                       File("PLASMA.ARJ", FileKind::kArj, 10, 120, "Plasma: a 4 KB intro for VGA", {}, 4096)});

  // BBSLINGO.TXT is named again in plan.tagged below; a new name has to be put in both places.
  DemoArea text = Area("Text Files & Zines", "files/text", 2,
                       {File("KVRZINE1.ZIP", FileKind::kZip, 14, 30, "Kestrova Zine #1: how the board began",
                             {"Interviews with the first ten callers."}, 12000),
                        File("KVRZINE2.ZIP", FileKind::kZip, 6, 1, "Kestrova Zine #2: ZModem explained",
                             {"Windows, CRCs, crash recovery."}, 15000),
                        File("BBSLINGO.TXT", FileKind::kText, 33, 365, "A glossary of BBS words, ANSI to ZModem", {},
                             9600)});

  DemoArea music = Area("Music & Trackers", "files/music", 2,
                        {File("NIGHTFLY.ARJ", FileKind::kArj, 21, 45, "Nightfly: a 4-channel module, 3:12", {}, 48000),
                         File("TRACKHLP.ZIP", FileKind::kZip, -1, 4, "Beginner's notes on tracker music",
                              {"Patterns, samples and effects."}, 5000)});

  DemoArea doors = Area("Door Games", "files/doors", 3,
                        {File("STARTRAD.ZIP", FileKind::kZip, 52, 150, "Star Traders: a space trading door",
                              {"Up to 200 players, inter-BBS ready."}, 72000),
                         File("DRAGONS.ARJ", FileKind::kArj, 18, 2, "Dragon's Keep: a dungeon crawl door", {}, 39000)});

  DemoArea games = Area("Shareware Games", "files/games", 3,
                        {File("TETRIKA.ZIP", FileKind::kZip, 66, 300, "Tetrika: falling blocks, 12 levels", {}, 41000),
                         File("MINEHUNT.ZIP", FileKind::kZip, 9, 6, "Mine hunt with hints and PC speaker sound", {},
                              18000),
                         File("MAZERUN.ARJ", FileKind::kArj, 1, 0, "Maze runner for two at one keyboard", {}, 22000)});

  DemoArea cdrom = Area("Kestrova CD-ROM, volume 1", "cdrom", 1,
                        {File("CDINDEX.TXT", FileKind::kText, 2, 700, "Index of everything on this disc", {}, 3000),
                         File("OLDGAMES.ZIP", FileKind::kZip, 40, 700, "Twenty games from the early days",
                              {"Text adventures, a lander, a snake."}, 90000),
                         File("UTILPAK.ARJ", FileKind::kArj, 11, 700, "Disc utilities bundle, volume one", {}, 52000)});
  // Added with |= so that kAreaNewFiles from Area() stays set. BuildDemoBoard tests this bit to
  // decide where the area's list goes.
  cdrom.record.attributes |= kAreaCdRom;

  DemoArea sysop = Area("Sysop's Back Room", "files/sysop", 1,
                        {File("NODECFG.ZIP", FileKind::kZip, 0, 10, "Node configuration backups", {}, 8000),
                         File("CALLERS.TXT", FileKind::kText, -1, 1, "Caller statistics of this month", {}, 2600)});
  // The same level as the "Sysop Corner" message group and its lounge below.
  sysop.record.security = 200;

  // BuildDemoBoard compares this directory with kUploadDir to know the list that gets no heading,
  // so the two must stay the same text.
  DemoArea uploads = Area("New Uploads", "upload", 1, {});
  DemoFile hello = File("HELLOKV.ZIP", FileKind::kZip, 0, 2, "Hello, Kestrova! A greeting card in ANSI",
                        {"Made on my first call to the board."}, 2000);
  // File() has no parameter for the uploader. It is set before the push_back, which copies the
  // file; a later change to `hello` would not reach the area.
  hello.uploader = "Mira";
  uploads.files.push_back(hello);

  // The order here is the numbering of the areas: the CD-ROM is the ninth, so its list is
  // CDROM/FILES.9. The areas are copied, so they must be complete by this line.
  plan.fileAreas = {picks, archivers, comms, art, text, music, doors, games, cdrom, sysop, uploads};

  plan.messageGroups = {{"Local Talk", 0}, {"Kestrova Net", 0}, {"Sysop Corner", 200}};
  // The last number of each area is its message group, counted from 1 in the list above.
  plan.messageAreas = {{"General Chatter", 0, 1},  {"Buy, Sell & Swap", 0, 1},  {"Help Desk", 0, 1},
                       {"Net Announcements", 0, 2}, {"Net Chat", 0, 2},          {"Sysop Lounge", 200, 3}};
  plan.tagged = {"BBSLINGO.TXT"};
  return plan;
}

// Makes the directories, then each area's files and list, and after that the catalogs, drop files,
// configuration and display files. The first failure ends the build with its reason in `error`,
// and what was written before stays on disk. `notes` collects what the board lacks without being a
// failure.
bool BuildDemoBoard(const std::string& rootText, const BuildOptions& options, std::vector<std::string>* notes,
                    std::string* error) {
  // Made absolute because arj runs in another directory and because the paths are stored in
  // records and in KVR.CFG.
  fs::path root = fs::absolute(rootText).lexically_normal();
  std::string base = root.string();
  // "/demo" becomes "/demo/", while a root given as "." already ends in a slash after normalizing;
  // either way the joins below get exactly one.
  if (base.back() != '/') base += '/';
  // The doors cut paths at the first blank (in command lines and logs), as on DOS.
  if (base.find(' ') != std::string::npos) {
    *error = "the board's path \"" + base + "\" holds a blank; choose one without";
    return false;
  }
  fs::path ra = root / kRaDir;
  for (const char* dir : {kRaDir, kProgramDir, kUploadDir, kPrivateUploadDir, kWorkDir})
    if (!MakeDirectories(root / dir, error)) return false;
  if (!MakeDirectories(ra / "CDROM", error)) return false;

  DemoPlan plan = MakeDemoPlan();
  fs::path scratch = root / ".arj-scratch";
  for (size_t i = 0; i < plan.fileAreas.size(); ++i) {
    // A reference, not a copy: the directory stored in the record has to reach the plan that
    // WriteCatalogs encodes after the loop.
    DemoArea& area = plan.fileAreas[i];
    fs::path directory = root / area.directory;
    area.record.directory = base + area.directory + "/";
    // The length is checked first, so no directory is made for an area whose path the record
    // cannot hold.
    if (!FitsField(area.record.directory, file_area::kDirectoryLength, "the area directory", error) ||
        !MakeDirectories(directory, error))
      return false;
    std::vector<std::string> lines;
    // A heading and an empty line, which the lister passes over; the upload
    // door's list starts with its first entry.
    if (area.directory != kUploadDir) lines = {"=== " + area.record.name + " ===", ""};
    for (const DemoFile& file : area.files) {
      // The file is skipped before both writing and listing, so the list does not offer a file
      // that is not there.
      if (file.kind == FileKind::kArj && options.arjProgram.empty()) {
        notes->push_back("left out " + file.name + ": arj is not installed");
        continue;
      }
      // The list entry follows once the file exists; both work out the date from options.now, so
      // they agree.
      if (!WriteDemoFile(directory, file, options, scratch, error)) return false;
      std::vector<std::string> entry = ListEntry(file, options.now);
      lines.insert(lines.end(), entry.begin(), entry.end());
    }
    // A CD-ROM's list cannot lie on the disc: the BBS keeps it as CDROM\FILES.<area number>.
    fs::path list = (area.record.attributes & kAreaCdRom) != 0 ? ra / "CDROM" / ("FILES." + IntToStr(static_cast<int64_t>(i + 1)))
                                             : directory / "FILES.BBS";
    // Written for an area without files as well.
    if (!WriteText(list, CrLfLines(lines), error)) return false;
  }

  // Must come after the loop, which fills in the directories of the area records.
  if (!WriteCatalogs(ra, plan, error) || !WriteDropFiles(ra, options.now, error) || !WriteConfig(base, error) ||
      !WriteProtocols(base, notes, error))
    return false;
  // The display files and the banner go into the program directory, where WriteConfig has pointed
  // the banner setting at BANNER.TXT.
  for (const DisplayFile& display : DemoDisplayFiles())
    if (!WriteText(root / kProgramDir / display.name, display.bytes, error)) return false;
  return WriteText(root / kProgramDir / "BANNER.TXT",
                   CrLfLines({"Kestrova BBS -- the file section", "Found on the Kestrova demo board"}), error);
}

}  // namespace kvr::demo
