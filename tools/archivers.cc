// PKZIP, PKUNZIP, ARJ and RAR for the command interpreter; see archivers.h.
// libzip refuses an archive comment that is not UTF-8, so the banner, which
// is code page 437 with CR LF and ESC bytes, is written into the end record
// directly after libzip has checked the archive.
#include "tools/archivers.h"

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/names.h"
#include "platform/process.h"
#include "platform/text.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

// A last guard for the work done in this process (libzip, libarchive; the
// arj and rar programs have their own limit). Nothing waits for input there,
// so only a fault could ever reach it.
constexpr unsigned kWatchdogSeconds = 2 * kArchiverTimeLimitMs / 1000;

void Say(std::string_view text) { WriteStandardStream(1, std::string(text) + "\n"); }
void Complain(std::string_view tool, std::string_view text) {
  WriteStandardStream(2, std::string(tool) + ": " + std::string(text) + "\n");
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDirectory(const std::string& hostPath) {
  std::error_code ignored;
  return fs::is_directory(hostPath, ignored);
}

bool Exists(const std::string& hostPath) {
  std::error_code ignored;
  return fs::exists(hostPath, ignored);
}

// The words of an archiver's command line: switches ("-x") and the rest.
struct Words {
  std::vector<std::string> switches;
  std::vector<std::string> positional;
};

Words SplitWords(const std::vector<std::string>& arguments, size_t from) {
  Words words;
  for (size_t i = from; i < arguments.size(); ++i)
    (arguments[i].size() > 1 && arguments[i][0] == '-' ? words.switches : words.positional).push_back(arguments[i]);
  return words;
}

// An archiver's file argument as a host path, with DOS's "*.*" (every name)
// turned into the "*" that Unix programs understand.
std::string FileArgument(std::string_view text) {
  std::string host = HostPath(text);
  if (host.size() >= 3 && host.compare(host.size() - 3, 3, "*.*") == 0 &&
      (host.size() == 3 || host[host.size() - 4] == '/'))
    host.resize(host.size() - 2);
  return host;
}

// ---------------------------------------------------------------------------
// Extraction, shared by PKUNZIP and RAR E/X.

struct Extraction {
  std::string tool;                 // for messages
  std::string archive;              // host path
  std::string target = ".";         // host directory
  std::vector<std::string> specs;   // member names or wildcards; empty: all
  bool keepPaths = false;
};

// The archive, then a target directory and member specs in any order. The
// target is the first word that ends in a separator, names an existing
// directory, or holds a separator without wildcards (member specs of the
// doors are bare names); it is made when missing.
bool PlanExtraction(std::string tool, const std::vector<std::string>& positional, Extraction* plan) {
  plan->tool = std::move(tool);
  if (positional.empty()) return false;
  plan->archive = HostPath(positional[0]);
  bool targetSet = false;
  for (size_t i = 1; i < positional.size(); ++i) {
    const std::string& word = positional[i];
    std::string host = HostPath(word);
    bool pathLike = word.find_first_of("\\/") != std::string::npos && word.find_first_of("*?") == std::string::npos;
    if (!targetSet && (IsSeparator(word.back()) || IsDirectory(host) || pathLike)) {
      plan->target = host;
      targetSet = true;
    } else {
      plan->specs.push_back(word);
    }
  }
  return true;
}

bool Wanted(const Extraction& plan, std::string_view bareName) {
  if (plan.specs.empty()) return true;
  for (const std::string& spec : plan.specs) {
    size_t cut = spec.find_last_of("\\/");
    if (WildcardMatch(cut == std::string::npos ? spec : spec.substr(cut + 1), bareName)) return true;
  }
  return false;
}

// Where a member goes: inside the target, matching existing names ignoring
// case (so an old FILE_ID.DIZ is overwritten, not shadowed). Empty when the
// stored name has nothing safe left.
std::string MemberTarget(const Extraction& plan, std::string_view stored) {
  std::vector<std::string> parts = MemberComponents(stored);
  if (parts.empty()) return {};
  std::string text = plan.target;
  if (plan.keepPaths) {
    for (const std::string& part : parts) text += (text.back() == '/' ? "" : "/") + part;
  } else {
    text += (text.back() == '/' ? "" : "/") + parts.back();
  }
  return HostPath(text);
}

// Writes one member from `read` (bytes into a buffer, 0 at the end, -1 on an
// error of the archive). A partial file is removed.
bool WriteMember(const Extraction& plan, const std::string& path, int64_t mtime,
                 const std::function<int64_t(char*, size_t)>& read, bool* damaged) {
  std::error_code ignored;
  fs::create_directories(fs::path(path).parent_path(), ignored);
  if (IsDirectory(path)) {
    Complain(plan.tool, "cannot write " + path + ": a directory is in the way");
    return false;
  }
  FILE* out = std::fopen(path.c_str(), "wbe");
  if (out == nullptr) {
    Complain(plan.tool, "cannot create " + path);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    int64_t n = read(buffer, sizeof buffer);
    if (n < 0) {
      *damaged = true;
      ok = false;
      break;
    }
    if (n == 0) break;
    if (std::fwrite(buffer, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
      ok = false;
      break;
    }
  }
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    fs::remove(path, ignored);
    if (!*damaged) Complain(plan.tool, "cannot write " + path);
    return false;
  }
  if (mtime > 0) {
    auto when = std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(static_cast<time_t>(mtime)));
    fs::last_write_time(path, when, ignored);
  }
  return true;
}

