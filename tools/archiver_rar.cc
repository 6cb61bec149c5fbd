// RAR for the command interpreter; see archiver_rar.h.
#include "tools/archiver_rar.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <optional>

#include "platform/host_files.h"
#include "platform/names.h"
#include "platform/process.h"
#include "tools/archiver_command_line.h"
#include "tools/archiver_program.h"
#include "tools/archivers.h"
#include "tools/extraction.h"

namespace kvr {
namespace {

// The switches of RAR A and C, passed on to rar as its own: -ep stores
// bare names, -r recurses, -z<file> names the comment file; -y is always
// given, so it passes nothing on.
constexpr SwitchRule kRarPackSwitchRules[] = {
    {"-Y", ""},
    {"-EP", "-ep"},
    {"-R", "-r", SwitchSetting::kRecurse},
    {"-Z", "-z", SwitchSetting::kComment, SwitchText::kPath},
};
constexpr SwitchTable kRarPackSwitches = {SwitchStyle::kWords, "switch", kRarPackSwitchRules};

// RAR E and X unpack here, always answering yes: -y alone is taken.
constexpr SwitchRule kRarUnpackSwitchRules[] = {
    {"-Y", ""},
};
constexpr SwitchTable kRarUnpackSwitches = {SwitchStyle::kWords, "switch", kRarUnpackSwitchRules};

// The job decides the route in RunRar: kExtract and kExtractWithPaths stay in this process, the
// other two run rar. E and X have nothing to pass on because they never reach it.
constexpr CommandRule kRarCommands[] = {
    {"A", "a", ArchiveJob::kAdd, &kRarPackSwitches},
    {"C", "c", ArchiveJob::kComment, &kRarPackSwitches},
    {"E", "", ArchiveJob::kExtract, &kRarUnpackSwitches},
    {"X", "", ArchiveJob::kExtractWithPaths, &kRarUnpackSwitches},
};

// RAR extraction through libarchive.

archive* OpenRar(const Extraction& plan) {
  archive* reader = archive_read_new();
  // Only the two RAR formats are enabled, the older one and RAR 5, so an archive of another kind
  // fails to open and counts as damaged, whatever its name.
  archive_read_support_format_rar(reader);
  archive_read_support_format_rar5(reader);
  if (archive_read_open_filename(reader, plan.archive.c_str(), 65536) == ARCHIVE_OK) return reader;
  // The text belongs to the reader, so it is used before the reader is freed.
  const char* why = archive_error_string(reader);
  ArchiverComplain(plan.tool, plan.archive + ": " + (why != nullptr ? why : "not a RAR archive"));
  archive_read_free(reader);
  return nullptr;
}

// The next header of the stream; false at its end or, with a message and
// `*damaged` set, on an error.
bool NextRarHeader(const Extraction& plan, archive* reader, archive_entry** entry, bool* damaged) {
  int status = archive_read_next_header(reader, entry);
  if (status == ARCHIVE_EOF) return false;
  // libarchive's error codes are negative and grow worse downwards. A warning still delivers a
  // usable entry; anything below it ends the pass as damage.
  if (status >= ARCHIVE_WARN) return true;
  const char* why = archive_error_string(reader);
  if (why != nullptr) ArchiverComplain(plan.tool, why);
  *damaged = true;
  return false;
}

// A RAR is a stream: a first pass over its headers chooses the members and
// adds up their sizes, the second writes them.
int RarExtract(const Extraction& plan) {
  // Looked at first, so that a missing archive gives kArchiveNotFound; OpenRar's failure would
  // report it as damaged.
  if (!PathExists(plan.archive)) {
    ArchiverComplain(plan.tool, plan.archive + " not found");
    return kArchiveNotFound;
  }
  archive* reader = OpenRar(plan);
  if (reader == nullptr) return kArchiveDamaged;
  std::vector<ChosenMember> chosen;
  bool damaged = false;
  archive_entry* entry = nullptr;
  // The index counts every header, also those passed over by `continue`, so the second pass finds
  // the same member under the same number.
  for (uint64_t index = 0; NextRarHeader(plan, reader, &entry, &damaged); ++index) {
    const char* stored = archive_entry_pathname(entry);
    if (stored == nullptr || archive_entry_filetype(entry) == AE_IFDIR) continue;
    // -1 marks a size the header does not declare. It is raised to 0 for Choose, since -1 cast to
    // unsigned would be an enormous size.
    la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    uint64_t declared = static_cast<uint64_t>(std::max<la_int64_t>(size, 0));
    std::optional<ChosenMember> member = Choose(plan, index, stored, declared);
    if (!member) continue;
    // Tested only after Choose, so a link or device that was not asked for is passed over without
    // a message.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
      SaySkipped(plan, stored);
    } else if (size < 0) {
      // A member of unknown size cannot be counted against the unpack limit, so the whole
      // extraction ends here, before anything is written.
      ArchiverComplain(plan.tool, std::string(stored) + ": its header declares no size");
      damaged = true;
      break;
    } else {
      chosen.push_back(std::move(*member));
    }
  }
  archive_read_free(reader);
  if (damaged) return ExtractionResult(plan, 0, true, false);
  // Both this check and the one for damage come before MakeTarget, so a refused archive leaves
  // nothing behind.
  if (int tooLarge = CheckUnpackSize(plan, chosen); tooLarge != kArchiveOk) return tooLarge;
  if (chosen.empty()) return ExtractionResult(plan, 0, false, false);
  UnpackTree tree = MakeTarget(plan);
  // The first reader has run to the end of the stream and cannot go back, so the archive is opened
  // anew.
  reader = OpenRar(plan);
  if (reader == nullptr) return kArchiveDamaged;
  int written = 0;
  bool failed = false;
  size_t next = 0;
  // `chosen` is in ascending index order, so one cursor is enough. With members 1 and 4 chosen,
  // header 0 is passed over, 1 is written, 2 and 3 are passed over, 4 is written, and the loop
  // ends without reading further.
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
    // A member that fails without damage to the stream does not stop the others; damage ends the
    // loop.
    if (WriteMember(plan, &tree, chosen[next], mtime, read, &damaged)) ++written;
    else failed = true;
    if (damaged) {
      const char* why = archive_error_string(reader);
      if (why != nullptr) ArchiverComplain(plan.tool, why);
    }
    ++next;
  }
  archive_read_free(reader);
  return ExtractionResult(plan, written, damaged, failed);
}

}  // namespace

