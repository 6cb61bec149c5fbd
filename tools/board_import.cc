// kvr_board import; see board_import.h.
#include "tools/board_import.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <tuple>
#include <vector>

#include "board/catalog_records.h"
#include "board/catalogs.h"
#include "board/file_list.h"
#include "board/file_list_update.h"
#include "board/file_names.h"
#include "platform/files.h"
#include "platform/held_file.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/staging.h"
#include "platform/text.h"
#include "tools/board_check.h"
#include "transfer/archives.h"
#include "transfer/descriptions.h"
#include "transfer/duplicates.h"
#include "transfer/safe_names.h"

namespace kvr::board_tool {
namespace {

constexpr size_t kTextProbeSize = 4096;
constexpr int kArchiverTimeLimitMs = 120000;
constexpr int kMaxSafeNameTries = 9999;
constexpr size_t kProgressWidth = 79;
constexpr std::string_view kLineEnd = "\r\n";

std::string Number(size_t value) { return IntToStr(static_cast<int64_t>(value)); }

std::string Plural(size_t count, std::string_view one, std::string_view many) {
  return Number(count) + " " + std::string(count == 1 ? one : many);
}

std::string DayText(const LocalDateTime& day) {
  return IntToStr(day.year) + "-" + TwoDigits(static_cast<unsigned>(day.month)) + "-" +
         TwoDigits(static_cast<unsigned>(day.day));
}

bool Before(const LocalDateTime& a, const LocalDateTime& b) {
  return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
}

// The progress line on a terminal: rewritten in place, cleared before any
// other output.
class Progress {
 public:
  Progress(bool on, std::ostream& out) : on_(on), out_(out) {}
  void Show(size_t done, size_t total, std::string_view name) {
    if (!on_) return;
    std::string text = "importing " + Number(done) + " of " + Number(total) + ": " + PrintableName(name);
    out_ << "\r" << PadRight(text.substr(0, kProgressWidth), kProgressWidth) << "\r" << std::flush;
    shown_ = true;
  }
  void Clear() {
    if (!shown_) return;
    out_ << "\r" << std::string(kProgressWidth, ' ') << "\r" << std::flush;
    shown_ = false;
  }

 private:
  bool on_;
  std::ostream& out_;
  bool shown_ = false;
};

// A file of the area's directory that the list does not name yet.
struct Candidate {
  std::string diskName;   // as the directory holds it
  std::string name;       // the DOS name of the entry (upper case)
  std::string hostPath;
  int64_t mtime = 0;
};

// An entry to append, with the file's name.
struct Pending {
  std::string name;
  std::string entry;   // its lines, each with CR LF
};

struct Counts {
  size_t added = 0, notDos = 0, duplicates = 0, older = 0, notRegular = 0, notRenamed = 0, listed = 0;
  size_t skipped() const { return notDos + duplicates + older + notRegular + notRenamed; }
};

// The upper-case names a list's entries start with.
std::set<std::string> ListedNames(std::string_view list) {
  std::set<std::string> names;
  for (const ListEntry& entry : ReadListEntries(list).entries) names.insert(UpperCase(entry.name));
  return names;
}

// Reads a list; a missing one is empty. False with the errno for any other failure.
bool ReadList(const std::string& path, std::vector<uint8_t>* bytes, int* error) {
  if (ReadFileBytes(path, bytes, error)) return true;
  bytes->clear();
  return *error == ENOENT;
}

// The safe name an upload of `diskName` would get (SafeDosName, stepped
// past names taken): the first not in the directory (ignoring case), not
// listed, and not planned already.
std::optional<std::string> PlannedSafeName(const std::string& hostDir, std::string_view diskName,
                                           const std::set<std::string>& taken) {
  for (int number = 0; number <= kMaxSafeNameTries; ++number) {
    std::string candidate = SafeDosName(diskName, number);
    if (taken.count(candidate) == 0 && !DirectoryHasNameIgnoringCase(hostDir, candidate)) return candidate;
  }
  return std::nullopt;
}

// The interpreter's command line splits at blanks and tabs and takes "<" and
// ">" as redirections: a path holding one cannot be handed to an archiver.
bool FitsCommandLine(std::string_view path) { return path.find_first_of(" \t<>") == std::string_view::npos; }

// Takes the descriptions out of archives through kvr_cmd, each in a fresh
// private work directory of its own that is removed afterwards.
class ArchiveDescriptions {
 public:
  // `tmpDir` holds the work directories ("" for /tmp).
  ArchiveDescriptions(std::string interpreter, std::string_view tmpDir)
      : interpreter_(std::move(interpreter)), tmpDir_(tmpDir.empty() ? "/tmp" : tmpDir) {}

