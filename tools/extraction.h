// The unpack of an archive command, shared by PKUNZIP, ARJ E/X and RAR E/X:
// the plan read from the command line, the members chosen from the
// archive's member list alone, their declared sizes checked against the
// unpack limit, and only then anything written, each member into a file of
// its own below the target. Paths are host paths; member names code page
// 437 bytes, matched ignoring case.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/unpacking.h"

namespace kvr {

// "/" and "\" both part a stored member name.
bool IsMemberSeparator(char c);

// The parts of a stored member name that are safe to create: split at "/"
// and "\", without a drive, empty parts, "." and "..".
std::vector<std::string> MemberComponents(std::string_view stored);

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
// doors are bare names); it is made when missing. False without an archive.
bool PlanExtraction(std::string tool, const std::vector<std::string>& positional, Extraction* plan);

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

// The member if the command line asks for it, with its name's parts as they
// will be created; nullopt when not asked for or nothing of the name is left.
std::optional<ChosenMember> Choose(const Extraction& plan, uint64_t index, std::string_view stored,
                                   uint64_t declared);

// Refuses an unpack whose chosen members declare more bytes than it may
// write, before anything is written; kArchiveOk when it may go on.
int CheckUnpackSize(const Extraction& plan, const std::vector<ChosenMember>& chosen);

// Writes one member from `read` (bytes into a buffer, 0 at the end, -1 on
// an error of the archive) into a file created for it. A member that yields
// more bytes than it declared is damaged; a description member stops at its
// cap. A partial file is removed.
bool WriteMember(const Extraction& plan, UnpackTree* tree, const ChosenMember& member, int64_t mtime,
                 const std::function<int64_t(char*, size_t)>& read, bool* damaged);

// The target directory, made when missing, for members to be placed in.
UnpackTree MakeTarget(const Extraction& plan);

// The end of an extraction: counts and messages to exit codes.
int ExtractionResult(const Extraction& plan, int written, bool damaged, bool failed);

// A member that is neither a file nor a directory is left out, saying so:
// only files are ever written, so skipping a link loses nothing a DOS
// archive holds.
void SaySkipped(const Extraction& plan, std::string_view stored);

}  // namespace kvr