// The end of an extraction: counts and messages to exit codes.
int ExtractionResult(const Extraction& plan, int written, bool damaged, bool failed) {
  if (damaged) {
    Complain(plan.tool, plan.archive + " is damaged");
    return kArchiveDamaged;
  }
  if (failed) return kArchiveFailed;
  if (written == 0) {
    Say(plan.tool + ": no file(s) found in " + plan.archive);
    return kArchiveFailed;
  }
  return kArchiveOk;
}

// ---------------------------------------------------------------------------
// ZIP through libzip.

int ZipOpenFailure(const std::string& tool, const std::string& archive, int error) {
  if (error == ZIP_ER_NOENT || !Exists(archive)) {
    Complain(tool, archive + " not found");
    return kArchiveNotFound;
  }
  zip_error_t detail;
  zip_error_init_with_code(&detail, error);
  Complain(tool, archive + ": " + zip_error_strerror(&detail));
  zip_error_fini(&detail);
  return kArchiveDamaged;
}

int ZipExtract(const Extraction& plan) {
  int error = 0;
  zip_t* zip = zip_open(plan.archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (zip == nullptr) return ZipOpenFailure(plan.tool, plan.archive, error);
  int written = 0;
  bool damaged = false, failed = false;
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count && !damaged; ++i) {
    const char* stored = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (stored == nullptr || *stored == '\0' || IsSeparator(stored[std::strlen(stored) - 1])) continue;
    std::vector<std::string> parts = MemberComponents(stored);
    if (parts.empty() || !Wanted(plan, parts.back())) continue;
    std::string path = MemberTarget(plan, stored);
    zip_stat_t stat;
    zip_stat_init(&stat);
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat);
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    if (file == nullptr) {
      Complain(plan.tool, std::string(stored) + ": " + zip_strerror(zip));
      damaged = true;
      break;
    }
    auto read = [&](char* buffer, size_t size) -> int64_t { return zip_fread(file, buffer, size); };
    int64_t mtime = (stat.valid & ZIP_STAT_MTIME) != 0 ? static_cast<int64_t>(stat.mtime) : 0;
    if (WriteMember(plan, path, mtime, read, &damaged)) ++written;
    else failed = true;
    zip_fclose(file);
  }
  zip_discard(zip);
  return ExtractionResult(plan, written, damaged, failed);
}

struct Addition {
  std::string member;   // the stored name
  std::string host;     // the file on disk
};

