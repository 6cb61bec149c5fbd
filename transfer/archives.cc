// Archive conversion, virus check, banner and commercial file through the
// command interpreter. An unpack counts only when its command ended with 0
// and it left nothing but plain files of one name and directories; a
// conversion counts only when the new archive unpacks to the same files.
// The banner and commercial-file commands are judged by nothing.
#include "transfer/archives.h"

#include <array>
#include <map>
#include <optional>

#include "door/activity_log.h"
#include "door/command_runners.h"
#include "door/console.h"
#include "door/run_program.h"
#include "door/session.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/staging.h"
#include "platform/text.h"

namespace kvr {
namespace {

constexpr std::array<ArchiveKind, 3> kKindOrder = {ArchiveKind::kZip, ArchiveKind::kArj, ArchiveKind::kRar};
constexpr size_t kVirusCommandLength = 70;
constexpr std::string_view kNull = " > NUL";

std::string_view KindName(ArchiveKind kind) { return ArchiveExtension(kind).substr(1); }

bool HasAnyKind(std::string_view path) {
  for (ArchiveKind kind : kKindOrder)
    if (PathHasKind(path, kind)) return true;
  return false;
}

std::optional<ArchiveKind> TargetKind(ArchiveType type) {
  switch (type) {
    case ArchiveType::kArj: return ArchiveKind::kArj;
    case ArchiveType::kZip: return ArchiveKind::kZip;
    case ArchiveType::kRar: return ArchiveKind::kRar;
    case ArchiveType::kNone: break;
  }
  return std::nullopt;
}

// The source formats a conversion to `target` takes, in their order.
std::array<ArchiveKind, 2> ConversionSources(ArchiveKind target) {
  switch (target) {
    case ArchiveKind::kArj: return {ArchiveKind::kRar, ArchiveKind::kZip};
    case ArchiveKind::kZip: return {ArchiveKind::kArj, ArchiveKind::kRar};
    case ArchiveKind::kRar: break;
  }
  return {ArchiveKind::kArj, ArchiveKind::kZip};
}

// A scratch directory made empty: files an earlier run left there would
// otherwise be packed into this caller's archive.
void FreshScratchDir(DoorSession& session, std::string_view directory) {
  int error = 0;
  if (MakeDirectory(directory, &error)) return;
  RunCommandKeepScreen(session, "DELTREE /Y " + std::string(directory));
  MakeDirectory(directory, &error);
}

void RemoveScratchDir(DoorSession& session, std::string_view directory) {
  RunCommandKeepScreen(session, "DELTREE /Y " + std::string(directory));
}

void ChangeDirectoryOrStop(DoorSession& session, std::string_view directory) {
  int error = 0;
  if (!ChangeDirectory(directory, &error)) RunTimeError(session, "changing to", directory, error);
}

// What an unpack left in a scratch directory.
struct Unpacked {
  // The command ended with 0 and left only directories and plain files of
  // one name: no link (an archiver links a member to whatever path it
  // names), no device, nothing that is also a file elsewhere.
  bool whole = false;
  // A file or directory whose name starts with "." (the packers leave them out).
  bool dotNames = false;
  std::map<std::string, int64_t> files;   // size by relative path in upper case
};

bool IsDotPath(std::string_view relative) {
  return relative.starts_with('.') || relative.find("/.") != std::string_view::npos;
}

// Runs the unpack command and looks at what it left in `directory`.
Unpacked Unpack(DoorSession& session, std::string_view command, std::string_view directory) {
  Unpacked unpacked;
  unpacked.whole = RunCommandKeepScreen(session, command) == kRunNormal;
  for (const StagedEntry& entry : ListTree(HostPath(directory))) {
    if (IsDotPath(entry.name)) unpacked.dotNames = true;
    if (entry.directory) continue;
    if (entry.regularFile && entry.links == 1) unpacked.files[UpperCase(entry.name)] = entry.size;
    else unpacked.whole = false;
  }
  return unpacked;
}

// Unpacked for the check only, for every format the path names.
void CheckArchive(DoorSession& session, ArchiveSettings& settings, std::string_view path) {
  FreshScratchDir(session, kScratchDir);
  for (ArchiveKind kind : kKindOrder) {
    if (!PathHasKind(path, kind)) continue;
    const Unpacked unpacked =
        Unpack(session, ArchiveCommandLine(ArchiveCommand::kUnpackForCheck, kind, path), kScratchDir);
    CheckForVirus(session, settings, unpacked.whole);
  }
  RemoveScratchDir(session, kScratchDir);
}

// Whether the new archive holds what was packed: unpacked with the
// conversion's own unpack line into \KVRCHECK.$$$, it gives the same files
// (paths compared ignoring case) with the same sizes.
bool HoldsWhatWasPacked(DoorSession& session, ArchiveKind kind, std::string_view archive, const Unpacked& packed) {
  FreshScratchDir(session, kCheckDir);
  const Unpacked check =
      Unpack(session, ArchiveCommandLine(ArchiveCommand::kUnpackForConversion, kind, archive, kCheckDir), kCheckDir);
  RemoveScratchDir(session, kCheckDir);
  return check.whole && check.files == packed.files;
}

}  // namespace

std::string_view ArchiveExtension(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::kZip: return ".ZIP";
    case ArchiveKind::kArj: return ".ARJ";
    case ArchiveKind::kRar: break;
  }
  return ".RAR";
}

