// The processing of one received file, in the two doors' orders: the safe
// name, the duplicate check, the upload door's conversion and virus check,
// today's uploads, the FILES.BBS entry with its head line "[000]", banner,
// commercial file and description. Sizes are bytes. The entry is appended to
// the upload directory's FILES.BBS in one write, under the list's lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/config.h"
#include "transfer/archives.h"

namespace kvr {

struct DoorSession;

// The received file's size on disk; a file that cannot be found for it ends
// the program with a run-time error.
int64_t ReceivedFileSize(DoorSession& session, std::string_view path);

// AppendFileListEntry of board/file_list_update.h (one write, under the
// list's lock); a failure ends the program with a run-time error.
void AppendFileListEntry(DoorSession& session, std::string_view directory, std::string_view entry);

// OpenFileListForAppend of board/file_list_update.h; a failure ends the
// program with a run-time error.
void OpenFileListForAppend(DoorSession& session, std::string_view directory);

// The upload door's file (`path` upper-cased as the log gave it, `name` the
// text after its last "\"): safe name, duplicate check, conversion, today's
// uploads (with a carrier), entry, uploads count + 1, banner, commercial
// file, description. A file that is not a duplicate adds its size to
// `*uploadTotal`. `uploadDir` is the upload directory in effect; a logged
// file that is not a regular file directly inside it is skipped untouched.
void ProcessUploadedFile(DoorSession& session, ArchiveSettings& settings, std::string_view uploadDir,
                         std::string path, std::string name, int64_t* uploadTotal);

// The download door's file received during a download (UploadDir as stored
// in `config`): safe name, the name on screen, today's uploads, head line,
// duplicate check, uploads count + 1, banner and commercial file (download
// form), description from ZIP and ARJ only. A file that is not a duplicate
// adds its size to `*receivedTotal`. A logged file that is not a regular
// file directly inside UploadDir is skipped untouched.
void SettleReceivedDownload(DoorSession& session, const ConfigRecord& config, std::string path, std::string name,
                            int64_t* receivedTotal);

}  // namespace kvr