  // The lines of the archive's FILE_ID.DIZ, or of its DESC.SDI when it has
  // none; nullopt when neither was taken out. `*interrupted` when the sysop
  // stopped an archiver with an interrupt.
  std::optional<std::vector<std::string>> Lines(std::string_view path, bool* interrupted, std::string* problem) {
    int error = 0;
    std::optional<std::string> work = MakePrivateDirectory(tmpDir_, "kvr_import.", &error);
    if (!work) {
      *problem = "cannot make a work directory: " + OsErrorText(error);
      return std::nullopt;
    }
    std::optional<std::vector<std::string>> lines;
    for (std::string_view member : {kDescriptionMember, kSdiDescriptionMember}) {
      const std::string landed = *work + "/" + std::string(member);
      const bool found = TakeOutDescription(path, DescriptionSources::kZipArjRar, member, landed,
                                            [&](const std::string& command) {
                                              if (!*interrupted) *interrupted = Run(command, *work);
                                            });
      if (*interrupted) break;
      std::vector<std::string> read;
      if (found && ReadDescriptionFile(landed, &read, &error)) {
        lines = std::move(read);
        break;
      }
      if (found) *problem = "cannot read its " + std::string(member) + ": " + OsErrorText(error);
    }
    RemoveTree(*work);
    return lines;
  }

 private:
  // Runs "/C command" through the interpreter in `work`, which is its
  // KVR_WORK too; true when an interrupt ended it.
  bool Run(const std::string& command, const std::string& work) {
    ChildSpec spec;
    spec.path = interpreter_;
    spec.argv = {interpreter_, "/C", command};
    spec.environment = {{"KVR_WORK", work}};
    for (int port = 1; port <= 4; ++port) spec.environment.emplace_back("KVR_COM" + std::to_string(port), "none");
    spec.input.kind = spec.output.kind = spec.error.kind = ChildStreamKind::kNullDevice;
    spec.directory = work;
    spec.timeLimitMs = kArchiverTimeLimitMs;
    ChildResult result = RunChild(spec);
    return result.end == ChildEnd::kSignaled && IsInterruptSignal(result.signal);
  }

  std::string interpreter_;
  std::string tmpDir_;
};

bool HasArchiveKind(std::string_view path) {
  for (ArchiveKind kind : {ArchiveKind::kZip, ArchiveKind::kArj, ArchiveKind::kRar})
    if (PathHasKind(path, kind)) return true;
  return false;
}

// The first bytes of a regular file, never read through a link.
std::optional<std::string> FirstBytes(const std::string& hostPath) {
  HeldFile file;
  PathKind kind = PathKind::kMissing;
  int error = 0;
  if (!HoldRegularFile(hostPath, &file, &kind, &error)) return std::nullopt;
  std::string bytes(kTextProbeSize, '\0');
  int64_t got = ReadHeldFile(file, 0, std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()),
                             &error);
  if (got < 0) return std::nullopt;
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}

std::string KindText(PathKind kind) {
  switch (kind) {
    case PathKind::kLink: return "a link, never followed";
    case PathKind::kDirectory: return "a directory";
    case PathKind::kMissing: return "gone";
    case PathKind::kRegular:
    case PathKind::kOther: break;
  }
  return "not a plain file";
}

std::string Summary(const Counts& counts, const ImportOptions& options) {
  std::vector<std::string> reasons;
  if (counts.notDos > 0) reasons.push_back(Number(counts.notDos) + " not 8.3");
  if (counts.duplicates > 0) reasons.push_back(Plural(counts.duplicates, "duplicate", "duplicates"));
  if (counts.older > 0) reasons.push_back(Number(counts.older) + " older than " + DayText(*options.since));
  if (counts.notRegular > 0) reasons.push_back(Plural(counts.notRegular, "not a regular file", "not regular files"));
  if (counts.notRenamed > 0) reasons.push_back(Number(counts.notRenamed) + " not renamed");
  std::string text = Number(counts.added) + (options.dryRun ? " to add, " : " added, ") + Number(counts.skipped()) +
                     " skipped";
  if (!reasons.empty()) {
    text += " (";
    for (size_t i = 0; i < reasons.size(); ++i) text += (i > 0 ? ", " : "") + reasons[i];
    text += ")";
  }
  if (counts.listed > 0) text += "; " + Number(counts.listed) + " already listed";
  if (options.dryRun) text += "; nothing written (--dry-run)";
  return text;
}

}  // namespace