// The files of one PKZIP file argument: a name, a wildcard or a directory;
// with `recurse` also in its subdirectories. Dot files and dot directories
// are left out (hidden, as DOS searches have them).
void CollectFiles(std::string_view spec, bool recurse, bool keepPaths, std::vector<Addition>* out) {
  std::string dirText, pattern(spec);
  size_t cut = spec.find_last_of("\\/");
  if (cut != std::string_view::npos) {
    dirText = std::string(spec.substr(0, cut + 1));
    pattern = std::string(spec.substr(cut + 1));
  }
  if (pattern.find_first_of("*?") == std::string::npos && IsDirectory(HostPath(spec))) {
    dirText = std::string(spec) + "\\";
    pattern = "*.*";
  }
  std::string base = dirText.empty() ? "." : HostPath(dirText);
  std::function<void(const std::string&)> walk = [&](const std::string& relative) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(base + "/" + relative, error))
      entries.push_back(entry);
    std::sort(entries.begin(), entries.end());
    for (const fs::directory_entry& entry : entries) {
      std::string name = entry.path().filename().string();
      if (name.empty() || name[0] == '.') continue;
      if (entry.is_directory(error)) {
        if (recurse) walk(relative + name + "/");
      } else if (entry.is_regular_file(error) && WildcardMatch(pattern, name)) {
        out->push_back({keepPaths ? relative + name : name, entry.path().string()});
      }
    }
  };
  walk("");
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return fs::equivalent(a, b, error);
}

int ZipAdd(const std::string& archive, const std::vector<std::string>& specs, bool recurse, bool keepPaths) {
  std::vector<Addition> files;
  for (const std::string& spec : specs) CollectFiles(spec, recurse, keepPaths, &files);
  std::erase_if(files, [&](const Addition& file) { return SameFile(file.host, archive); });
  if (files.empty()) {
    Say("PKZIP: nothing to do, no file(s) found");
    return kArchiveFailed;
  }
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE, &error);
  if (zip == nullptr) return ZipOpenFailure("PKZIP", archive, error);
  for (const Addition& file : files) {
    zip_source_t* source = zip_source_file(zip, file.host.c_str(), 0, -1);
    zip_int64_t existing = zip_name_locate(zip, file.member.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_RAW);
    bool done = source != nullptr &&
                (existing >= 0 ? zip_file_replace(zip, static_cast<zip_uint64_t>(existing), source, 0) == 0
                               : zip_file_add(zip, file.member.c_str(), source, ZIP_FL_ENC_CP437) >= 0);
    if (!done) {
      Complain("PKZIP", file.host + ": " + zip_strerror(zip));
      if (source != nullptr) zip_source_free(source);
      zip_discard(zip);
      return kArchiveFailed;
    }
    Say("  Adding: " + file.member);
  }
  if (zip_close(zip) != 0) {
    Complain("PKZIP", archive + ": " + zip_strerror(zip));
    zip_discard(zip);
    return kArchiveFailed;
  }
  return kArchiveOk;
}

int ZipSetComment(const std::string& archive) {
  if (!Exists(archive)) {
    Complain("PKZIP", archive + " not found");
    return kArchiveNotFound;
  }
  if (StandardInputIsTerminal()) {
    Complain("PKZIP", "the comment is read from standard input only when it is redirected (-z < file)");
    return kArchiveUsage;
  }
  std::string comment;
  int readError = 0;
  if (!ReadStandardInput(&comment, kMaxZipComment, &readError)) {
    Complain("PKZIP", "cannot read the comment");
    return kArchiveFailed;
  }
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (zip == nullptr) return ZipOpenFailure("PKZIP", archive, error);
  zip_discard(zip);
  std::string message;
  if (!WriteZipComment(archive, comment, &message)) {
    Complain("PKZIP", message);
    return kArchiveDamaged;
  }
  return kArchiveOk;
}

