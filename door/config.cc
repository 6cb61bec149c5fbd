// The doors' reading of KVR.CFG; see config.h.
#include "door/config.h"

#include <algorithm>
#include <string>
#include <vector>

#include "door/activity_log.h"
#include "door/console.h"
#include "door/session.h"
#include "platform/files.h"
#include "platform/names.h"

namespace kvr {
namespace {

// DoorWrite and DoorWriteAt take their colours from the session, so the record's values show only
// after this copy.
void CopyClassColors(DoorSession& session, const ConfigRecord& record) {
  session.lowerColor = ConfigByte(record, config::kLowerCaseColor);
  session.upperColor = ConfigByte(record, config::kUpperCaseColor);
  session.otherColor = ConfigByte(record, config::kOtherCharColor);
  session.digitColor = ConfigByte(record, config::kDigitColor);
}

}  // namespace

void LoadDoorConfig(DoorSession& session, ConfigRecord* record) {
  std::string path = session.programDir + "KVR.CFG";
  std::string alsoLooked;   // for the sysop: where else the file was looked for
  if (session.program == DoorProgram::kUpload) {
    // The upload door alone may run with the file of the current directory.
    if (!IsPlainFile(path)) {
      // Goes into the sysop's detail, which then names both places that were tried.
      alsoLooked = path + " and ";
      path = "KVR.CFG";
    }
  } else {
    LocalLine(session, path);
  }
  std::vector<uint8_t> bytes;
  int error = 0;
  // This is also the read limit: from a file of 591 bytes the lister takes the first 590.
  size_t wanted = session.program == DoorProgram::kLister ? kConfigSizeLister : kConfigSize;
  if (!ReadFileBytes(path, &bytes, &error, wanted)) {
    // The log entry comes first because FatalError does not return.
    WriteActivityLog(session, "Configurationfile not found, aborted");
    FatalError(session, "Configurationfile not found, aborted", alsoLooked + path + ": " + OsErrorText(error));
  }
  if (bytes.size() < wanted && session.program != DoorProgram::kLister)
    RunTimeError(session, "disk read error: " + path + " holds " + std::to_string(bytes.size()) + " of " +
                              std::to_string(wanted) + " bytes");
  *record = ConfigRecord{};
  // The record was reset just before, so where a short lister file ends, the remaining bytes keep
  // ConfigRecord's initial values instead of the caller's old ones. The read limit keeps the copy
  // inside the record.
  std::copy(bytes.begin(), bytes.end(), record->bytes.begin());
  CopyClassColors(session, *record);
}

}  // namespace kvr
