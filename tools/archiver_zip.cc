// PKZIP and PKUNZIP for the command interpreter; see archiver_zip.h.
// libzip refuses an archive comment that is not UTF-8, so the banner, which
// is code page 437 with CR LF and ESC bytes, is written into the end record
// directly after libzip has checked the archive.
#include "tools/archiver_zip.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/host_files.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/staging.h"
#include "tools/archiver_command_line.h"
#include "tools/archiver_program.h"
#include "tools/archivers.h"
#include "tools/extraction.h"

namespace kvr {
namespace {

// PKZIP's options: -r recurses, -p stores paths, -z sets the comment from
// standard input; -a (add, what PKZIP does anyway) changes nothing.
constexpr SwitchRule kPkZipOptionRules[] = {
    {"R", "", SwitchSetting::kRecurse},
    {"P", "", SwitchSetting::kKeepPaths},
    {"Z", "", SwitchSetting::kComment},
    {"A", "", SwitchSetting::kNone},
};
constexpr SwitchTable kPkZipOptions = {SwitchStyle::kLetters, "option", kPkZipOptionRules};

// PKUNZIP's options: -d unpacks with paths; -o (overwrite without asking)
// changes nothing, since an unpack always overwrites.
constexpr SwitchRule kPkUnzipOptionRules[] = {
    {"D", "", SwitchSetting::kKeepPaths},
    {"O", "", SwitchSetting::kNone},
};
constexpr SwitchTable kPkUnzipOptions = {SwitchStyle::kLetters, "option", kPkUnzipOptionRules};

int ZipOpenFailure(const std::string& tool, const std::string& archive, int error) {
  if (error == ZIP_ER_NOENT || !PathExists(archive)) {
    ArchiverComplain(tool, archive + " not found");
    return kArchiveNotFound;
  }
  zip_error_t detail;
  zip_error_init_with_code(&detail, error);
  ArchiverComplain(tool, archive + ": " + zip_error_strerror(&detail));
  zip_error_fini(&detail);
  return kArchiveDamaged;
}

// The Unix file type bits a ZIP made on Unix keeps in the high half of a
// member's external attributes.
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixRegular = 0100000;
constexpr uint32_t kUnixDirectory = 0040000;

bool IsSpecialZipMember(zip_t* zip, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) != 0 || system != ZIP_OPSYS_UNIX)
    return false;
  uint32_t type = (attributes >> 16) & kUnixTypeMask;
  return type != 0 && type != kUnixRegular && type != kUnixDirectory;
}

int ZipExtract(const Extraction& plan) {
  int error = 0;
  zip_t* zip = zip_open(plan.archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (zip == nullptr) return ZipOpenFailure(plan.tool, plan.archive, error);
  std::vector<ChosenMember> chosen;
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_uint64_t index = static_cast<zip_uint64_t>(i);
    const char* stored = zip_get_name(zip, index, ZIP_FL_ENC_RAW);
    if (stored == nullptr || *stored == '\0' || IsMemberSeparator(stored[std::strlen(stored) - 1])) continue;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
      ArchiverComplain(plan.tool, std::string(stored) + ": " + zip_strerror(zip));
      zip_discard(zip);
      return ExtractionResult(plan, 0, true, false);
    }
    std::optional<ChosenMember> member = Choose(plan, index, stored, stat.size);
    if (!member) continue;
    if (IsSpecialZipMember(zip, index)) SaySkipped(plan, stored);
    else chosen.push_back(std::move(*member));
  }
  if (int refused = CheckUnpackSize(plan, chosen); refused != kArchiveOk) {
    zip_discard(zip);
    return refused;
  }
  UnpackTree tree = MakeTarget(plan);
  int written = 0;
  bool damaged = false, failed = false;
  for (const ChosenMember& member : chosen) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    zip_stat_index(zip, member.index, 0, &stat);
    zip_file_t* file = zip_fopen_index(zip, member.index, 0);
    if (file == nullptr) {
      ArchiverComplain(plan.tool, member.stored + ": " + zip_strerror(zip));
      damaged = true;
      break;
    }
    auto read = [&](char* buffer, size_t size) -> int64_t { return zip_fread(file, buffer, size); };
    int64_t mtime = (stat.valid & ZIP_STAT_MTIME) != 0 ? static_cast<int64_t>(stat.mtime) : 0;
    if (WriteMember(plan, &tree, member, mtime, read, &damaged)) ++written;
    else failed = true;
    zip_fclose(file);
    if (damaged) break;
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
// are left out (hidden, as DOS searches have them). Entries found in a
// directory are taken by their own status, so a link is left out, never
// followed out of the tree being packed.
void CollectFiles(std::string_view spec, bool recurse, bool keepPaths, std::vector<Addition>* out) {
  std::string dirText, pattern(spec);
  size_t cut = spec.find_last_of("\\/");
  if (cut != std::string_view::npos) {
    dirText = std::string(spec.substr(0, cut + 1));
    pattern = std::string(spec.substr(cut + 1));
  }
  if (pattern.find_first_of("*?") == std::string::npos && IsDirectoryPath(HostPath(spec))) {
    dirText = std::string(spec) + "\\";
    pattern = "*.*";
  }
  std::string base = dirText.empty() ? "." : HostPath(dirText);
  std::function<void(const std::string&)> walk = [&](const std::string& relative) {
    const std::string dir = base + "/" + relative;
    std::vector<StagedEntry> entries = ListDirectory(dir);
    std::sort(entries.begin(), entries.end(),
              [](const StagedEntry& a, const StagedEntry& b) { return a.name < b.name; });
    for (const StagedEntry& entry : entries) {
      const std::string& name = entry.name;
      if (name.empty() || name[0] == '.') continue;
      if (entry.directory) {
        if (recurse) walk(relative + name + "/");
      } else if (entry.regularFile && WildcardMatch(pattern, name)) {
        out->push_back({keepPaths ? relative + name : name, dir + name});
      }
    }
  };
  walk("");
}

