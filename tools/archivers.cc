// PKZIP, PKUNZIP, ARJ and RAR for the command interpreter; see archivers.h.
// libzip refuses an archive comment that is not UTF-8, so the banner, which
// is code page 437 with CR LF and ESC bytes, is written into the end record
// directly after libzip has checked the archive.
#include "tools/archivers.h"

#include <archive.h>
#include <archive_entry.h>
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
#include "platform/text.h"
#include "tools/arj_headers.h"
#include "tools/unpacking.h"

namespace kvr {
namespace {


// A last guard for the work done in this process (libzip, libarchive; the
// arj and rar programs have their own limit). Nothing waits for input there,
// so only a fault could ever reach it.
constexpr unsigned kWatchdogSeconds = 2 * kArchiverTimeLimitMs / 1000;

void Say(std::string_view text) { WriteStandardStream(1, std::string(text) + "\n"); }
void Complain(std::string_view tool, std::string_view text) {
  WriteStandardStream(2, std::string(tool) + ": " + std::string(text) + "\n");
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDirectory(const std::string& hostPath) { return IsDirectoryPath(hostPath); }

bool Exists(const std::string& hostPath) { return PathExists(hostPath); }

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
// Extraction, shared by PKUNZIP, ARJ E/X and RAR E/X. Every unpack first
// reads the archive's member list and decides from it alone what it will
// write; only then is anything written.

struct Extraction {
  std::string tool;                 // for messages
  std::string archive;              // host path
  std::string target = ".";         // host directory
  std::vector<std::string> specs;   // member names or wildcards; empty: all
  bool keepPaths = false;
  std::optional<std::string> unpackLimit;   // the program's KVR_UNPACK_LIMIT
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

// How the command line asks for a member, by its bare name.
enum class Asked { kNo, kYes, kAsDescription };

Asked AskedFor(const Extraction& plan, std::string_view bareName) {
  if (plan.specs.empty()) return Asked::kYes;
  Asked asked = Asked::kNo;
  for (const std::string& spec : plan.specs) {
    size_t cut = spec.find_last_of("\\/");
    std::string_view pattern(spec);
    if (cut != std::string::npos) pattern.remove_prefix(cut + 1);
    if (!WildcardMatch(pattern, bareName)) continue;
    if (IsDescriptionName(pattern)) return Asked::kAsDescription;
    asked = Asked::kYes;
  }
  return asked;
}

// One member to be written: its place in the archive, its name's parts
// below the target (only the last without paths), the size its header
// declares, and whether it was asked for as a description file. Of such a
// member no more is written than the door reads of a description: the rest
// of an oversized FILE_ID.DIZ is never inflated, so a small archive cannot
// fill the disk through it.
struct ChosenMember {
  uint64_t index = 0;
  std::string stored;
  std::vector<std::string> parts;
  uint64_t declared = 0;
  bool description = false;
};

uint64_t BytesToWrite(const ChosenMember& member) {
  return member.description ? std::min(member.declared, kDescriptionMemberCap) : member.declared;
}

// The member if the command line asks for it, with its name's parts as they
// will be created; nullopt when not asked for or nothing of the name is left.
std::optional<ChosenMember> Choose(const Extraction& plan, uint64_t index, std::string_view stored,
                                   uint64_t declared) {
  std::vector<std::string> parts = MemberComponents(stored);
  if (parts.empty()) return std::nullopt;
  Asked asked = AskedFor(plan, parts.back());
  if (asked == Asked::kNo) return std::nullopt;
  if (!plan.keepPaths) parts.erase(parts.begin(), parts.end() - 1);
  return ChosenMember{index, std::string(stored), std::move(parts), declared, asked == Asked::kAsDescription};
}

// Refuses an unpack whose chosen members declare more bytes than it may
// write, before anything is written; kArchiveOk when it may go on.
int CheckUnpackSize(const Extraction& plan, const std::vector<ChosenMember>& chosen) {
  uint64_t limit = 0;
  std::string message;
  if (!UnpackLimit(plan.unpackLimit, plan.target, &limit, &message)) {
    Complain(plan.tool, message);
    return kArchiveUsage;
  }
  // Sizes of 64 bits each can wrap a plain sum round to a small one.
  uint64_t total = 0;
  for (const ChosenMember& member : chosen)
    total = BytesToWrite(member) > UINT64_MAX - total ? UINT64_MAX : total + BytesToWrite(member);
  if (total <= limit) return kArchiveOk;
  Complain(plan.tool, plan.archive + ": its files would take " + std::to_string(total) + " bytes, more than the " +
                          std::to_string(limit) + " an unpack may write here (" + kUnpackLimitVariable +
                          "); nothing was unpacked");
  return kArchiveTooLarge;
}

// Writes one member from `read` (bytes into a buffer, 0 at the end, -1 on
// an error of the archive) into a file created for it. A member that yields
// more bytes than it declared is damaged; a description member stops at its
// cap. A partial file is removed.
bool WriteMember(const Extraction& plan, UnpackTree* tree, const ChosenMember& member, int64_t mtime,
                 const std::function<int64_t(char*, size_t)>& read, bool* damaged) {
  std::string message;
  std::optional<std::string> dir =
      MemberDirectory(tree, std::span(member.parts).first(member.parts.size() - 1), &message);
  std::optional<std::string> path = dir ? MemberFile(tree, *dir, member.parts.back(), &message) : std::nullopt;
  if (!path) {
    Complain(plan.tool, message);
    return false;
  }
  // "x": created here, never through a link or over a file left in the way.
  NewFile out;
  int error = 0;
  if (!out.Create(*path, &error)) {
    Complain(plan.tool, "cannot create " + *path);
    return false;
  }
  const uint64_t keep = BytesToWrite(member);
  char buffer[65536];
  uint64_t written = 0;
  bool ok = true;
  for (;;) {
    if (member.description && written == keep) break;   // the rest is never inflated
    int64_t n = read(buffer, sizeof buffer);
    if (n < 0 || written + static_cast<uint64_t>(n) > member.declared) {
      if (n >= 0) Complain(plan.tool, member.stored + ": more bytes than its header declares");
      *damaged = true;
      ok = false;
      break;
    }
    if (n == 0) break;
    size_t count = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(n), keep - written));
    if (!out.Write(std::span(reinterpret_cast<const uint8_t*>(buffer), count), &error)) {
      ok = false;
      break;
    }
    written += count;
  }
  if (!out.Close(&error)) ok = false;
  if (!ok) {
    RemovePath(*path, &error);
    if (!*damaged) Complain(plan.tool, "cannot write " + *path);
    return false;
  }
  if (mtime > 0) SetModifiedTime(*path, mtime);
  return true;
}

// The target directory, made when missing, for members to be placed in.
UnpackTree MakeTarget(const Extraction& plan) {
  int ignored = 0;
  CreateDirectories(plan.target, &ignored);
  return UnpackTree{plan.target, {}};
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

// A member that is neither a file nor a directory is left out: only files
// are ever written, so skipping a link loses nothing a DOS archive holds.
void SaySkipped(const Extraction& plan, std::string_view stored) {
  Complain(plan.tool, "skipped " + std::string(stored) + ": a link or device, not a file");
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
    if (stored == nullptr || *stored == '\0' || IsSeparator(stored[std::strlen(stored) - 1])) continue;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
      Complain(plan.tool, std::string(stored) + ": " + zip_strerror(zip));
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
      Complain(plan.tool, member.stored + ": " + zip_strerror(zip));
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
  if (pattern.find_first_of("*?") == std::string::npos && IsDirectory(HostPath(spec))) {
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

int PkUnzip(const std::vector<std::string>& arguments, const Environment& env) {
  SetProcessTimeLimit(kWatchdogSeconds);
  Words words = SplitWords(arguments, 0);
  Extraction plan;
  plan.unpackLimit = env.unpackLimit;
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
    for (const StagedEntry& entry : ListDirectory(dir))
      if (IsArjTemp(entry.name)) found.push_back(dir + (dir.ends_with('/') ? "" : "/") + entry.name);
  }
  return found;
}

// Runs an archiver program without input, under the time limit, in a
// process group of its own, in `directory` (empty: ours); its output goes
// where ours goes. Leftover ARJTEMP.$* files of a run that did not end by
// itself are removed from `tempDirs`.
int RunTool(const std::string& tool, const std::string& path, std::vector<std::string> argv,
            const std::vector<std::string>& tempDirs, const std::string& directory = {}) {
  std::vector<std::string> before = ArjTempFiles(tempDirs);
  ChildSpec spec;
  spec.path = path;
  spec.argv = std::move(argv);
  spec.directory = directory;
  spec.input.kind = ChildStreamKind::kNullDevice;
  spec.timeLimitMs = kArchiverTimeLimitMs;
  spec.cpuLimitSeconds = kArchiverTimeLimitMs / 1000;   // holds even if we are killed
  spec.ownProcessGroup = true;
  spec.passEndSignals = true;
  spec.environment = WorkDirForChild();
  ChildResult result = RunChild(spec);
  if (result.end != ChildEnd::kExited) {
    for (const std::string& file : ArjTempFiles(tempDirs)) {
      int ignored = 0;
      if (std::find(before.begin(), before.end(), file) == before.end()) RemovePath(file, &ignored);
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

// A path for an archiver's command line that it cannot take for anything
// but a path: one beginning with a switch or list-file sign (`signs`: "-"
// and "!" for arj, "-" and "@" for rar) gets "./" before it.
std::string PlainArgument(const std::string& path, std::string_view signs) {
  return !path.empty() && signs.find(path[0]) != std::string_view::npos ? "./" + path : path;
}

// The first entry that is neither a file nor a directory (a link, a device)
// among the files an arj or rar file argument takes: the entries a wildcard
// matches in its directory, or a directory's, and with `recurse` those of
// their subdirectories. Both programs follow links when packing, so a tree
// holding one is not packed. A file named as it is (the commercial file)
// is the sysop's choice and not looked at.
std::optional<std::string> LinkInTree(const std::vector<std::string>& files, bool recurse) {
  std::function<std::optional<std::string>(const std::string&, bool)> walk =
      [&](const std::string& dir, bool deeper) -> std::optional<std::string> {
    for (const StagedEntry& entry : ListDirectory(dir)) {
      std::string path = (dir == "." ? "" : dir + "/") + entry.name;
      if (!entry.regularFile && !entry.directory) return path;
      if (entry.directory && deeper)
        if (std::optional<std::string> found = walk(path, deeper)) return found;
    }
    return std::nullopt;
  };
  for (const std::string& file : files) {
    if (file.find_first_of("*?") != std::string::npos) {
      if (std::optional<std::string> found = walk(ParentDirectory(file), recurse)) return found;
    } else if (IsDirectoryNoFollow(file)) {
      if (std::optional<std::string> found = walk(file, true)) return found;
    }
  }
  return std::nullopt;
}

int RefuseLinkInTree(std::string_view tool, const std::string& link) {
  Complain(tool, link + " is a link or device: a tree holding one is not packed");
  return kArchiveRefused;
}

// Why arj may not unpack the archive holding this member, or "" when it
// may: arj creates links, devices and pipes as they are stored (a hard link
// resolved from its current directory reaches any file there), and loops
// for ever on some names with a part beginning with a dot.
std::string ArjRefusal(const ArjMember& member) {
  if (member.fileType == kArjUnixSpecial) return "a link, device or pipe, not a file";
  if (member.fileType != kArjBinary && member.fileType != kArjText && member.fileType != kArjDirectory)
    return "a label, not a file";
  if ((member.flags & (kArjVolumeFlag | kArjExtFileFlag)) != 0) return "split over several volumes";
  if (HasDotPart(member.name)) return "a name with a part beginning with a dot";
  return {};
}

// The members of the ARJ archive an unpack writes, from its headers alone;
// kArchiveOk, or the exit code of a refusal (nothing is written then).
int ChooseArjMembers(const Extraction& plan, std::vector<ChosenMember>* chosen) {
  if (!Exists(plan.archive)) {
    Complain(plan.tool, plan.archive + " not found");
    return kArchiveNotFound;
  }
  std::vector<ArjMember> members;
  std::string problem;
  if (!ReadArjMembersOfFile(plan.archive, &members, &problem)) {
    Complain(plan.tool, plan.archive + " is damaged: " + problem);
    return kArchiveDamaged;
  }
  bool refused = false;
  for (const ArjMember& member : members) {
    std::string reason = ArjRefusal(member);
    if (reason.empty()) continue;
    Complain(plan.tool, plan.archive + ": " + member.name + " is " + reason);
    refused = true;
  }
  if (refused) {
    Complain(plan.tool, plan.archive + ": nothing was unpacked");
    return kArchiveRefused;
  }
  // arj matches member names case-sensitively: the members are chosen here
  // and named to it as stored, after "--" so that no name acts as a switch
  // ("-jw<file>" would send the output elsewhere). arj reads a name
  // beginning with "!" as a list file of names whatever comes before it, so
  // such a member cannot be named to it.
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i].fileType == kArjDirectory) continue;
    std::optional<ChosenMember> member = Choose(plan, i, members[i].name, members[i].originalSize);
    if (!member) continue;
    if (!plan.specs.empty() && member->stored.starts_with("!"))
      Complain(plan.tool, "skipped " + member->stored + ": a name arj would read as a list file");
    else
      chosen->push_back(std::move(*member));
  }
  if (chosen->empty()) {
    Say("ARJ: no file(s) found in " + plan.archive);
    return kArchiveFailed;
  }
  // arj cannot be stopped part way into a member: an oversized description
  // member is not unpacked at all.
  for (const ChosenMember& member : *chosen) {
    if (member.description && member.declared > kDescriptionMemberCap) {
      Complain(plan.tool, member.stored + " holds " + std::to_string(member.declared) + " bytes, more than the " +
                              std::to_string(kDescriptionMemberCap) + " a description may have: not unpacked");
      return kArchiveTooLarge;
    }
  }
  return CheckUnpackSize(plan, *chosen);
}

// ARJ E and X: the members chosen from the headers first; arj then unpacks
// into a private staging directory inside the target, run from there so
// that nothing it resolves from its current directory lies outside; what
// it left is checked without following links and moved into place.
int ArjExtract(const std::string& arj, const Extraction& plan, std::vector<std::string> argv) {
  std::vector<ChosenMember> chosen;
  if (int refused = ChooseArjMembers(plan, &chosen); refused != kArchiveOk) return refused;
  UnpackTree tree = MakeTarget(plan);
  int error = 0;
  std::optional<std::string> staging = MakePrivateDirectory(plan.target, ".kvr-arj-", &error);
  if (!staging) {
    Complain(plan.tool, "cannot make a directory in " + plan.target + ": " + OsErrorText(error));
    return kArchiveFailed;
  }
  argv.push_back(AbsolutePath(plan.archive));
  argv.push_back("./");   // a target directory needs its trailing slash, or arj takes it for a member
  if (!plan.specs.empty()) {
    argv.push_back("--");
    for (const ChosenMember& member : chosen) argv.push_back(member.stored);
  }
  int code = RunTool(plan.tool, arj, std::move(argv), {ParentDirectory(plan.archive)}, *staging);
  StagedTree staged;
  std::string problem;
  uint64_t declared = 0;
  for (const ChosenMember& member : chosen) declared += member.declared;
  int result = code;
  if (!CheckStagedTree(*staging, &staged, &problem)) {
    Complain(plan.tool, "removed what is not a plain file: " + problem + "; nothing was unpacked");
    result = kArchiveRefused;
  } else if (staged.bytes > declared) {
    Complain(plan.tool, plan.archive + ": more bytes than its headers declare; nothing was unpacked");
    result = kArchiveDamaged;
  } else {
    std::vector<std::string> failures;
    MoveStagedTree(*staging, staged, &tree, &failures);
    for (const std::string& failure : failures) Complain(plan.tool, failure);
    if (result == kArchiveOk && !failures.empty()) result = kArchiveFailed;
  }
  RemoveTree(*staging);
  return result;
}

int Arj(const std::vector<std::string>& arguments, const Environment& env) {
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
  std::string arj = FindExecutableOnPath("arj", env.path.value_or(""));
  if (arj.empty()) {
    Complain("ARJ", "the arj program is not installed");
    return kArchiveToolMissing;
  }
  // -y always (arj gives up with 2 when no one answers its questions), -x.*
  // always (arj spins for ever on a dot file at the top level), and -+ so
  // that switches in ARJ_SW of the environment change nothing.
  std::vector<std::string> argv = {"arj", std::string(1, static_cast<char>(command[0] - 'A' + 'a')), "-+", "-y",
                                   "-x.*"};
  bool commentFile = false, recurse = false;
  for (const std::string& word : words.switches) {
    std::string upper = UpperCase(word);
    if (upper == "-Y" || upper == "-X") continue;  // a bare -x excludes nothing
    if (upper == "-E" || upper == "-R") {
      argv.push_back(upper == "-E" ? "-e" : "-r");
      recurse = recurse || upper == "-R";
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
  std::vector<std::string> tempDirs = {ParentDirectory(archive), "."};
  switch (command[0]) {
    case 'A': {
      if (words.positional.size() < 2) {
        Complain("ARJ", "the files to add are needed");
        return kArchiveUsage;
      }
      std::vector<std::string> files;
      for (size_t i = 1; i < words.positional.size(); ++i) files.push_back(FileArgument(words.positional[i]));
      if (std::optional<std::string> link = LinkInTree(files, recurse)) return RefuseLinkInTree("ARJ", *link);
      argv.push_back(PlainArgument(archive, "-!"));
      for (std::string& file : files) file = PlainArgument(file, "-!");
      argv.insert(argv.end(), files.begin(), files.end());
      return RunTool("ARJ", arj, std::move(argv), tempDirs);
    }
    case 'C':
      if (!commentFile) {
        Complain("ARJ", "the comment must come from a file (-z<file>)");
        return kArchiveUsage;
      }
      argv.push_back(PlainArgument(archive, "-!"));
      return RunTool("ARJ", arj, std::move(argv), tempDirs);
    case 'E':
    case 'X': {
      Extraction plan;
      PlanExtraction("ARJ", words.positional, &plan);
      plan.keepPaths = command[0] == 'X';
      plan.unpackLimit = env.unpackLimit;
      return ArjExtract(arj, plan, std::move(argv));
    }
    default:
      return kArchiveUsage;
  }
}

// RAR extraction through libarchive.

archive* OpenRar(const Extraction& plan) {
  archive* reader = archive_read_new();
  archive_read_support_format_rar(reader);
  archive_read_support_format_rar5(reader);
  if (archive_read_open_filename(reader, plan.archive.c_str(), 65536) == ARCHIVE_OK) return reader;
  const char* why = archive_error_string(reader);
  Complain(plan.tool, plan.archive + ": " + (why != nullptr ? why : "not a RAR archive"));
  archive_read_free(reader);
  return nullptr;
}

// The next header of the stream; false at its end or, with a message and
// `*damaged` set, on an error.
bool NextRarHeader(const Extraction& plan, archive* reader, archive_entry** entry, bool* damaged) {
  int status = archive_read_next_header(reader, entry);
  if (status == ARCHIVE_EOF) return false;
  if (status >= ARCHIVE_WARN) return true;
  const char* why = archive_error_string(reader);
  if (why != nullptr) Complain(plan.tool, why);
  *damaged = true;
  return false;
}

// A RAR is a stream: a first pass over its headers chooses the members and
// adds up their sizes, the second writes them.
int RarExtract(const Extraction& plan) {
  if (!Exists(plan.archive)) {
    Complain(plan.tool, plan.archive + " not found");
    return kArchiveNotFound;
  }
  archive* reader = OpenRar(plan);
  if (reader == nullptr) return kArchiveDamaged;
  std::vector<ChosenMember> chosen;
  bool damaged = false;
  archive_entry* entry = nullptr;
  for (uint64_t index = 0; NextRarHeader(plan, reader, &entry, &damaged); ++index) {
    const char* stored = archive_entry_pathname(entry);
    if (stored == nullptr || archive_entry_filetype(entry) == AE_IFDIR) continue;
    la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    uint64_t declared = static_cast<uint64_t>(std::max<la_int64_t>(size, 0));
    std::optional<ChosenMember> member = Choose(plan, index, stored, declared);
    if (!member) continue;
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
      SaySkipped(plan, stored);
    } else if (size < 0) {
      Complain(plan.tool, std::string(stored) + ": its header declares no size");
      damaged = true;
      break;
    } else {
      chosen.push_back(std::move(*member));
    }
  }
  archive_read_free(reader);
  if (damaged) return ExtractionResult(plan, 0, true, false);
  if (int tooLarge = CheckUnpackSize(plan, chosen); tooLarge != kArchiveOk) return tooLarge;
  if (chosen.empty()) return ExtractionResult(plan, 0, false, false);
  UnpackTree tree = MakeTarget(plan);
  reader = OpenRar(plan);
  if (reader == nullptr) return kArchiveDamaged;
  int written = 0;
  bool failed = false;
  size_t next = 0;
  for (uint64_t index = 0; next < chosen.size() && !damaged; ++index) {
    if (!NextRarHeader(plan, reader, &entry, &damaged)) {
      damaged = true;   // shorter than the first pass found it
      break;
    }
    if (index != chosen[next].index) continue;
    auto read = [&](char* buffer, size_t size) -> int64_t {
      la_ssize_t n = archive_read_data(reader, buffer, size);
      return n < 0 ? -1 : static_cast<int64_t>(n);
    };
    int64_t mtime = archive_entry_mtime_is_set(entry) ? static_cast<int64_t>(archive_entry_mtime(entry)) : 0;
    if (WriteMember(plan, &tree, chosen[next], mtime, read, &damaged)) ++written;
    else failed = true;
    if (damaged) {
      const char* why = archive_error_string(reader);
      if (why != nullptr) Complain(plan.tool, why);
    }
    ++next;
  }
  archive_read_free(reader);
  return ExtractionResult(plan, written, damaged, failed);
}

int Rar(const std::vector<std::string>& arguments, const Environment& env) {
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
    plan.unpackLimit = env.unpackLimit;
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
  std::string rar = FindExecutableOnPath("rar", env.path.value_or(""));
  if (rar.empty()) {
    Complain("RAR", "creating or changing a RAR archive needs the rar program, and none is installed (not on PATH)");
    return kArchiveToolMissing;
  }
  std::vector<std::string> argv = {"rar", command == 'A' ? "a" : "c", "-y"};
  bool recurse = false;
  for (const std::string& word : words.switches) {
    std::string upper = UpperCase(word);
    if (upper == "-Y") continue;
    if (upper == "-EP" || upper == "-R") {
      argv.push_back(upper == "-EP" ? "-ep" : "-r");
      recurse = recurse || upper == "-R";
    } else if (upper.starts_with("-Z") && word.size() > 2) {
      argv.push_back("-z" + HostPath(word.substr(2)));
    } else {
      Complain("RAR", "switch " + word + " is not carried out here");
      return kArchiveUsage;
    }
  }
  if (words.positional.empty()) {
    Complain("RAR", "an archive is needed");
    return kArchiveUsage;
  }
  std::string archive = HostPath(words.positional[0]);
  std::vector<std::string> files;
  for (size_t i = 1; i < words.positional.size(); ++i) files.push_back(FileArgument(words.positional[i]));
  if (std::optional<std::string> link = LinkInTree(files, recurse)) return RefuseLinkInTree("RAR", *link);
  argv.push_back(PlainArgument(archive, "-@"));
  for (const std::string& file : files) argv.push_back(PlainArgument(file, "-@"));
  return RunTool("RAR", rar, std::move(argv), {});
}

}  // namespace

bool IsArchiverName(std::string_view upperName) {
  return upperName == "PKZIP" || upperName == "PKUNZIP" || upperName == "ARJ" || upperName == "RAR";
}

int RunArchiver(std::string_view upperName, const std::vector<std::string>& arguments, const Environment& env) {
  if (upperName == "PKZIP") return PkZip(arguments);
  if (upperName == "PKUNZIP") return PkUnzip(arguments, env);
  if (upperName == "ARJ") return Arj(arguments, env);
  return Rar(arguments, env);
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