int RunRar(const std::vector<std::string>& arguments, const Environment& env) {
  // A command is exactly one letter, so "AB" is refused here and never looked up.
  if (arguments.empty() || arguments[0].size() != 1) {
    ArchiverComplain("RAR", "a command is needed");
    return kArchiveUsage;
  }
  const CommandRule* command = FindCommand(kRarCommands, arguments[0]);
  if (command == nullptr) {
    ArchiverComplain("RAR", "command " + arguments[0] + " is not carried out here");
    return kArchiveUsage;
  }
  ArchiverWords words = SplitArchiverWords(arguments, 1);
  SwitchesRead switches;
  const bool unpack = command->job == ArchiveJob::kExtract || command->job == ArchiveJob::kExtractWithPaths;
  if (unpack) {
    if (!ReadSwitches("RAR", *command->switches, words.switches, &switches)) return kArchiveUsage;
    // Set only on this branch: a rar program runs under the limit of RunArchiverProgram.
    SetProcessTimeLimit(kWatchdogSeconds);
    Extraction plan;
    plan.keepPaths = command->job == ArchiveJob::kExtractWithPaths;
    plan.unpackLimit = env.unpackLimit;
    if (!PlanExtraction("RAR", words.positional, &plan)) {
      ArchiverComplain("RAR", "an archive is needed");
      return kArchiveUsage;
    }
    return RarExtract(plan);
  }
  // The search comes before the switches are read, so without rar even a wrong switch gives
  // kArchiveToolMissing. An unset PATH is searched as an empty one.
  std::string rar = FindExecutableOnPath("rar", env.path.value_or(""));
  if (rar.empty()) {
    ArchiverComplain("RAR",
                     "creating or changing a RAR archive needs the rar program, and none is installed (not on PATH)");
    return kArchiveToolMissing;
  }
  if (!ReadSwitches("RAR", *command->switches, words.switches, &switches)) return kArchiveUsage;
  // The order is command, -y, switches, archive, files: "RAR A -ep c.rar AD.TXT" becomes a -y -ep
  // c.rar AD.TXT.
  std::vector<std::string> argv = {"rar", std::string(command->passOn), "-y"};
  argv.insert(argv.end(), switches.passOn.begin(), switches.passOn.end());
  if (words.positional.empty()) {
    ArchiverComplain("RAR", "an archive is needed");
    return kArchiveUsage;
  }
  std::string archive = HostPath(words.positional[0]);
  std::vector<std::string> files;
  for (size_t i = 1; i < words.positional.size(); ++i) files.push_back(FileArgument(words.positional[i]));
  if (std::optional<std::string> link = LinkInTree(files, switches.recurse)) return RefuseLinkInTree("RAR", *link);
  // A file named "@LIST" is passed as "./@LIST"; bare, rar would read it as a list of names.
  argv.push_back(PlainArgument(archive, "-@"));
  for (const std::string& file : files) argv.push_back(PlainArgument(file, "-@"));
  return RunArchiverProgram("RAR", rar, std::move(argv), {});
}

}  // namespace kvr
