// ARJ for the command interpreter; see archiver_arj.h.
#include "tools/archiver_arj.h"

#include <optional>

#include "platform/files.h"
#include "platform/host_files.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/staging.h"
#include "tools/archiver_command_line.h"
#include "tools/archiver_program.h"
#include "tools/archivers.h"
#include "tools/arj_headers.h"
#include "tools/extraction.h"
#include "tools/unpacking.h"

namespace kvr {
namespace {

// The switches ARJ takes, passed on to arj as its own: -e stores bare
// names, -r recurses, -z<file> names the comment file, -x<pattern>
// excludes. -y is always given and a bare -x excludes nothing, so both pass
// nothing on. Any other switch (-jw<file> would send arj's output into that
// file) is refused.
constexpr SwitchRule kArjSwitchRules[] = {
    {"-Y", ""},
    {"-X", ""},
    {"-E", "-e"},
    {"-R", "-r", SwitchSetting::kRecurse},
    {"-Z", "-z", SwitchSetting::kComment, SwitchText::kPath},
    {"-X", "-x", SwitchSetting::kNone, SwitchText::kAsGiven},
};
constexpr SwitchTable kArjSwitches = {SwitchStyle::kWords, "switch", kArjSwitchRules};

constexpr CommandRule kArjCommands[] = {
    {"A", "a", ArchiveJob::kAdd, &kArjSwitches},
    {"C", "c", ArchiveJob::kComment, &kArjSwitches},
    {"E", "e", ArchiveJob::kExtract, &kArjSwitches},
    {"X", "x", ArchiveJob::kExtractWithPaths, &kArjSwitches},
};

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
  if (!PathExists(plan.archive)) {
    ArchiverComplain(plan.tool, plan.archive + " not found");
    return kArchiveNotFound;
  }
  std::vector<ArjMember> members;
  std::string problem;
  if (!ReadArjMembersOfFile(plan.archive, &members, &problem)) {
    ArchiverComplain(plan.tool, plan.archive + " is damaged: " + problem);
    return kArchiveDamaged;
  }
  bool refused = false;
  for (const ArjMember& member : members) {
    std::string reason = ArjRefusal(member);
    if (reason.empty()) continue;
    ArchiverComplain(plan.tool, plan.archive + ": " + member.name + " is " + reason);
    refused = true;
  }
  if (refused) {
    ArchiverComplain(plan.tool, plan.archive + ": nothing was unpacked");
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
      ArchiverComplain(plan.tool, "skipped " + member->stored + ": a name arj would read as a list file");
    else
      chosen->push_back(std::move(*member));
  }
  if (chosen->empty()) {
    ArchiverSay("ARJ: no file(s) found in " + plan.archive);
    return kArchiveFailed;
  }
  // arj cannot be stopped part way into a member: an oversized description
  // member is not unpacked at all.
  for (const ChosenMember& member : *chosen) {
    if (member.description && member.declared > kDescriptionMemberCap) {
      ArchiverComplain(plan.tool, member.stored + " holds " + std::to_string(member.declared) + " bytes, more than the " +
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
    ArchiverComplain(plan.tool, "cannot make a directory in " + plan.target + ": " + OsErrorText(error));
    return kArchiveFailed;
  }
  argv.push_back(AbsolutePath(plan.archive));
  argv.push_back("./");   // a target directory needs its trailing slash, or arj takes it for a member
  if (!plan.specs.empty()) {
    argv.push_back("--");
    for (const ChosenMember& member : chosen) argv.push_back(member.stored);
  }
  int code = RunArchiverProgram(plan.tool, arj, std::move(argv), {ParentDirectory(plan.archive)}, *staging);
  StagedTree staged;
  std::string problem;
  uint64_t declared = 0;
  for (const ChosenMember& member : chosen) declared += member.declared;
  int result = code;
  if (!CheckStagedTree(*staging, &staged, &problem)) {
    ArchiverComplain(plan.tool, "removed what is not a plain file: " + problem + "; nothing was unpacked");
    result = kArchiveRefused;
  } else if (staged.bytes > declared) {
    ArchiverComplain(plan.tool, plan.archive + ": more bytes than its headers declare; nothing was unpacked");
    result = kArchiveDamaged;
  } else {
    std::vector<std::string> failures;
    MoveStagedTree(*staging, staged, &tree, &failures);
    for (const std::string& failure : failures) ArchiverComplain(plan.tool, failure);
    if (result == kArchiveOk && !failures.empty()) result = kArchiveFailed;
  }
  RemoveTree(*staging);
  return result;
}

}  // namespace

int RunArj(const std::vector<std::string>& arguments, const Environment& env) {
  if (arguments.empty()) {
    ArchiverComplain("ARJ", "a command is needed");
    return kArchiveUsage;
  }
  const CommandRule* command = FindCommand(kArjCommands, arguments[0]);
  if (command == nullptr) {
    ArchiverComplain("ARJ", "command " + arguments[0] + " is not carried out here");
    return kArchiveUsage;
  }
  ArchiverWords words = SplitArchiverWords(arguments, 1);
  std::string arj = FindExecutableOnPath("arj", env.path.value_or(""));
  if (arj.empty()) {
    ArchiverComplain("ARJ", "the arj program is not installed");
    return kArchiveToolMissing;
  }
  // -y always (arj gives up with 2 when no one answers its questions), -x.*
  // always (arj spins for ever on a dot file at the top level), and -+ so
  // that switches in ARJ_SW of the environment change nothing.
  std::vector<std::string> argv = {"arj", std::string(command->passOn), "-+", "-y", "-x.*"};
  SwitchesRead switches;
  if (!ReadSwitches("ARJ", *command->switches, words.switches, &switches)) return kArchiveUsage;
  argv.insert(argv.end(), switches.passOn.begin(), switches.passOn.end());
  if (words.positional.empty()) {
    ArchiverComplain("ARJ", "an archive is needed");
    return kArchiveUsage;
  }
  std::string archive = HostPath(words.positional[0]);
  std::vector<std::string> tempDirs = {ParentDirectory(archive), "."};
  switch (command->job) {
    case ArchiveJob::kAdd: {
      if (words.positional.size() < 2) {
        ArchiverComplain("ARJ", "the files to add are needed");
        return kArchiveUsage;
      }
      std::vector<std::string> files;
      for (size_t i = 1; i < words.positional.size(); ++i) files.push_back(FileArgument(words.positional[i]));
      if (std::optional<std::string> link = LinkInTree(files, switches.recurse)) return RefuseLinkInTree("ARJ", *link);
      argv.push_back(PlainArgument(archive, "-!"));
      for (std::string& file : files) file = PlainArgument(file, "-!");
      argv.insert(argv.end(), files.begin(), files.end());
      return RunArchiverProgram("ARJ", arj, std::move(argv), tempDirs);
    }
    case ArchiveJob::kComment:
      if (!switches.comment) {
        ArchiverComplain("ARJ", "the comment must come from a file (-z<file>)");
        return kArchiveUsage;
      }
      argv.push_back(PlainArgument(archive, "-!"));
      return RunArchiverProgram("ARJ", arj, std::move(argv), tempDirs);
    case ArchiveJob::kExtract:
    case ArchiveJob::kExtractWithPaths: {
      Extraction plan;
      PlanExtraction("ARJ", words.positional, &plan);
      plan.keepPaths = command->job == ArchiveJob::kExtractWithPaths;
      plan.unpackLimit = env.unpackLimit;
      return ArjExtract(arj, plan, std::move(argv));
    }
  }
  return kArchiveUsage;
}

}  // namespace kvr
