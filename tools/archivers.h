// PKZIP, PKUNZIP, ARJ and RAR as the command interpreter carries them out,
// for the command lines of the transfer doors: each archiver in a module of
// its own (archiver_zip, archiver_arj, archiver_rar) with its commands and
// switches in tables, the unpack they share in extraction. ZIP work is done
// with libzip, RAR extraction with libarchive; ARJ runs Debian's arj and RAR
// creation a `rar` found on PATH, each without input and under a time limit. Arguments
// are path texts; member names are code page 437 bytes and are matched
// ignoring case. An extraction always overwrites (no question can be
// answered), and never writes outside its target directory: only regular
// files and directories are created there, with plain modes, and an unpack
// whose members would write more than the unpack limit allows
// (KVR_UNPACK_LIMIT, see unpacking.h) writes nothing. Every exit code but
// kArchiveOk means the command did not do all it was asked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace kvr {

// Exit codes of the archive commands.
constexpr int kArchiveOk = 0;
constexpr int kArchiveFailed = 1;       // nothing matched, or a file could not be written
constexpr int kArchiveUsage = 2;        // a command line not carried out here
constexpr int kArchiveDamaged = 3;      // a damaged, truncated or unreadable archive
constexpr int kArchiveTimedOut = 4;     // the archiver ran past its time limit
constexpr int kArchiveToolMissing = 5;  // arj, or the rar needed to write a RAR, is not installed
constexpr int kArchiveRefused = 6;      // an ARJ member that is a link, device, pipe or label, split over
                                        // volumes, or named with a part beginning with a dot; or a tree to
                                        // pack that holds a link: nothing unpacked or packed
constexpr int kArchiveTooLarge = 7;     // the chosen members declare more bytes than the unpack limit, or
                                        // an ARJ description member is over 64 KB: nothing unpacked
constexpr int kArchiveNotFound = 9;     // the archive does not exist

// How long an arj or rar run may take before it is stopped.
constexpr int kArchiverTimeLimitMs = 5 * 60 * 1000;

// True for PKZIP, PKUNZIP, ARJ and RAR (upper case, without ".EXE"/".COM").
bool IsArchiverName(std::string_view upperName);

// Carries out one archive command with its arguments and the program's
// settings (PATH for arj and rar, KVR_UNPACK_LIMIT); the exit code.
int RunArchiver(std::string_view upperName, const std::vector<std::string>& arguments, const Environment& env);

}  // namespace kvr