int PkZip(const std::vector<std::string>& arguments) {
  SetProcessTimeLimit(kWatchdogSeconds);
  Words words = SplitWords(arguments, 0);
  bool recurse = false, keepPaths = false, comment = false;
  for (const std::string& word : words.switches) {
    for (char letter : UpperCase(word.substr(1))) {
      if (letter == 'R') recurse = true;
      else if (letter == 'P') keepPaths = true;
      else if (letter == 'Z') comment = true;
      else if (letter != 'A') {
        Complain("PKZIP", "option " + word + " is not carried out here");
        return kArchiveUsage;
      }
    }
  }
  if (words.positional.empty() || (!comment && words.positional.size() < 2)) {
    Complain("PKZIP", "an archive and the files to add are needed");
    return kArchiveUsage;
  }
  std::string archive = HostPath(words.positional[0]);
  if (comment) return ZipSetComment(archive);
  return ZipAdd(archive, {words.positional.begin() + 1, words.positional.end()}, recurse, keepPaths);
}

int PkUnzip(const std::vector<std::string>& arguments) {
  SetProcessTimeLimit(kWatchdogSeconds);
  Words words = SplitWords(arguments, 0);
  Extraction plan;
  for (const std::string& word : words.switches) {
    for (char letter : UpperCase(word.substr(1))) {
      if (letter == 'D') plan.keepPaths = true;
      else if (letter != 'O') {
        Complain("PKUNZIP", "option " + word + " is not carried out here");
        return kArchiveUsage;
      }
    }
  }
  if (!PlanExtraction("PKUNZIP", words.positional, &plan)) {
    Complain("PKUNZIP", "an archive is needed");
    return kArchiveUsage;
  }
  return ZipExtract(plan);
}

// ---------------------------------------------------------------------------
// arj and rar programs.

bool IsArjTemp(const std::string& name) { return WildcardMatch("ARJTEMP.$*", name); }

std::vector<std::string> ArjTempFiles(const std::vector<std::string>& dirs) {
  std::vector<std::string> found;
  for (const std::string& dir : dirs) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error))
      if (IsArjTemp(entry.path().filename().string())) found.push_back(entry.path().string());
  }
  return found;
}

// Runs an archiver program without input, under the time limit, in a
// process group of its own; its output goes where ours goes (or into
// `*captured`). Leftover ARJTEMP.$* files of a run that did not end by
// itself are removed from `tempDirs`.
int RunTool(const std::string& tool, const std::string& path, std::vector<std::string> argv,
            const std::vector<std::string>& tempDirs, std::string* captured = nullptr) {
  std::vector<std::string> before = ArjTempFiles(tempDirs);
  ChildSpec spec;
  spec.path = path;
  spec.argv = std::move(argv);
  spec.input.kind = ChildStreamKind::kNullDevice;
  if (captured != nullptr) spec.output.kind = ChildStreamKind::kCapture;
  spec.timeLimitMs = kArchiverTimeLimitMs;
  spec.ownProcessGroup = true;
  ChildResult result = RunChild(spec);
  if (captured != nullptr) *captured = std::move(result.captured);
  if (result.end != ChildEnd::kExited) {
    for (const std::string& file : ArjTempFiles(tempDirs)) {
      std::error_code ignored;
      if (std::find(before.begin(), before.end(), file) == before.end()) fs::remove(file, ignored);
    }
  }
  switch (result.end) {
    case ChildEnd::kExited:
      return result.exitCode;
    case ChildEnd::kSignaled:
      if (result.timedOut) {
        Complain(tool, "stopped after " + std::to_string(kArchiverTimeLimitMs / 1000) + " seconds");
        return kArchiveTimedOut;
      }
      // arj dies of SIGABRT on a truncated archive.
      Complain(tool, "ended by signal " + std::to_string(result.signal) + ": the archive is damaged");
      return kArchiveDamaged;
    case ChildEnd::kNotStarted:
    case ChildEnd::kStreamFailed:
      break;
  }
  Complain(tool, "cannot run " + path);
  return kArchiveToolMissing;
}

std::string DirectoryOf(const std::string& hostPath) {
  fs::path parent = fs::path(hostPath).parent_path();
  return parent.empty() ? "." : parent.string();
}

