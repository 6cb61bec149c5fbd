// Entry lines, the FILE_ID.DIZ extraction and the description dialogue.
#include "transfer/descriptions.h"

#include "board/exit_info.h"
#include "door/command_runners.h"
#include "door/console.h"
#include "door/serial.h"
#include "door/session.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/staging.h"
#include "platform/text.h"

namespace kvr {
namespace {

constexpr size_t kDescriptionReadLimit = 64 * 1024;
// Byte 26 (^Z) ends a text on DOS, so whatever a description file holds from there on is padding
// or other data and not text.
constexpr char kEndOfText = 0x1A;
constexpr std::string_view kLineEnd = "\r\n";

// Appends in place, so the lines of an entry come out in the order of the calls.
void AddLine(std::string* entry, std::string_view line) {
  entry->append(line);
  entry->append(kLineEnd);
}

// Whatever stands at the path text, links removed and never followed.
void RemoveDescriptionFile(std::string_view file = kDescriptionFile) { RemoveTree(HostPath(file)); }

}  // namespace

// The name field is 13 columns wide, so "FOO.ZIP" is followed by six blanks and then the download
// counter, which starts at zero.
std::string EntryHeadLine(std::string_view name) { return PadRight(name, 13) + "[000]"; }

std::string EntryDescriptionLine(std::string_view text) { return " +" + std::string(text); }

std::string EntryCreditLine(std::string_view handle, const LocalDateTime& when) {
  return " +(Uploaded by " + std::string(handle) + " on " + DateString(when) + " at " + TimeString(when) + ")";
}

std::string DescribePrompt(std::string_view name) { return "Describe " + PadRight(name, 12) + ": "; }

// Cuts at the first ^Z, then splits at CR LF, a lone CR or a lone LF. Empty lines in the middle
// are kept, but a final line end adds none: "A\r\n\r\nB\r\n" gives "A", "" and "B". An empty text
// gives no lines at all.
std::vector<std::string> DescriptionLines(std::string_view text) {
  size_t end = text.find(kEndOfText);
  if (end != std::string_view::npos) text = text.substr(0, end);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t stop = text.find_first_of("\r\n", start);
    if (stop == std::string_view::npos) stop = text.size();
    // The part of a line beyond kDescriptionLineLength is dropped, not carried into a next line.
    lines.emplace_back(text.substr(start, std::min(stop - start, kDescriptionLineLength)));
    // Steps onto the LF of a CR LF pair so that the pair counts as one line end; otherwise each
    // such pair would add an empty line.
    if (stop < text.size() && text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n') ++stop;
    start = stop + 1;
  }
  return lines;
}

std::string CallerHandle(const DoorSession& session) {
  return GetShortString(session.exitInfo, exit_info::kHandle, exit_info::kHandleLength);
}

// The result rests on what stands at `landed` after the commands, as `run` returns nothing.
// `landed` must therefore name the place where the extracted member arrives.
bool TakeOutDescription(std::string_view path, DescriptionSources sources, std::string_view member,
                        std::string_view landed, const std::function<void(const std::string&)>& run) {
  // Never import an earlier upload's description for this file.
  RemoveDescriptionFile(landed);
  const std::string p = UpperCase(path);
  for (ArchiveKind kind : {ArchiveKind::kZip, ArchiveKind::kArj, ArchiveKind::kRar}) {
    if (kind == ArchiveKind::kRar && sources == DescriptionSources::kZipArj) continue;
    // A path such as "A.ZIP.ARJ" names two formats and gets both commands, ZIP first.
    if (PathHasKind(p, kind)) run(ArchiveCommandLine(ArchiveCommand::kExtractDescription, kind, p, member));
  }
  // Only a file of its own: a member taken out as a link (or a hard link) to
  // a file of the board, or as a device, is removed unread.
  const bool found = IsLonePlainFile(landed);
  if (!found) RemoveDescriptionFile(landed);
  return found;
}

// The file is used up by the call, removed whether or not the read succeeded. On failure `*lines`
// is left untouched.
bool ReadDescriptionFile(std::string_view file, std::vector<std::string>* lines, int* error) {
  std::vector<uint8_t> bytes;
  const bool read = ReadFileBytes(file, &bytes, error, kDescriptionReadLimit);
  RemoveDescriptionFile(file);
  if (!read) return false;
  *lines = DescriptionLines(AsText(bytes));
  return true;
}

// The extract commands name no target directory, so the member lands in the current one; hence the
// move to the root around them. A `path` relative to the earlier directory would not be found from
// there.
bool ExtractDescription(DoorSession& session, std::string_view path, DescriptionSources sources) {
  const std::string here = CurrentDirectory();
  int error = 0;
  if (!ChangeDirectory("\\", &error)) RunTimeError(session, "changing to", "\\", error);
  if (IsPlainFile(kDescriptionFile)) RunUploadCommand(session, "ERASE " + std::string(kDescriptionFile) + " > NUL");
  const bool found = TakeOutDescription(path, sources, kDescriptionMember, kDescriptionFile,
                                        [&](const std::string& command) { RunUploadCommand(session, command); });
  if (!ChangeDirectory(here, &error)) RunTimeError(session, "changing to", here, error);
  return found;
}

// Appends only the description and credit lines; the head line has to be in `*entry` already.
void DescribeEntry(DoorSession& session, std::string_view path, std::string_view name, DescriptionSources sources,
                   CreditRule credit, std::string* entry) {
  DoorWrite(session, "Checking for FILE_ID.DIZ...");
  bool withCredit;
  if (ExtractDescription(session, path, sources)) {
    DoorWriteLn(session, "Importing...");
    std::vector<std::string> lines;
    int error = 0;
    if (!ReadDescriptionFile(kDescriptionFile, &lines, &error)) RunTimeError(session, "reading", kDescriptionFile, error);
    for (const std::string& line : lines) AddLine(entry, EntryDescriptionLine(line));
    withCredit = credit == CreditRule::kUploadDoor ? CarrierPresent(session) : !session.local;
  } else {
    DoorWriteLn(session, "No description found...");
    DoorNewLine(session);
    DoorWriteLn(session, "This file had no description, describe it!");
    DoorWrite(session, DescribePrompt(name));
    // A caller who has hung up cannot answer: the file is listed with an
    // empty description instead of waiting for ever.
    std::string typed;
    if (SomeoneToAnswer(session)) typed = DoorReadLine(session, "", kTypedDescriptionLength);
    DoorNewLine(session);
    AddLine(entry, EntryDescriptionLine(typed.substr(0, kTypedDescriptionLength)));
    // Asked only after the typing, so under kUploadDoor a caller who hangs up at the prompt gets
    // no credit line. Under the other rule a typed description is credited even in a local
    // session, unlike an imported one.
    withCredit = credit == CreditRule::kUploadDoor ? CarrierPresent(session) : true;
  }
  if (withCredit) AddLine(entry, EntryCreditLine(CallerHandle(session), NowLocal()));
}

}  // namespace kvr
