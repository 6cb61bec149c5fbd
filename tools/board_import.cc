// kvr_board import; see board_import.h.
#include "tools/board_import.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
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

// The name RenameToSafeName would give `diskName` now: the first safe name
// not in the directory (ignoring case), not listed, and not planned already.
std::optional<std::string> PlannedSafeName(const std::string& hostDir, std::string_view diskName,
                                           const std::set<std::string>& taken) {
  for (int number = 0; number <= kMaxSafeNameTries; ++number) {
    std::string candidate = SafeDosName(diskName, number);
    if (taken.count(candidate) == 0 && !DirectoryHasNameIgnoringCase(hostDir, candidate)) return candidate;
  }
  return std::nullopt;
}

// The interpreter's command line splits at blanks and takes "<", ">" and
// "|" as redirections: a path holding one cannot be handed to an archiver.
bool FitsCommandLine(std::string_view path) { return path.find_first_of(" \t<>|") == std::string_view::npos; }

// Takes the descriptions out of archives through kvr_cmd, each in a fresh
// private work directory of its own that is removed afterwards.
class ArchiveDescriptions {
 public:
  explicit ArchiveDescriptions(std::string interpreter) : interpreter_(std::move(interpreter)) {}

  // The lines of the archive's FILE_ID.DIZ, or of its DESC.SDI when it has
  // none; nullopt when neither was taken out. `*interrupted` when the sysop
  // stopped an archiver with an interrupt.
  std::optional<std::vector<std::string>> Lines(std::string_view path, bool* interrupted, std::string* problem) {
    const char* tmp = std::getenv("TMPDIR");
    int error = 0;
    std::optional<std::string> work =
        MakePrivateDirectory(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", "kvr_import.", &error);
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

int ImportArea(const std::string& ra, size_t areaNumber, const ImportOptions& options, Streams io) {
  Progress progress(options.progress, io.out);
  auto say = [&](const std::string& text) {
    progress.Clear();
    io.out << text << "\n";
  };
  auto fail = [&](const std::string& text) {
    progress.Clear();
    io.err << "kvr_board: " << text << "\n";
    return kFailure;
  };

  std::string error;
  std::optional<std::vector<uint8_t>> catalogBytes = ReadWholeCatalog(FileAreaCatalog(), ra, false, &error);
  if (!catalogBytes) return fail(error);
  Catalog catalog{*catalogBytes, kFileAreaRecordSize};
  const size_t count = RecordCount(catalog);
  if (areaNumber < 1 || areaNumber > count)
    return fail("there is no file area " + Number(areaNumber) + ": FILES.RA holds " +
                Plural(count, "record", "records"));
  const FileAreaRecord area = DecodeFileArea(RecordAt(catalog, areaNumber));
  const std::string label = "area " + Number(areaNumber) + " \"" + TerminalText(area.name) + "\"";
  if (area.directory.empty()) return fail(label + " has no directory");

  const std::string dirText = WithSeparator(area.directory);
  std::string hostDir = HostPath(area.directory);
  while (hostDir.size() > 1 && hostDir.back() == '/') hostDir.pop_back();
  int failure = 0;
  if (KindOfPath(hostDir, &failure) != PathKind::kDirectory)
    return fail("the directory " + area.directory + " of " + label + " does not exist or is not a directory");
  std::string searchDir;
  if (!FindNames(dirText + "*.*", &searchDir)) return fail("cannot read the directory " + area.directory + " of " + label);

  const std::string listPath =
      AreaListPath(area, static_cast<uint16_t>(areaNumber), WithSeparator(ra), dirText);
  std::vector<uint8_t> listBytes;
  if (!ReadList(listPath, &listBytes, &failure)) return fail("cannot read " + listPath + ": " + OsErrorText(failure));
  if (!options.dryRun && !listBytes.empty() && !FileExists(listPath))
    return fail("cannot write " + listPath + ": it is read-only; nothing imported");
  std::set<std::string> listed = ListedNames(AsText(listBytes));

  Counts counts;
  std::vector<Candidate> candidates;
  for (const DirEntry& entry : FindFiles(dirText + "*.*", 0)) {
    if ((entry.attr & kAttrDirectory) != 0 || IsBoardFileName(entry.name)) continue;
    const std::string diskName = entry.hostPath.substr(entry.hostPath.rfind('/') + 1);
    if (listed.count(entry.name) > 0) {
      ++counts.listed;
      continue;
    }
    PathKind kind = KindOfPath(entry.hostPath, &failure);
    if (kind != PathKind::kRegular) {
      say(PrintableName(diskName) + ": " + KindText(kind) + "; skipped");
      ++counts.notRegular;
      continue;
    }
    if (options.since && Before(LocalFromEpoch(entry.mtime), *options.since)) {
      ++counts.older;
      continue;
    }
    candidates.push_back({diskName, entry.name, entry.hostPath, entry.mtime});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.mtime, a.name, a.diskName) < std::tie(b.mtime, b.name, b.diskName);
  });

  // Which names the other areas list, for the duplicate check.
  std::map<std::string, size_t> listedElsewhere;
  if (!options.allowDuplicates) {
    for (size_t number = 1; number <= count; ++number) {
      if (number == areaNumber) continue;
      FileAreaRecord other = DecodeFileArea(RecordAt(catalog, number));
      if (other.directory.empty()) continue;
      std::vector<uint8_t> bytes;
      if (!ReadList(AreaListPath(other, static_cast<uint16_t>(number), WithSeparator(ra),
                                 WithSeparator(other.directory)),
                    &bytes, &failure))
        continue;
      for (const std::string& name : ListedNames(AsText(bytes))) listedElsewhere.emplace(name, number);
    }
  }

  std::optional<ArchiveDescriptions> archives;
  if (!options.noDescriptions) {
    const std::string interpreter = DirectoryOfPath(RunningProgramPath()) + "kvr_cmd";
    const bool anyArchive = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& candidate) {
      return HasArchiveKind(dirText + candidate.name);
    });
    if (anyArchive && !IsNonDirectoryAt(interpreter))
      return fail("no " + interpreter + " to take the descriptions out of the archives (--no-descriptions imports "
                  "without them); nothing imported");
    archives.emplace(interpreter);
  }

  std::vector<Pending> pending;
  std::set<std::string> planned;   // the names of the entries to add
  int exitCode = kOk;
  for (size_t i = 0; i < candidates.size(); ++i) {
    Candidate file = candidates[i];
    progress.Show(i + 1, candidates.size(), file.diskName);
    const std::string shown = PrintableName(file.diskName);
    bool renaming = false;
    if (!IsPlainDosName(file.diskName)) {
      if (!options.rename) {
        say(shown + ": not a plain 8.3 DOS name; skipped (--rename gives it one)");
        ++counts.notDos;
        continue;
      }
      std::set<std::string> taken = listed;
      taken.insert(planned.begin(), planned.end());
      std::optional<std::string> safe = PlannedSafeName(hostDir, file.diskName, taken);
      if (!safe) {
        say(shown + ": no free 8.3 name for it; skipped");
        ++counts.notRenamed;
        exitCode = kFailure;
        continue;
      }
      file.name = *safe;
      renaming = true;
    }
    if (planned.count(file.name) > 0) {
      ++counts.listed;   // another spelling of a name already taken
      continue;
    }
    if (!options.allowDuplicates) {
      auto elsewhere = listedElsewhere.find(file.name);
      std::string where;
      if (elsewhere != listedElsewhere.end()) {
        where = "listed in area " + Number(elsewhere->second) + " \"" +
                TerminalText(DecodeFileArea(RecordAt(catalog, elsewhere->second)).name) + "\"";
      } else if (DuplicateInCatalog(catalog.bytes, area.directory, file.name, [] {})) {
        where = "a file of that name is in another area's directory";
      }
      if (!where.empty()) {
        say(PrintableName(file.name) + ": a duplicate, " + where + "; skipped (--allow-duplicates lists it)");
        ++counts.duplicates;
        continue;
      }
    }
    if (renaming) {
      if (options.dryRun) {
        say(shown + ": would be renamed to " + file.name);
      } else {
        std::optional<std::string> renamed = RenameToSafeName(WithSeparator(hostDir), file.diskName, &failure);
        if (!renamed) {
          say(shown + ": cannot be renamed: " + OsErrorText(failure) + "; skipped");
          ++counts.notRenamed;
          exitCode = kFailure;
          continue;
        }
        file.name = *renamed;
        file.diskName = *renamed;
        file.hostPath = WithSeparator(hostDir) + *renamed;
        say(shown + ": renamed to " + file.name);
      }
    }

    std::vector<std::string> description;
    if (archives) {
      // In a dry run a file to be renamed still has its old name.
      const std::string path = dirText + file.diskName;
      if (HasArchiveKind(path)) {
        if (FitsCommandLine(path)) {
          bool interrupted = false;
          std::string problem;
          std::optional<std::vector<std::string>> lines = archives->Lines(path, &interrupted, &problem);
          if (interrupted) return fail("interrupted at " + shown + "; nothing imported");
          if (!problem.empty()) say(shown + ": " + problem + "; listed without a description");
          if (lines) description = std::move(*lines);
        } else {
          say(shown + ": its path holds a blank or one of < > |, which no archiver's command line can carry; "
                      "listed without a description");
        }
      } else if (IsTextFileName(file.name)) {
        std::optional<std::string> bytes = FirstBytes(file.hostPath);
        std::optional<std::string> line = bytes ? TextFileDescription(*bytes) : std::nullopt;
        if (line) description.push_back(*line);
      }
    }
    std::string entry = EntryHeadLine(file.name) + std::string(kLineEnd);
    for (const std::string& line : description) entry += EntryDescriptionLine(line) + std::string(kLineEnd);
    pending.push_back({file.name, std::move(entry)});
    planned.insert(file.name);
  }
  progress.Clear();

  if (options.dryRun) {
    if (!pending.empty()) say("would add to " + listPath + ":");
    for (const Pending& file : pending) {
      for (const std::string& line : TextLines(file.entry)) say("  " + TerminalText(line));
    }
    counts.added = pending.size();
    say(Summary(counts, options));
    return exitCode;
  }

  if (!pending.empty()) {
    // Under the list's lock, the lock the doors take to raise a counter or
    // append an upload: the list read again, so that an import running
    // beside this one never gets a file listed twice, and the new entries
    // appended in one write.
    FileLock lock;
    LockFileList(DirectoryOfPath(listPath), &lock);
    if (!ReadList(listPath, &listBytes, &failure)) return fail("cannot read " + listPath + ": " + OsErrorText(failure));
    listed = ListedNames(AsText(listBytes));
    std::string entries;
    for (const Pending& file : pending) {
      if (listed.count(file.name) > 0) {
        ++counts.listed;
        continue;
      }
      entries += file.entry;
      ++counts.added;
    }
    if (!AppendFileLines(listPath, AsBytes(entries), &failure))
      return fail("cannot write " + listPath + ": " + OsErrorText(failure) + "; nothing imported");
  }
  say(Summary(counts, options));
  return exitCode;
}

}  // namespace kvr::board_tool