// The member names of an ARJ archive as `arj v` lists them ("001) name").
bool ArjMembers(const std::string& arj, const std::string& archive, std::vector<std::string>* members,
                int* code) {
  std::string listing;
  *code = RunTool("ARJ", arj, {"arj", "v", "-y", archive}, {DirectoryOf(archive), "."}, &listing);
  if (*code != 0) return false;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    std::string_view line(listing.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits >= 3 && line.substr(digits).starts_with(") ") && line.size() > digits + 2)
      members->emplace_back(line.substr(digits + 2));
    start = end + 1;
  }
  return true;
}

int Arj(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    Complain("ARJ", "a command is needed");
    return kArchiveUsage;
  }
  std::string command = UpperCase(arguments[0]);
  if (command != "A" && command != "C" && command != "E" && command != "X") {
    Complain("ARJ", "command " + arguments[0] + " is not carried out here");
    return kArchiveUsage;
  }
  Words words = SplitWords(arguments, 1);
  std::string arj = FindExecutableOnPath("arj");
  if (arj.empty()) {
    Complain("ARJ", "the arj program is not installed");
    return kArchiveToolMissing;
  }
  // -y always (arj gives up with 2 when no one answers its questions), and
  // -x.* always (arj spins for ever on a dot file at the top level).
  std::vector<std::string> argv = {"arj", std::string(1, static_cast<char>(command[0] - 'A' + 'a')), "-y", "-x.*"};
  bool commentFile = false;
  for (const std::string& word : words.switches) {
    std::string upper = UpperCase(word);
    if (upper == "-Y" || upper == "-X") continue;  // a bare -x excludes nothing
    if (upper == "-E" || upper == "-R") {
      argv.push_back(upper == "-E" ? "-e" : "-r");
    } else if (upper.starts_with("-Z") && word.size() > 2) {
      argv.push_back("-z" + HostPath(word.substr(2)));
      commentFile = true;
    } else if (upper.starts_with("-X")) {
      argv.push_back("-x" + word.substr(2));
    } else {
      Complain("ARJ", "switch " + word + " is not carried out here");
      return kArchiveUsage;
    }
  }
  if (words.positional.empty()) {
    Complain("ARJ", "an archive is needed");
    return kArchiveUsage;
  }
  std::string archive = HostPath(words.positional[0]);
  std::vector<std::string> tempDirs = {DirectoryOf(archive), "."};
  switch (command[0]) {
    case 'A':
      if (words.positional.size() < 2) {
        Complain("ARJ", "the files to add are needed");
        return kArchiveUsage;
      }
      argv.push_back(archive);
      for (size_t i = 1; i < words.positional.size(); ++i) argv.push_back(FileArgument(words.positional[i]));
      return RunTool("ARJ", arj, std::move(argv), tempDirs);
    case 'C':
      if (!commentFile) {
        Complain("ARJ", "the comment must come from a file (-z<file>)");
        return kArchiveUsage;
      }
      argv.push_back(archive);
      return RunTool("ARJ", arj, std::move(argv), tempDirs);
    case 'E':
    case 'X': {
      Extraction plan;
      PlanExtraction("ARJ", words.positional, &plan);
      plan.keepPaths = command[0] == 'X';
      if (!Exists(archive)) {
        Complain("ARJ", archive + " not found");
        return kArchiveNotFound;
      }
      // arj matches member names case-sensitively and knows nothing of a
      // file already there under another spelling: list the members first,
      // choose them here, and clear the way for the overwrite.
      std::vector<std::string> members;
      int code = 0;
      if (!ArjMembers(arj, archive, &members, &code)) return code == 0 ? kArchiveDamaged : code;
      std::vector<std::string> chosen;
      for (const std::string& member : members) {
        std::vector<std::string> parts = MemberComponents(member);
        if (parts.empty() || !Wanted(plan, parts.back())) continue;
        chosen.push_back(member);
        std::string existing = MemberTarget(plan, member);
        std::error_code ignored;
        if (fs::path(existing).filename() != parts.back() && fs::is_regular_file(existing, ignored))
          fs::remove(existing, ignored);
      }
      if (chosen.empty()) {
        Say("ARJ: no file(s) found in " + archive);
        return kArchiveFailed;
      }
      std::error_code ignored;
      fs::create_directories(plan.target, ignored);
      argv.push_back(archive);
      // A target directory needs its trailing slash, or arj takes it for a member.
      argv.push_back(plan.target.back() == '/' ? plan.target : plan.target + "/");
      if (!plan.specs.empty()) argv.insert(argv.end(), chosen.begin(), chosen.end());
      return RunTool("ARJ", arj, std::move(argv), tempDirs);
    }
    default:
      return kArchiveUsage;
  }
}