std::optional<LocalDateTime> ParseDay(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto digits = [&](size_t at, size_t count) -> std::optional<int> {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  std::optional<int> year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*day > kDays[*month - 1] || (*month == 2 && *day == 29 && !leap)) return std::nullopt;
  LocalDateTime when;
  when.year = *year;
  when.month = *month;
  when.day = *day;
  return when;
}

bool IsTextFileName(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return true;
  const std::string extension = UpperCase(name.substr(dot + 1));
  return extension == "TXT" || extension == "DOC" || extension == "NFO" || extension == "DIZ";
}

std::optional<std::string> TextFileDescription(std::string_view firstBytes) {
  if (firstBytes.find('\0') != std::string_view::npos) return std::nullopt;
  for (std::string line : DescriptionLines(firstBytes)) {
    std::replace(line.begin(), line.end(), '\t', ' ');
    const size_t begin = line.find_first_not_of(' ');
    if (begin == std::string::npos) continue;
    line = line.substr(begin, line.find_last_not_of(' ') + 1 - begin);
    return line.substr(0, kContinuationWidth);
  }
  return std::nullopt;
}

namespace {

// One import of one area, phase by phase: the area and its list read, the
// directory's new files found, each one's name and duplicates settled and
// its entry made, and the entries appended (or, in a dry run, printed).
class AreaImport {
 public:
  AreaImport(const std::string& ra, const ImportOptions& options, Streams io)
      : ra_(ra), options_(options), io_(io), progress_(options.progress, io.out) {}