int ZipAdd(const std::string& archive, const std::vector<std::string>& specs, bool recurse, bool keepPaths) {
  std::vector<Addition> files;
  for (const std::string& spec : specs) CollectFiles(spec, recurse, keepPaths, &files);
  std::erase_if(files, [&](const Addition& file) { return SameFile(file.host, archive); });
  if (files.empty()) {
    ArchiverSay("PKZIP: nothing to do, no file(s) found");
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
      ArchiverComplain("PKZIP", file.host + ": " + zip_strerror(zip));
      if (source != nullptr) zip_source_free(source);
      zip_discard(zip);
      return kArchiveFailed;
    }
    ArchiverSay("  Adding: " + file.member);
  }
  if (zip_close(zip) != 0) {
    ArchiverComplain("PKZIP", archive + ": " + zip_strerror(zip));
    zip_discard(zip);
    return kArchiveFailed;
  }
  return kArchiveOk;
}

int ZipSetComment(const std::string& archive) {
  if (!PathExists(archive)) {
    ArchiverComplain("PKZIP", archive + " not found");
    return kArchiveNotFound;
  }
  if (StandardInputIsTerminal()) {
    ArchiverComplain("PKZIP", "the comment is read from standard input only when it is redirected (-z < file)");
    return kArchiveUsage;
  }
  std::string comment;
  int readError = 0;
  if (!ReadStandardInput(&comment, kMaxZipComment, &readError)) {
    ArchiverComplain("PKZIP", "cannot read the comment");
    return kArchiveFailed;
  }
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (zip == nullptr) return ZipOpenFailure("PKZIP", archive, error);
  zip_discard(zip);
  std::string message;
  if (!WriteZipComment(archive, comment, &message)) {
    ArchiverComplain("PKZIP", message);
    return kArchiveDamaged;
  }
  return kArchiveOk;
}

}  // namespace

int RunPkZip(const std::vector<std::string>& arguments) {
  SetProcessTimeLimit(kWatchdogSeconds);
  ArchiverWords words = SplitArchiverWords(arguments, 0);
  SwitchesRead options;
  if (!ReadSwitches("PKZIP", kPkZipOptions, words.switches, &options)) return kArchiveUsage;
  if (words.positional.empty() || (!options.comment && words.positional.size() < 2)) {
    ArchiverComplain("PKZIP", "an archive and the files to add are needed");
    return kArchiveUsage;
  }
  std::string archive = HostPath(words.positional[0]);
  if (options.comment) return ZipSetComment(archive);
  return ZipAdd(archive, {words.positional.begin() + 1, words.positional.end()}, options.recurse, options.keepPaths);
}

int RunPkUnzip(const std::vector<std::string>& arguments, const Environment& env) {
  SetProcessTimeLimit(kWatchdogSeconds);
  ArchiverWords words = SplitArchiverWords(arguments, 0);
  SwitchesRead options;
  if (!ReadSwitches("PKUNZIP", kPkUnzipOptions, words.switches, &options)) return kArchiveUsage;
  Extraction plan;
  plan.keepPaths = options.keepPaths;
  plan.unpackLimit = env.unpackLimit;
  if (!PlanExtraction("PKUNZIP", words.positional, &plan)) {
    ArchiverComplain("PKUNZIP", "an archive is needed");
    return kArchiveUsage;
  }
  return ZipExtract(plan);
}

bool WriteZipComment(const std::string& hostPath, std::string_view comment, std::string* message) {
  constexpr size_t kEndRecord = 22;
  comment = comment.substr(0, kMaxZipComment);
  ReadableFile file;
  int error = 0;
  if (!file.Open(hostPath, &error)) {
    *message = hostPath + ": " + OsErrorText(error);
    return false;
  }
  const uint64_t size = file.size();
  size_t tailSize = static_cast<size_t>(std::min<uint64_t>(size, kEndRecord + kMaxZipComment));
  std::string tail(tailSize, '\0');
  if (file.ReadAt(size - tailSize, std::span(reinterpret_cast<uint8_t*>(tail.data()), tailSize)) != tailSize) {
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
  // The new end: the record with its new comment length, then the comment.
  // Written into a new file beside the archive and renamed over it, so an
  // interrupted run leaves the old archive whole.
  std::vector<uint8_t> end(tail.begin() + static_cast<std::ptrdiff_t>(*record),
                           tail.begin() + static_cast<std::ptrdiff_t>(*record + kEndRecord));
  PutU16(end, 20, static_cast<uint16_t>(comment.size()));
  end.insert(end.end(), comment.begin(), comment.end());
  int writeError = 0;
  if (!ReplaceFileTail(hostPath, size - tailSize + *record, end, &writeError)) {
    *message = hostPath + ": cannot be written: " + OsErrorText(writeError);
    return false;
  }
  return true;
}

}  // namespace kvr