// RAR extraction through libarchive.
int RarExtract(const Extraction& plan) {
  if (!Exists(plan.archive)) {
    Complain(plan.tool, plan.archive + " not found");
    return kArchiveNotFound;
  }
  archive* reader = archive_read_new();
  archive_read_support_format_rar(reader);
  archive_read_support_format_rar5(reader);
  if (archive_read_open_filename(reader, plan.archive.c_str(), 65536) != ARCHIVE_OK) {
    const char* why = archive_error_string(reader);
    Complain(plan.tool, plan.archive + ": " + (why != nullptr ? why : "not a RAR archive"));
    archive_read_free(reader);
    return kArchiveDamaged;
  }
  int written = 0;
  bool damaged = false, failed = false;
  for (;;) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) {
      const char* why = archive_error_string(reader);
      if (why != nullptr) Complain(plan.tool, why);
      damaged = true;
      break;
    }
    const char* stored = archive_entry_pathname(entry);
    if (stored == nullptr || archive_entry_filetype(entry) != AE_IFREG) continue;
    std::vector<std::string> parts = MemberComponents(stored);
    if (parts.empty() || !Wanted(plan, parts.back())) continue;
    std::string path = MemberTarget(plan, stored);
    auto read = [&](char* buffer, size_t size) -> int64_t {
      la_ssize_t n = archive_read_data(reader, buffer, size);
      return n < 0 ? -1 : static_cast<int64_t>(n);
    };
    int64_t mtime = archive_entry_mtime_is_set(entry) ? static_cast<int64_t>(archive_entry_mtime(entry)) : 0;
    if (WriteMember(plan, path, mtime, read, &damaged)) ++written;
    else failed = true;
    if (damaged) {
      const char* why = archive_error_string(reader);
      if (why != nullptr) Complain(plan.tool, why);
      break;
    }
  }
  archive_read_free(reader);
  return ExtractionResult(plan, written, damaged, failed);
}

int Rar(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0].size() != 1) {
    Complain("RAR", "a command is needed");
    return kArchiveUsage;
  }
  char command = UpperCase(arguments[0])[0];
  Words words = SplitWords(arguments, 1);
  if (command == 'E' || command == 'X') {
    for (const std::string& word : words.switches) {
      if (UpperCase(word) != "-Y") {
        Complain("RAR", "switch " + word + " is not carried out here");
        return kArchiveUsage;
      }
    }
    SetProcessTimeLimit(kWatchdogSeconds);
    Extraction plan;
    plan.keepPaths = command == 'X';
    if (!PlanExtraction("RAR", words.positional, &plan)) {
      Complain("RAR", "an archive is needed");
      return kArchiveUsage;
    }
    return RarExtract(plan);
  }
  if (command != 'A' && command != 'C') {
    Complain("RAR", "command " + arguments[0] + " is not carried out here");
    return kArchiveUsage;
  }
  std::string rar = FindExecutableOnPath("rar");
  if (rar.empty()) {
    Complain("RAR", "creating or changing a RAR archive needs the rar program, and none is installed (not on PATH)");
    return kArchiveToolMissing;
  }
  std::vector<std::string> argv = {"rar", command == 'A' ? "a" : "c", "-y"};
  for (const std::string& word : words.switches) {
    std::string upper = UpperCase(word);
    if (upper == "-Y") continue;
    if (upper == "-EP" || upper == "-R") argv.push_back(upper == "-EP" ? "-ep" : "-r");
    else if (upper.starts_with("-Z") && word.size() > 2) argv.push_back("-z" + HostPath(word.substr(2)));
    else {
      Complain("RAR", "switch " + word + " is not carried out here");
      return kArchiveUsage;
    }
  }
  if (words.positional.empty()) {
    Complain("RAR", "an archive is needed");
    return kArchiveUsage;
  }
  std::string archive = HostPath(words.positional[0]);
  argv.push_back(archive);
  for (size_t i = 1; i < words.positional.size(); ++i) argv.push_back(FileArgument(words.positional[i]));
  return RunTool("RAR", rar, std::move(argv), {});
}

}  // namespace