  int Run(size_t areaNumber) {
    if (int code = OpenArea(areaNumber); code != kOk) return code;
    std::vector<Candidate> candidates = NewFiles();
    if (!options_.allowDuplicates) ReadOtherLists();
    if (!options_.noDescriptions) {
      const std::string interpreter = DirectoryOfPath(RunningProgramPath()) + "kvr_cmd";
      const bool anyArchive = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& file) {
        return HasArchiveKind(dirText_ + file.name);
      });
      if (anyArchive && !IsNonDirectoryAt(interpreter))
        return Fail("no " + interpreter + " to take the descriptions out of the archives (--no-descriptions imports "
                    "without them); nothing imported");
      archives_.emplace(interpreter, options_.tmpDir);
    }
    for (size_t i = 0; i < candidates.size(); ++i) {
      Candidate& file = candidates[i];
      progress_.Show(i + 1, candidates.size(), file.diskName);
      if (!Settle(&file)) continue;
      bool interrupted = false;
      std::string entry = EntryHeadLine(file.name) + std::string(kLineEnd);
      for (const std::string& line : Description(file, &interrupted))
        entry += EntryDescriptionLine(line) + std::string(kLineEnd);
      if (interrupted)
        return Fail("interrupted at " + PrintableName(file.diskName) + "; nothing imported" +
                    (renamed_ ? " (the files renamed keep their new names)" : ""));
      pending_.push_back({file.name, std::move(entry)});
      planned_.insert(file.name);
    }
    progress_.Clear();
    return options_.dryRun ? PrintPending() : AppendPending();
  }

 private:
  void Say(const std::string& text) {
    progress_.Clear();
    io_.out << text << "\n";
  }

  int Fail(const std::string& text) {
    progress_.Clear();
    io_.err << "kvr_board: " << text << "\n";
    return kFailure;
  }

  // The catalog, the area's record, its directory and its list.
  int OpenArea(size_t areaNumber) {
    std::string error;
    std::optional<std::vector<uint8_t>> bytes = ReadWholeCatalog(FileAreaCatalog(), ra_, false, &error);
    if (!bytes) return Fail(error);
    catalog_ = Catalog{std::move(*bytes), kFileAreaRecordSize};
    const size_t count = RecordCount(catalog_);
    if (areaNumber < 1 || areaNumber > count)
      return Fail("there is no file area " + Number(areaNumber) + ": FILES.RA holds " +
                  Plural(count, "record", "records"));
    areaNumber_ = areaNumber;
    area_ = DecodeFileArea(RecordAt(catalog_, areaNumber));
    const std::string label = "area " + Number(areaNumber) + " \"" + TerminalText(area_.name) + "\"";
    if (area_.directory.empty()) return Fail(label + " has no directory");
    dirText_ = WithSeparator(area_.directory);
    hostDir_ = HostPath(area_.directory);
    while (hostDir_.size() > 1 && hostDir_.back() == '/') hostDir_.pop_back();
    int failure = 0;
    if (KindOfPath(hostDir_, &failure) != PathKind::kDirectory)
      return Fail("the directory " + area_.directory + " of " + label + " does not exist or is not a directory");
    std::string searched;
    if (!FindNames(dirText_ + "*.*", &searched))
      return Fail("cannot read the directory " + area_.directory + " of " + label);
    listPath_ = AreaListPath(area_, static_cast<uint16_t>(areaNumber), WithSeparator(ra_), dirText_);
    std::vector<uint8_t> list;
    if (!ReadList(listPath_, &list, &failure)) return Fail("cannot read " + listPath_ + ": " + OsErrorText(failure));
    if (!options_.dryRun && !list.empty() && !FileExists(listPath_))
      return Fail("cannot write " + listPath_ + ": it is read-only; nothing imported");
    listed_ = ListedNames(AsText(list));
    return kOk;
  }

  // The directory's files that the list does not name, in date order; the
  // others counted or reported.
  std::vector<Candidate> NewFiles() {
    std::vector<Candidate> candidates;
    for (const DirEntry& entry : FindFiles(dirText_ + "*.*", 0)) {
      if ((entry.attr & kAttrDirectory) != 0 || IsBoardFileName(entry.name)) continue;
      const std::string diskName = entry.hostPath.substr(entry.hostPath.rfind('/') + 1);
      if (listed_.count(entry.name) > 0) {
        ++counts_.listed;
        continue;
      }
      int failure = 0;
      const PathKind kind = KindOfPath(entry.hostPath, &failure);
      if (kind != PathKind::kRegular) {
        Say(PrintableName(diskName) + ": " + KindText(kind) + "; skipped");
        ++counts_.notRegular;
        continue;
      }
      if (options_.since && Before(LocalFromEpoch(entry.mtime), *options_.since)) {
        ++counts_.older;
        continue;
      }
      candidates.push_back({diskName, entry.name, entry.hostPath, entry.mtime});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      return std::tie(a.mtime, a.name, a.diskName) < std::tie(b.mtime, b.name, b.diskName);
    });
    return candidates;
  }

  // The names the other areas' lists hold, each with the first area holding it.
  void ReadOtherLists() {
    for (size_t number = 1; number <= RecordCount(catalog_); ++number) {
      if (number == areaNumber_) continue;
      const FileAreaRecord other = DecodeFileArea(RecordAt(catalog_, number));
      if (other.directory.empty()) continue;
      std::vector<uint8_t> bytes;
      int failure = 0;
      const std::string path =
          AreaListPath(other, static_cast<uint16_t>(number), WithSeparator(ra_), WithSeparator(other.directory));
      if (!ReadList(path, &bytes, &failure)) continue;
      for (const std::string& name : ListedNames(AsText(bytes))) listedElsewhere_.emplace(name, number);
    }
  }

  // The file's name as it will be listed (a safe 8.3 name with --rename,
  // the file renamed unless this is a dry run), and no duplicate: false,
  // with the reason told and counted, when the file is not to be listed.
  bool Settle(Candidate* file) {
    const std::string shown = PrintableName(file->diskName);
    bool renaming = false;
    if (!IsPlainDosName(file->diskName)) {
      if (!options_.rename) {
        Say(shown + ": not a plain 8.3 DOS name; skipped (--rename gives it one)");
        ++counts_.notDos;
        return false;
      }
      std::set<std::string> taken = listed_;
      taken.insert(planned_.begin(), planned_.end());
      std::optional<std::string> safe = PlannedSafeName(hostDir_, file->diskName, taken);
      if (!safe) return NotRenamed(shown + ": no free 8.3 name for it; skipped");
      file->name = *safe;
      renaming = true;
    }
    if (planned_.count(file->name) > 0) {
      ++counts_.listed;   // another spelling of a name already taken
      return false;
    }
    if (!options_.allowDuplicates) {
      std::string where;
      if (auto elsewhere = listedElsewhere_.find(file->name); elsewhere != listedElsewhere_.end()) {
        where = "listed in area " + Number(elsewhere->second) + " \"" +
                TerminalText(DecodeFileArea(RecordAt(catalog_, elsewhere->second)).name) + "\"";
      } else if (DuplicateInCatalog(catalog_.bytes, area_.directory, file->name, [] {})) {
        where = "a file of that name is in another area's directory";
      }
      if (!where.empty()) {
        Say(PrintableName(file->name) + ": a duplicate, " + where + "; skipped (--allow-duplicates lists it)");
        ++counts_.duplicates;
        return false;
      }
    }
    if (!renaming) return true;
    if (options_.dryRun) {
      Say(shown + ": would be renamed to " + file->name);
      return true;
    }
    // To the planned name itself, never over a file: one that a stale
    // entry of the list names is stepped past too.
    int failure = 0;
    // A host path beside the file's own: its text file description is read from there.
    const std::string to = file->hostPath.substr(0, file->hostPath.rfind('/') + 1) + file->name;
    if (!RenameWithoutReplacing(file->hostPath, to, &failure))
      return NotRenamed(shown + ": cannot be renamed to " + file->name + ": " + OsErrorText(failure) + "; skipped");
    file->diskName = file->name;
    file->hostPath = to;
    renamed_ = true;
    Say(shown + ": renamed to " + file->name);
    return true;
  }

  bool NotRenamed(const std::string& text) {
    Say(text);
    ++counts_.notRenamed;
    exitCode_ = kFailure;
    return false;
  }

  // The description lines: an archive's FILE_ID.DIZ or DESC.SDI, a text
  // file's first line, or none.
  std::vector<std::string> Description(const Candidate& file, bool* interrupted) {
    if (!archives_) return {};
    // In a dry run a file to be renamed still has its old name.
    const std::string path = dirText_ + file.diskName;
    const std::string shown = PrintableName(file.diskName);
    if (HasArchiveKind(path)) {
      if (!FitsCommandLine(path)) {
        Say(shown + ": its path holds a blank, a tab, \"<\" or \">\", which no archiver's command line can carry; "
                    "listed without a description");
        return {};
      }
      std::string problem;
      std::optional<std::vector<std::string>> lines = archives_->Lines(path, interrupted, &problem);
      if (!problem.empty()) Say(shown + ": " + problem + "; listed without a description");
      return lines.value_or(std::vector<std::string>());
    }
    if (!IsTextFileName(file.name)) return {};
    std::optional<std::string> bytes = FirstBytes(file.hostPath);
    std::optional<std::string> line = bytes ? TextFileDescription(*bytes) : std::nullopt;
    if (!line) return {};
    return {*line};
  }

  int PrintPending() {
    if (!pending_.empty()) Say("would add to " + listPath_ + ":");
    for (const Pending& file : pending_)
      for (const std::string& line : TextLines(file.entry)) Say("  " + TerminalText(line));
    counts_.added = pending_.size();
    Say(Summary(counts_, options_));
    return exitCode_;
  }

  // Under the list's lock, the lock the doors take to raise a counter or
  // append an upload: the list read again, so that an import running beside
  // this one never gets a file listed twice, and the new entries appended in
  // one write.
  int AppendPending() {
    if (!pending_.empty()) {
      FileLock lock;
      LockFileList(DirectoryOfPath(listPath_), &lock);
      std::vector<uint8_t> list;
      int failure = 0;
      if (!ReadList(listPath_, &list, &failure)) return Fail("cannot read " + listPath_ + ": " + OsErrorText(failure));
      listed_ = ListedNames(AsText(list));
      std::string entries;
      for (const Pending& file : pending_) {
        if (listed_.count(file.name) > 0) {
          ++counts_.listed;
          continue;
        }
        entries += file.entry;
        ++counts_.added;
      }
      if (!AppendFileLines(listPath_, AsBytes(entries), &failure))
        return Fail("cannot write " + listPath_ + ": " + OsErrorText(failure) + "; nothing imported");
    }
    Say(Summary(counts_, options_));
    return exitCode_;
  }

  const std::string& ra_;
  const ImportOptions& options_;
  Streams io_;
  Progress progress_;
  Catalog catalog_;
  size_t areaNumber_ = 0;
  FileAreaRecord area_;
  std::string dirText_, hostDir_, listPath_;
  std::set<std::string> listed_;                      // the names this area's list holds
  std::map<std::string, size_t> listedElsewhere_;     // name: the first other area listing it
  std::optional<ArchiveDescriptions> archives_;
  std::vector<Pending> pending_;
  std::set<std::string> planned_;                     // the names of the entries to add
  Counts counts_;
  bool renamed_ = false;
  int exitCode_ = kOk;
};

}  // namespace

int ImportArea(const std::string& ra, size_t areaNumber, const ImportOptions& options, Streams io) {
  return AreaImport(ra, options, io).Run(areaNumber);
}

}  // namespace kvr::board_tool
