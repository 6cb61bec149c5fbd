// Archive conversion, virus check, banner and commercial file through the
// command interpreter. Exit codes of the archivers are not looked at: what
// counts is which files exist afterwards. Only the virus checker's result is.
#include "upload/archives.h"

#include <array>
#include <cstdlib>
#include <optional>

#include "door/activity_log.h"
#include "door/command_runners.h"
#include "door/console.h"
#include "door/run_program.h"
#include "door/session.h"
#include "door/text.h"
#include "platform/files.h"
#include "platform/names.h"

namespace kvr {
namespace {

// Converts an uploaded archive to the configured format, has its contents checked for viruses and
// adds a banner or an extra file, by building command lines and running them. The format is judged
// from the path's text, not from the file's contents. Conversion and checking share one scratch
// directory, which is emptied before use and removed afterwards, and conversion also moves the
// current directory there and back. ArchiveSettings is shared state too: the first virus check
// rewrites the command in it, so that one object should serve the whole run. This array fixes the
// order in which formats are tried.
constexpr std::array<ArchiveKind, 3> kKindOrder = {ArchiveKind::kZip, ArchiveKind::kArj, ArchiveKind::kRar};
constexpr size_t kVirusCommandLength = 70;
constexpr std::string_view kNull = " > NUL";

std::string_view KindName(ArchiveKind kind) { return ArchiveExtension(kind).substr(1); }

bool HasAnyKind(std::string_view path) {
  for (ArchiveKind kind : kKindOrder)
    if (PathHasKind(path, kind)) return true;
  return false;
}

// kNone gives an empty result, which ConvertUpload takes as an order to check without converting.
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
  // The target itself is left out, because ConvertUpload returns early for a path that already
  // names it.
  switch (target) {
    case ArchiveKind::kArj: return {ArchiveKind::kRar, ArchiveKind::kZip};
    case ArchiveKind::kZip: return {ArchiveKind::kArj, ArchiveKind::kRar};
    case ArchiveKind::kRar: break;
  }
  return {ArchiveKind::kArj, ArchiveKind::kZip};
}

// The search is case-sensitive and changes one occurrence at most; text without a match comes back
// as it was. ConvertUpload upper-cases its path first so that the upper-case extensions are found.
std::string ReplaceFirst(std::string_view text, std::string_view what, std::string_view with) {
  std::string out(text);
  size_t at = out.find(what);
  if (at != std::string::npos) out.replace(at, what.size(), with);
  return out;
}

// The scratch directory made empty: files an earlier run left there would
// otherwise be packed into this caller's archive.
void FreshScratchDir(DoorSession& session) {
  int error = 0;
  // A successful create means that the directory was not there before, so it is empty. Otherwise
  // the whole tree is deleted and made again. The second result is not looked at here; in a
  // conversion, a missing directory shows up at ChangeDirectoryOrStop.
  if (MakeDirectory(kScratchDir, &error)) return;
  RunCommandKeepScreen(session, "DELTREE /Y " + std::string(kScratchDir));
  MakeDirectory(kScratchDir, &error);
}

void RemoveScratchDir(DoorSession& session) {
  RunCommandKeepScreen(session, "DELTREE /Y " + std::string(kScratchDir));
}

void ChangeDirectoryOrStop(DoorSession& session, std::string_view directory) {
  int error = 0;
  if (!ChangeDirectory(directory, &error)) RunTimeError(session, "changing to", directory, error);
}

// Unpacked for the check only, for every format the path names.
void CheckArchive(DoorSession& session, ArchiveSettings& settings, std::string_view path) {
  FreshScratchDir(session);
  // CheckForVirus runs inside the loop because it needs the unpacked files, and they are gone
  // after RemoveScratchDir. With no checker set, the unpacking still takes place and the check
  // returns at once.
  for (ArchiveKind kind : kKindOrder) {
    if (!PathHasKind(path, kind)) continue;
    RunCommandKeepScreen(session, ArchiveCommandLine(ArchiveCommand::kUnpackForCheck, kind, path));
    CheckForVirus(session, settings);
  }
  RemoveScratchDir(session);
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
  // The extension is looked for anywhere in the path, in any case: "game.zip" becomes "GAME.ZIP"
  // and matches kZip. One path can therefore match several kinds, which is why callers loop over
  // them.
  return UpperCase(path).find(ArchiveExtension(kind)) != std::string::npos;
}

ArchiveSettings ArchiveSettingsFrom(const ConfigRecord& config) {
  ArchiveSettings settings;
  uint8_t type = ConfigByte(config, config::kNewArchiveType);
  // The byte is cast only within 0 to 3. A larger value, such as 7, becomes kNone and so turns
  // conversion off.
  settings.newArchiveType = type <= 3 ? static_cast<ArchiveType>(type) : ArchiveType::kNone;
  settings.virusCheckCommand = ConfigText(config, config::kVirusCheckCommand);
  settings.bannerFile = ConfigText(config, config::kBannerFile);
  settings.commercialFile = ConfigText(config, config::kCommercialFile);
  return settings;
}

// The meaning of the last two parameters depends on the command. `argument` is the banner or
// commercial file; `other` is the far end of a conversion, the target when unpacking and the
// source when packing. Paths go in unquoted, so a blank in one would split it into two arguments.
std::string ArchiveCommandLine(ArchiveCommand command, ArchiveKind kind, std::string_view path,
                               std::string_view argument, ArchiveKind other) {
  const std::string p(path);
  const std::string a(argument);
  const std::string scratch = " " + std::string(kScratchDir);
  switch (command) {
    case ArchiveCommand::kExtractDescription:
      switch (kind) {
        case ArchiveKind::kZip: return "PKUNZIP " + p + " FILE_ID.DIZ > NUL";
        case ArchiveKind::kArj: return "ARJ E " + p + " FILE_ID.DIZ > NUL";
        case ArchiveKind::kRar: return "RAR E " + p + " FILE_ID.DIZ > NUL";
      }
      break;
    case ArchiveCommand::kSetBanner:
      switch (kind) {
        // PKZIP gets the banner through redirected standard input, whereas ARJ and RAR take the
        // file name joined to -z with no blank between.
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
        case ArchiveKind::kZip: return "PKUNZIP -o " + p + scratch;
        case ArchiveKind::kArj: return "ARJ E -y " + p + scratch;
        case ArchiveKind::kRar: return "RAR E -y " + p + scratch;
      }
      break;
    case ArchiveCommand::kUnpackForConversion:
      switch (kind) {
        case ArchiveKind::kZip: return "PKUNZIP -d -o " + p + scratch;
        // Going from ARJ to RAR, this gives "ARJ X " without -y, and the later pack call with
        // `other` as kArj gives "RAR A path *.* -r -y". Other pairs have the switches before the
        // path.
        case ArchiveKind::kArj: return (other == ArchiveKind::kRar ? "ARJ X " : "ARJ X -y ") + p + scratch;
        case ArchiveKind::kRar: return "RAR X -y " + p + scratch;
      }
      break;
    case ArchiveCommand::kPack:
      switch (kind) {
        case ArchiveKind::kZip: return "PKZIP -r -p " + p + " *.*";
        case ArchiveKind::kArj: return "ARJ A -x " + p + " *.*";
        case ArchiveKind::kRar:
          return other == ArchiveKind::kArj ? "RAR A " + p + " *.* -r -y" : "RAR A -r -y " + p + " *.*";
      }
      break;
  }
  return {};
}

void CheckForVirus(DoorSession& session, ArchiveSettings& settings) {
  if (settings.virusCheckCommand.empty()) return;
  // The flag lets the '@' be replaced once per settings object. Without it, a second '@' in the
  // command would be replaced on the next call. The cut to kVirusCommandLength applies only when a
  // replacement was made.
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
  const char* comspec = std::getenv("COMSPEC");
  // The command runs through the interpreter named by COMSPEC, with /C so that it ends after that
  // one command. An unset variable is passed as an empty program name.
  uint16_t result = RunProgram(session, comspec != nullptr ? comspec : "", JoinText("/C ", settings.virusCheckCommand),
                               kUploadSwapOptions, 0xFFFF, true);
  // A checker that could not be started, or was killed, has not found the
  // files clean: only an ordinary exit with code 0 passes.
  if (result != kRunNormal) {
    WriteActivityLog(session, "Virus or error inside archive!");
    DoorSetColor(session, 12, 0);
    DoorWritePlain(session, "Virus/Error detected!..");
  }
  RestoreLocalScreen(session);
}

Conversion ConvertUpload(DoorSession& session, ArchiveSettings& settings, std::string* path, std::string* name) {
  const std::string here = CurrentDirectory();
  // The caller's path is upper-cased even when nothing is converted, because the result goes into
  // *path before the first return.
  std::string current = UpperCase(*path);
  *path = current;
  const std::optional<ArchiveKind> target = TargetKind(settings.newArchiveType);
  if (!HasAnyKind(current)) return Conversion::kNone;
  if (!target) {
    // No target type: archives are still unpacked and checked when a checker is set.
    if (!settings.virusCheckCommand.empty()) CheckArchive(session, settings, current);
    return Conversion::kNone;
  }
  // Already in the wanted format, so the archive is unpacked for the check alone and both path and
  // name stay as they are.
  if (PathHasKind(current, *target)) {
    CheckArchive(session, settings, current);
    return Conversion::kNone;
  }

  const std::string_view extension = ArchiveExtension(*target);
  const std::array<ArchiveKind, 2> sources = ConversionSources(*target);
  std::string newPath = current;
  // The target's path is worked out before any command runs, so that an existing file is noticed
  // in time. With target kZip, "C:\UP\GAME.ARJ" gives "C:\UP\GAME.ZIP".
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

  FreshScratchDir(session);
  for (ArchiveKind source : sources) {
    if (!PathHasKind(current, source)) continue;
    // This must come before `current` is changed: unpacking reads the old file, while packing
    // below writes to the new path. After the change, the second source no longer matches a plain
    // name like GAME.ARJ, so one pass does the work.
    RunCommandKeepScreen(session, ArchiveCommandLine(ArchiveCommand::kUnpackForConversion, source, current, {}, *target));
    current = ReplaceFirst(current, ArchiveExtension(source), extension);
    CheckForVirus(session, settings);
    // The pack command takes "*.*" from the current directory, so it has to run inside the scratch
    // directory. A relative upload path would be resolved there as well. The change back to `here`
    // must precede RemoveScratchDir, which would otherwise delete the directory the program stands
    // in.
    ChangeDirectoryOrStop(session, kScratchDir);
    RunCommandKeepScreen(session, ArchiveCommandLine(ArchiveCommand::kPack, *target, current, {}, source));
    ChangeDirectoryOrStop(session, here);
  }
  RemoveScratchDir(session);

  // The existence of the target file is the proof of success. Until this point the original is
  // untouched, so a failure leaves the upload under its old name.
  if (!IsPlainFile(current)) {
    DoorWriteLn(session, "Conversion failed, file kept as " + *name);
    WriteActivityLog(session, "Conversion to " + std::string(KindName(*target)) + " failed, kept " + *name);
    return Conversion::kFailed;
  }
  int error = 0;
  // *path still holds the original here, since only `current` was changed. It may be overwritten
  // only after the delete.
  if (!RemoveFile(*path, &error)) RunTimeError(session, "deleting", *path, error);
  *path = current;
  *name = newName;
  DoorWriteLn(session, "Done!");
  return Conversion::kConverted;
}

// A path naming no archive format returns before any output, so the caller sees no message for it.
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
  // Unlike StampBanner, this ends the line for a file that is not an archive.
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

// This variant leaves the local screen alone and sends the archiver's output to NUL instead of
// saving and restoring around it. For ZIP, the redirect follows the banner's own, as in "PKZIP -z
// path < banner > NUL".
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

// It differs from AddCommercialFile in the same way, and it prints both messages even when no
// format matches.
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