bool IsArchiverName(std::string_view upperName) {
  return upperName == "PKZIP" || upperName == "PKUNZIP" || upperName == "ARJ" || upperName == "RAR";
}

int RunArchiver(std::string_view upperName, const std::vector<std::string>& arguments) {
  if (upperName == "PKZIP") return PkZip(arguments);
  if (upperName == "PKUNZIP") return PkUnzip(arguments);
  if (upperName == "ARJ") return Arj(arguments);
  return Rar(arguments);
}

std::vector<std::string> MemberComponents(std::string_view stored) {
  if (stored.size() >= 2 && stored[1] == ':') stored.remove_prefix(2);
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= stored.size(); ++i) {
    if (i < stored.size() && !IsSeparator(stored[i])) continue;
    std::string_view part = stored.substr(start, i - start);
    if (!part.empty() && part != "." && part != "..") parts.emplace_back(part);
    start = i + 1;
  }
  return parts;
}

bool WriteZipComment(const std::string& hostPath, std::string_view comment, std::string* message) {
  constexpr size_t kEndRecord = 22;
  comment = comment.substr(0, kMaxZipComment);
  std::error_code error;
  uintmax_t size = fs::file_size(hostPath, error);
  if (error) {
    *message = hostPath + ": " + error.message();
    return false;
  }
  std::fstream file(hostPath, std::ios::in | std::ios::out | std::ios::binary);
  size_t tailSize = static_cast<size_t>(std::min<uintmax_t>(size, kEndRecord + kMaxZipComment));
  std::string tail(tailSize, '\0');
  file.seekg(static_cast<std::streamoff>(size - tailSize));
  file.read(tail.data(), static_cast<std::streamsize>(tailSize));
  if (!file) {
    *message = hostPath + ": cannot be read";
    return false;
  }
  // The end record is the last signature whose comment runs exactly to the end of the file.
  std::optional<size_t> record;
  for (size_t i = tailSize >= kEndRecord ? tailSize - kEndRecord + 1 : 0; i-- > 0;) {
    if (tail.compare(i, 4, "PK\x05\x06") != 0) continue;
    size_t length = static_cast<uint8_t>(tail[i + 20]) | static_cast<size_t>(static_cast<uint8_t>(tail[i + 21])) << 8;
    if (i + kEndRecord + length == tailSize) {
      record = i;
      break;
    }
  }
  if (!record) {
    *message = hostPath + ": no end of central directory record";
    return false;
  }
  uintmax_t offset = size - tailSize + *record;
  char length[2] = {static_cast<char>(comment.size() & 0xFF), static_cast<char>(comment.size() >> 8)};
  file.seekp(static_cast<std::streamoff>(offset + 20));
  file.write(length, 2);
  file.write(comment.data(), static_cast<std::streamsize>(comment.size()));
  file.close();
  if (!file) {
    *message = hostPath + ": cannot be written";
    return false;
  }
  fs::resize_file(hostPath, offset + kEndRecord + comment.size(), error);
  if (error) {
    *message = hostPath + ": " + error.message();
    return false;
  }
  return true;
}

}  // namespace kvr
