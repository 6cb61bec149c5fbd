// The archive work on received files, all of it done by command lines through
// the command interpreter: conversion to the board's archive type with the
// virus check of the unpacked files in the scratch directory \KVRTEMP.$$$
// (the node's work directory) and the new archive's members compared with
// them, the banner comment and the commercial file.
// A file counts as ZIP, ARJ or RAR when its upper-cased path contains ".ZIP",
// ".ARJ" or ".RAR" anywhere. Paths are path texts in upper case.
#pragma once

#include <string>
#include <string_view>

#include "door/config.h"

namespace kvr {

struct DoorSession;

// The scratch directory of the unpacked files.
constexpr std::string_view kScratchDir = "\\KVRTEMP.$$$";

// The scratch directory a converted archive is unpacked into, to be compared
// with what was packed.
constexpr std::string_view kCheckDir = "\\KVRCHECK.$$$";

// The three formats, in the order the commands are tried for one path.
enum class ArchiveKind { kZip, kArj, kRar };

// ".ZIP", ".ARJ" or ".RAR".
std::string_view ArchiveExtension(ArchiveKind kind);

// The upper-cased path contains the kind's extension.
bool PathHasKind(std::string_view path, ArchiveKind kind);

// The settings the archive work uses for a whole run. The virus check's "@"
// is replaced the first time it runs, and stays replaced for the run.
struct ArchiveSettings {
  ArchiveType newArchiveType = ArchiveType::kNone;
  std::string virusCheckCommand;
  bool virusCommandPrepared = false;
  std::string bannerFile;
  std::string commercialFile;
};

// The settings of KVR.CFG; an unknown NewArchiveType counts as none.
ArchiveSettings ArchiveSettingsFrom(const ConfigRecord& config);

// The archive command lines (p the archive's path, n the new archive's path,
// b the banner file, f the commercial file).
enum class ArchiveCommand {
  kExtractDescription,   // the member `argument` (empty: FILE_ID.DIZ) into the current directory
  kSetBanner,            // comment from b
  kAddCommercial,        // f added without its path
  kUnpackForCheck,       // every member with its path into \KVRTEMP.$$$, so none takes another's place
  kUnpackForConversion,  // every member with its path into \KVRTEMP.$$$
  kPack,                 // run inside \KVRTEMP.$$$: everything into n, subdirectories too
};

// The command line of `command` for the archive `path` of `kind` (for kPack
// the new archive n); `argument` is b or f, and for the two unpacks the
// directory unpacked into (empty: \KVRTEMP.$$$), for kExtractDescription the
// member taken out (empty: FILE_ID.DIZ). `other` is the target type
// of kUnpackForConversion and the old type of kPack, where ARJ unpacks and
// RAR packs differ by it.
std::string ArchiveCommandLine(ArchiveCommand command, ArchiveKind kind, std::string_view path,
                               std::string_view argument = {}, ArchiveKind other = ArchiveKind::kZip);

// The virus check over \KVRTEMP.$$$: nothing when no checker is set;
// otherwise "Viruscheck...", the checker run through the command interpreter
// with the local screen saved around it, and for a non-zero exit code, or
// when the unpack before it did not take every member out (`unpackedWhole`
// false: members never unpacked were never scanned), the activity-log line
// "Virus or error inside archive!" and "Virus/Error detected!.." in light red
// to the caller. Processing goes on either way.
void CheckForVirus(DoorSession& session, ArchiveSettings& settings, bool unpackedWhole);

// What ConvertUpload did.
enum class Conversion {
  kNone,        // not converted (no target, not an archive, or already the target type)
  kConverted,   // the new archive holds every unpacked file, the old file is gone, path and name changed
  kFailed,      // no whole new archive: the old file is kept and its name stands
};

// Converts the received archive at `*path` (named `*name`) to NewArchiveType,
// virus-checking the unpacked files; an archive already of that type, and
// with no target type any archive when a virus checker is set, is only
// unpacked and checked. The conversion fails when the unpack did not take
// every member out as a plain file (a non-zero exit code, a time-out, a link
// or device left), when a member's name starts with "." (the packers leave
// those out), or when the new archive, unpacked again into \KVRCHECK.$$$,
// does not give the same files with the same sizes: then the new archive is
// deleted, the received file stays as it was, and the caller and RA.LOG are told.
Conversion ConvertUpload(DoorSession& session, ArchiveSettings& settings, std::string* path, std::string* name);

// Sets BannerFile as the comment of an archive (the upload door's form:
// local screen saved around the commands; nothing for other files).
void StampBanner(DoorSession& session, const ArchiveSettings& settings, std::string_view path);

// Adds CommercialFile to an archive (the upload door's form); for a file
// that is not an archive, one empty line.
void AddCommercialFile(DoorSession& session, const ArchiveSettings& settings, std::string_view path);

// The download door's forms: the messages for every received file when the
// setting is set, the commands with " > NUL" for whichever formats the path
// names, no screen saving.
void StampBannerReceived(DoorSession& session, const ArchiveSettings& settings, std::string_view path);
void AddCommercialFileReceived(DoorSession& session, const ArchiveSettings& settings, std::string_view path);

}  // namespace kvr