bool PathHasKind(std::string_view path, ArchiveKind kind) {
  return UpperCase(path).find(ArchiveExtension(kind)) != std::string::npos;
}

ArchiveSettings ArchiveSettingsFrom(const ConfigRecord& config) {
  ArchiveSettings settings;
  uint8_t type = ConfigByte(config, config::kNewArchiveType);
  settings.newArchiveType = type <= 3 ? static_cast<ArchiveType>(type) : ArchiveType::kNone;
  settings.virusCheckCommand = ConfigText(config, config::kVirusCheckCommand);
  settings.bannerFile = ConfigText(config, config::kBannerFile);
  settings.commercialFile = ConfigText(config, config::kCommercialFile);
  return settings;
}

std::string ArchiveCommandLine(ArchiveCommand command, ArchiveKind kind, std::string_view path,
                               std::string_view argument, ArchiveKind other) {
  const std::string p(path);
  const std::string a(argument);
  const std::string scratch = " " + std::string(argument.empty() ? kScratchDir : argument);
  switch (command) {
    case ArchiveCommand::kExtractDescription: {
      const std::string member = " " + (a.empty() ? std::string("FILE_ID.DIZ") : a) + " > NUL";
      switch (kind) {
        case ArchiveKind::kZip: return "PKUNZIP " + p + member;
        case ArchiveKind::kArj: return "ARJ E " + p + member;
        case ArchiveKind::kRar: return "RAR E " + p + member;
      }
      break;
    }
    case ArchiveCommand::kSetBanner:
      switch (kind) {
        case ArchiveKind::kZip: return "PKZIP -z " + p + " < " + a;
        case ArchiveKind::kArj: return "ARJ C " + p + " -z" + a;
        case ArchiveKind::kRar: return "RAR C " + p + " -z" + a;
      }
      break;
    case ArchiveCommand::kAddCommercial:
      switch (kind) {
        case ArchiveKind::kZip: return "PKZIP -r " + p + " " + a;
        case ArchiveKind::kArj: return "ARJ A -e " + p + " " + a;
        case ArchiveKind::kRar: return "RAR A -ep " + p + " " + a;
      }
      break;
    case ArchiveCommand::kUnpackForCheck:
      switch (kind) {
        case ArchiveKind::kZip: return "PKUNZIP -d -o " + p + scratch;
        case ArchiveKind::kArj: return "ARJ X -y " + p + scratch;
        case ArchiveKind::kRar: return "RAR X -y " + p + scratch;
      }
      break;
    case ArchiveCommand::kUnpackForConversion:
      switch (kind) {
        case ArchiveKind::kZip: return "PKUNZIP -d -o " + p + scratch;
        case ArchiveKind::kArj: return (other == ArchiveKind::kRar ? "ARJ X " : "ARJ X -y ") + p + scratch;
        case ArchiveKind::kRar: return "RAR X -y " + p + scratch;
      }
      break;
    case ArchiveCommand::kPack:
      switch (kind) {
        case ArchiveKind::kZip: return "PKZIP -r -p " + p + " *.*";
        case ArchiveKind::kArj: return "ARJ A -r -x " + p + " *.*";
        case ArchiveKind::kRar:
          return other == ArchiveKind::kArj ? "RAR A " + p + " *.* -r -y" : "RAR A -r -y " + p + " *.*";
      }
      break;
  }
  return {};
}

