// KVR.CFG: the input as the file in the program directory, read by each
// door's start-up (LoadDoorConfig) and by the setup (LoadSetupConfig, with
// its repair of a short file), then every text field of the record.
#include <algorithm>
#include <cstdint>

#include "door/config.h"
#include "door/session.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace kvr;

constexpr size_t kTextFields[] = {
    config::kProtocolDir,    config::kTagFileDir,   config::kUploadDir,     config::kPrivateUploadDir,
    config::kCommercialFile, config::kBannerFile,   config::kViewerCommand, config::kVirusCheckCommand,
};

void ReadFields(const ConfigRecord& record) {
  for (size_t offset : kTextFields)
    fuzz::Check(ConfigText(record, offset).size() <= kConfigTextLength, "a text field past 70 characters");
  ConfigByte(record, config::kNewArchiveType);
  ConfigByte(record, config::kIceListing);
  ConfigByte(record, config::kLogoffAfterTransfer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteBbsFile("KVR.CFG", std::span(data, size));
  for (DoorProgram program : {DoorProgram::kLister, DoorProgram::kDownload, DoorProgram::kUpload}) {
    DoorSession session;
    session.env = fuzz::BoardEnvironment();
    session.program = program;
    session.programDir = fuzz::BbsDir() + "/";
    ConfigRecord record;
    bool ended = false;
    try {
      LoadDoorConfig(session, &record);
    } catch (const ProgramEnd&) {
      ended = true;
    }
    fuzz::RemoveBbsFile("RA.LOG");
    // The lister takes any length; the transfer doors end on a short file.
    bool shortFile = program != DoorProgram::kLister && size < kConfigSize;
    fuzz::Check(ended == shortFile, "a door's start-up ended on a whole file or read a short one");
    if (ended) continue;
    fuzz::Check(session.lowerColor == ConfigByte(record, config::kLowerCaseColor), "the class colours not copied");
    ReadFields(record);
  }

  ConfigRecord setup;
  fuzz::Check(LoadSetupConfig(fuzz::BbsDir() + "/KVR.CFG", &setup), "the setup did not open the file");
  if (size >= kConfigSize)
    fuzz::Check(std::equal(setup.bytes.begin(), setup.bytes.end(), data), "the setup changed a whole file");
  ReadFields(setup);
  return 0;
}
