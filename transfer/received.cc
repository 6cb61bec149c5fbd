// Received files of both transfer doors; see received.h. The entry is built
// in memory and written at the point where the list would be closed; when
// the program ends in the middle (a hang-up while the caller types), what was
// built so far, the head line at least, is written before the end goes on.
#include "transfer/received.h"

#include <cerrno>

#include "board/exit_info.h"
#include "board/file_list_update.h"
#include "board/file_names.h"
#include "door/activity_log.h"
#include "door/console.h"
#include "door/serial.h"
#include "door/session.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/held_file.h"
#include "platform/names.h"
#include "platform/text.h"
#include "transfer/descriptions.h"
#include "transfer/duplicates.h"
#include "transfer/safe_names.h"
#include "transfer/settlement.h"

namespace kvr {
namespace {

std::string WithLineEnd(std::string_view line) { return std::string(line) + "\r\n"; }

// True when the logged file is a regular file (not a link) directly inside
// the upload directory. The transfer log is the protocol's text: a line
// naming a file elsewhere (another area, the BBS directory, "..") must not
// have that file renamed, converted, stamped, entered or credited.
bool InUploadDirectory(std::string_view uploadDir, std::string_view path) {
  int error = 0;
  if (KindOfPath(HostPath(path), &error) != PathKind::kRegular) return false;
  const std::string fileDir = DirectoryOfPath(path);
  std::optional<FileIdentity> directory = IdentityOf(fileDir.empty() ? "." : fileDir);
  return directory && directory == IdentityOf(uploadDir.empty() ? "." : uploadDir);
}

// Refuses, on screen and in RA.LOG, a logged file outside the upload directory.
bool RefusedOutsideUploads(DoorSession& session, std::string_view uploadDir, std::string_view path) {
  if (InUploadDirectory(uploadDir, path)) return false;
  DoorWriteLn(session, "A file outside the upload directory was logged, skipped");
  WriteActivityLog(session, "Transfer log names a file outside the upload directory, skipped");
  return true;
}

// Runs `describe`, which adds to `*entry`; the entry is written whether it
// returns or the program ends inside it.
template <typename Describe>
void FinishEntry(DoorSession& session, std::string_view directory, std::string* entry, Describe describe) {
  try {
    describe();
  } catch (const ProgramEnd&) {
    AppendFileListEntry(session, directory, *entry);
    throw;
  }
  AppendFileListEntry(session, directory, *entry);
}

// Counts an upload in today's log and the caller's record; its entry's head line.
std::string CountedEntryHead(DoorSession& session, std::string_view name) {
  if (CarrierPresent(session)) RecordTransfer(session, DailyLog::kUploads, name);
  AddToCaller(session, exit_info::kUploads, 1);
  return WithLineEnd(EntryHeadLine(name));
}

}  // namespace

int64_t ReceivedFileSize(DoorSession& session, std::string_view path) {
  std::vector<DirEntry> found = FindFiles(path, kAttrArchive);
  if (found.empty()) RunTimeError(session, "reading", path, ENOENT);
  return found.front().size;
}

void OpenFileListForAppend(DoorSession& session, std::string_view directory) {
  std::string list;
  int error = 0;
  if (!OpenFileListForAppend(directory, &list, &error)) RunTimeError(session, "cannot open", list, error);
}

void AppendFileListEntry(DoorSession& session, std::string_view directory, std::string_view entry) {
  std::string list;
  int error = 0;
  if (!AppendFileListEntry(directory, entry, &list, &error)) RunTimeError(session, "cannot write", list, error);
}

namespace {

// The duplicate check of one received file, or its size added to the
// total, each door with its own screen texts; the RA.LOG lines are the same.
enum class ReceivingDoor { kUpload, kDownload };

void CountReceivedFile(DoorSession& session, ReceivingDoor door, std::string_view uploadDir, std::string_view path,
                       std::string_view name, int64_t* total) {
  const bool upload = door == ReceivingDoor::kUpload;
  if (IsDuplicateUpload(session, name, uploadDir)) {
    if (upload) DoorWrite(session, "Zorry, file was found to be duplicate, ");
    else DoorWriteLn(session, "Zorry, file was found to be duplicate");
    DoorWriteLn(session, "It's not counted...");
    WriteActivityLog(session, "Duplicate file uploaded, not counted");
    return;
  }
  const int64_t size = ReceivedFileSize(session, path);
  *total += size;
  DoorWrite(session, IntToStr(size) + " bytes, ");
  if (upload) DoorWriteLn(session, PadRight(name, 13));
  WriteActivityLog(session, "Uploaded " + PadRight(name, 13) + IntToStr(size) + " bytes");
}

}  // namespace

void ProcessUploadedFile(DoorSession& session, ArchiveSettings& settings, std::string_view uploadDir,
                         std::string path, std::string name, int64_t* uploadTotal) {
  if (RefusedOutsideUploads(session, uploadDir, path)) return;
  if (!SettleUnsafeName(session, DirectoryOfPath(path), &path, &name)) return;
  DoorNewLine(session);
  OpenFileListForAppend(session, uploadDir);
  CountReceivedFile(session, ReceivingDoor::kUpload, uploadDir, path, name, uploadTotal);
  // A run that ends during the conversion (told to stop while an archiver
  // runs) still counts and lists the file, under the name it has then: a
  // conversion cut short has kept the original.
  try {
    ConvertUpload(session, settings, &path, &name);
  } catch (const ProgramEnd&) {
    AppendFileListEntry(session, uploadDir, CountedEntryHead(session, name));
    throw;
  }
  std::string entry = CountedEntryHead(session, name);
  FinishEntry(session, uploadDir, &entry, [&] {
    StampBanner(session, settings, path);
    AddCommercialFile(session, settings, path);
    DescribeEntry(session, path, name, DescriptionSources::kZipArjRar, CreditRule::kUploadDoor, &entry);
  });
}

void SettleReceivedDownload(DoorSession& session, const ConfigRecord& config, std::string path, std::string name,
                            int64_t* receivedTotal) {
  const std::string uploadDir = ConfigText(config, config::kUploadDir);
  if (RefusedOutsideUploads(session, uploadDir, path)) return;
  if (!SettleUnsafeName(session, DirectoryOfPath(path), &path, &name)) return;
  OpenFileListForAppend(session, uploadDir);
  DoorWrite(session, PadRight(name, 13));
  RecordTransfer(session, DailyLog::kUploads, name);
  std::string entry = WithLineEnd(EntryHeadLine(name));
  const ArchiveSettings settings = ArchiveSettingsFrom(config);
  FinishEntry(session, uploadDir, &entry, [&] {
    CountReceivedFile(session, ReceivingDoor::kDownload, uploadDir, path, name, receivedTotal);
    AddToCaller(session, exit_info::kUploads, 1);
    StampBannerReceived(session, settings, path);
    AddCommercialFileReceived(session, settings, path);
    DescribeEntry(session, path, name, DescriptionSources::kZipArj, CreditRule::kDownloadDoor, &entry);
  });
}

}  // namespace kvr