void CheckForVirus(DoorSession& session, ArchiveSettings& settings, bool unpackedWhole) {
  if (settings.virusCheckCommand.empty()) return;
  if (!settings.virusCommandPrepared) {
    settings.virusCommandPrepared = true;
    size_t at = settings.virusCheckCommand.find('@');
    if (at != std::string::npos) {
      settings.virusCheckCommand.replace(at, 1, kScratchDir);
      if (settings.virusCheckCommand.size() > kVirusCommandLength) settings.virusCheckCommand.resize(kVirusCommandLength);
    }
  }
  DoorWrite(session, "Viruscheck...");
  SaveLocalScreen(session);
  uint16_t result = RunProgram(session, session.env.comspec.value_or(""), JoinText("/C ", settings.virusCheckCommand),
                               kUploadSwapOptions, 0xFFFF, true);
  // A checker that could not be started, or was killed, has not found the
  // files clean: only an ordinary exit with code 0 passes, and only over an
  // unpack that took every member out.
  if (result != kRunNormal || !unpackedWhole) {
    WriteActivityLog(session, "Virus or error inside archive!");
    DoorSetColor(session, 12, 0);
    DoorWritePlain(session, "Virus/Error detected!..");
  }
  RestoreLocalScreen(session);
}

Conversion ConvertUpload(DoorSession& session, ArchiveSettings& settings, std::string* path, std::string* name) {
  const std::string here = CurrentDirectory();
  std::string current = UpperCase(*path);
  *path = current;
  const std::optional<ArchiveKind> target = TargetKind(settings.newArchiveType);
  if (!HasAnyKind(current)) return Conversion::kNone;
  if (!target) {
    // No target type: archives are still unpacked and checked when a checker is set.
    if (!settings.virusCheckCommand.empty()) CheckArchive(session, settings, current);
    return Conversion::kNone;
  }
  if (PathHasKind(current, *target)) {
    CheckArchive(session, settings, current);
    return Conversion::kNone;
  }

  const std::string_view extension = ArchiveExtension(*target);
  const std::array<ArchiveKind, 2> sources = ConversionSources(*target);
  std::string newPath = current;
  for (ArchiveKind source : sources)
    if (PathHasKind(newPath, source)) newPath = ReplaceFirst(newPath, ArchiveExtension(source), extension);
  std::string newName = *name;
  for (ArchiveKind kind : kKindOrder) newName = ReplaceFirst(newName, ArchiveExtension(kind), extension);

  DoorWrite(session, "Converting file to " + std::string(KindName(*target)) + "...");
  if (IsPlainFile(newPath)) {
    // Packing into a file that is already there would mix two uploads.
    CheckArchive(session, settings, current);
    DoorWriteLn(session, "Conversion failed, " + newName + " exists, file kept as " + *name);
    WriteActivityLog(session, "Conversion to " + std::string(KindName(*target)) + " failed, " + newName +
                                  " exists, kept " + *name);
    return Conversion::kFailed;
  }

  FreshScratchDir(session, kScratchDir);
  Unpacked unpacked;
  bool whole = true;
  for (ArchiveKind source : sources) {
    if (!PathHasKind(current, source)) continue;
    unpacked = Unpack(session,
                      ArchiveCommandLine(ArchiveCommand::kUnpackForConversion, source, current, {}, *target),
                      kScratchDir);
    current = ReplaceFirst(current, ArchiveExtension(source), extension);
    CheckForVirus(session, settings, unpacked.whole);
    // What did not come out, and dot files, which the packers leave out,
    // cannot be converted: nothing is packed (arj never ends on a dot directory).
    if (!unpacked.whole || unpacked.dotNames) {
      whole = false;
      break;
    }
    ChangeDirectoryOrStop(session, kScratchDir);
    RunCommandKeepScreen(session, ArchiveCommandLine(ArchiveCommand::kPack, *target, current, {}, source));
    ChangeDirectoryOrStop(session, here);
  }
  whole = whole && IsPlainFile(current) && HoldsWhatWasPacked(session, *target, current, unpacked);
  RemoveScratchDir(session, kScratchDir);

  if (!whole) {
    // Only the conversion can have made the new archive: it was not there before.
    int ignored = 0;
    if (IsPlainFile(newPath)) RemoveFile(newPath, &ignored);
    DoorWriteLn(session, "Conversion failed, file kept as " + *name);
    WriteActivityLog(session, "Conversion to " + std::string(KindName(*target)) + " failed, kept " + *name);
    return Conversion::kFailed;
  }
  int error = 0;
  if (!RemoveFile(*path, &error)) RunTimeError(session, "deleting", *path, error);
  *path = current;
  *name = newName;
  DoorWriteLn(session, "Done!");
  return Conversion::kConverted;
}

