// The FILES.BBS entry of a received file and its description: FILE_ID.DIZ
// taken out of the archive into \FILE_ID.DIZ (the node's work directory), or
// one line typed by the caller. Entry lines are code page 437 text without
// their CR LF here; the entry is written to FILES.BBS in one piece.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "transfer/archives.h"

namespace kvr {

struct DoorSession;

// Where the description is taken out to.
constexpr std::string_view kDescriptionFile = "\\FILE_ID.DIZ";

// The longest description a caller types.
constexpr size_t kTypedDescriptionLength = 40;

// The longest line of FILE_ID.DIZ that is read; the rest of a longer line is dropped.
constexpr size_t kDescriptionLineLength = 255;

// The head line: the name padded or cut to 13 columns, then "[000]".
std::string EntryHeadLine(std::string_view name);

// A description line: " +" and the text.
std::string EntryDescriptionLine(std::string_view text);

// " +(Uploaded by <handle> on DD-MM-YY at HH:MM:SS)".
std::string EntryCreditLine(std::string_view handle, const LocalDateTime& when);

// "Describe " + the name padded or cut to 12 + ": ".
std::string DescribePrompt(std::string_view name);

// The lines of a FILE_ID.DIZ as text: lines end at CR LF, LF or CR, a
// Ctrl-Z ends the text, each line is cut to 255 characters; an empty file
// has no lines, a last line without its end counts.
std::vector<std::string> DescriptionLines(std::string_view text);

// Which formats a door takes descriptions from: the upload door all three,
// the download door ZIP and ARJ only.
enum class DescriptionSources { kZipArjRar, kZipArj };

// The member a description is taken from, and the one kvr_board import
// takes when an archive has no FILE_ID.DIZ.
constexpr std::string_view kDescriptionMember = "FILE_ID.DIZ";
constexpr std::string_view kSdiDescriptionMember = "DESC.SDI";

// The extraction without a session: removes whatever stands at `landed` (a
// path text of this process: where the member lands), then `run` carries out
// the command line taking `member` out of the archive, in the directory it
// lands in, for every format the upper-cased path names (RAR only with
// kZipArjRar). True when `landed` is then a plain file of one name; anything
// else found there (a link, a hard link to a file elsewhere, a directory) is
// removed unread.
bool TakeOutDescription(std::string_view path, DescriptionSources sources, std::string_view member,
                        std::string_view landed, const std::function<void(const std::string&)>& run);

// The lines (DescriptionLines) of a description taken out to `file`, at most
// its first 64 KiB; the file is removed once read. False with the errno in
// `*error` when it cannot be read.
bool ReadDescriptionFile(std::string_view file, std::vector<std::string>* lines, int* error);

// Erases \FILE_ID.DIZ, runs the extraction from the work directory for every
// format the path names, and returns whether \FILE_ID.DIZ exists afterwards
// as a plain file of one name (anything else found there is removed). The
// current directory is the same afterwards.
bool ExtractDescription(DoorSession& session, std::string_view path, DescriptionSources sources);

// Who gets the credit line. The upload door writes it whenever a carrier is
// present. The download door writes it after FILE_ID.DIZ lines unless the
// session is local, and after a typed line always.
enum class CreditRule { kUploadDoor, kDownloadDoor };

// The description part of the entry, after the head line: "Checking for
// FILE_ID.DIZ...", then the FILE_ID.DIZ lines ("Importing...") or the
// caller's typed line, and the credit line, each appended to `*entry` with
// CR LF. A \FILE_ID.DIZ that cannot be read ends the program with a run-time
// error; at most its first 64 KiB are read, and it is removed once read.
void DescribeEntry(DoorSession& session, std::string_view path, std::string_view name, DescriptionSources sources,
                   CreditRule credit, std::string* entry);

// The caller's handle as the credit line shows it.
std::string CallerHandle(const DoorSession& session);

}  // namespace kvr