void StampBanner(DoorSession& session, const ArchiveSettings& settings, std::string_view path) {
  if (settings.bannerFile.empty()) return;
  const std::string p = UpperCase(path);
  if (!HasAnyKind(p)) return;
  DoorWrite(session, "Stamping BANNER...");
  SaveLocalScreen(session);
  for (ArchiveKind kind : kKindOrder)
    if (PathHasKind(p, kind))
      RunUploadCommand(session, ArchiveCommandLine(ArchiveCommand::kSetBanner, kind, p, settings.bannerFile));
  RestoreLocalScreen(session);
  DoorWriteLn(session, "Stamped");
}

void AddCommercialFile(DoorSession& session, const ArchiveSettings& settings, std::string_view path) {
  if (settings.commercialFile.empty()) return;
  const std::string p = UpperCase(path);
  if (!HasAnyKind(p)) {
    DoorNewLine(session);
    return;
  }
  DoorWrite(session, "Adding commercial-file...");
  SaveLocalScreen(session);
  for (ArchiveKind kind : kKindOrder)
    if (PathHasKind(p, kind))
      RunUploadCommand(session, ArchiveCommandLine(ArchiveCommand::kAddCommercial, kind, p, settings.commercialFile));
  RestoreLocalScreen(session);
  DoorWriteLn(session, "Added");
}

void StampBannerReceived(DoorSession& session, const ArchiveSettings& settings, std::string_view path) {
  if (settings.bannerFile.empty()) return;
  const std::string p = UpperCase(path);
  DoorWrite(session, "Stamping BANNER...");
  for (ArchiveKind kind : kKindOrder)
    if (PathHasKind(p, kind))
      RunUploadCommand(session, ArchiveCommandLine(ArchiveCommand::kSetBanner, kind, p, settings.bannerFile) +
                                    std::string(kNull));
  DoorWriteLn(session, "Stamped");
}

void AddCommercialFileReceived(DoorSession& session, const ArchiveSettings& settings, std::string_view path) {
  if (settings.commercialFile.empty()) return;
  const std::string p = UpperCase(path);
  DoorWrite(session, "Adding commercial-file...");
  for (ArchiveKind kind : kKindOrder)
    if (PathHasKind(p, kind))
      RunUploadCommand(session, ArchiveCommandLine(ArchiveCommand::kAddCommercial, kind, p, settings.commercialFile) +
                                    std::string(kNull));
  DoorWriteLn(session, "Added");
}

}  // namespace kvr
