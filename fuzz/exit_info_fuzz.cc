// EXITINFO.BBS: LoadExitInfo reads the file from $RA, then the fields the
// doors show or compute from (the status line's name, the new-files scan's
// default day, the listings' screen length), and SaveExitInfo must give back
// the bytes it read.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "door/console.h"
#include "door/session.h"
#include "fuzz/fuzz_support.h"
#include "lister/lister_state.h"
#include "lister/searches.h"
#include "platform/bytes.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvr;
  fuzz::WriteBbsFile("EXITINFO.BBS", std::span(data, size));
  DoorSession session;
  session.env = fuzz::BoardEnvironment();
  bool loaded = false;
  try {
    loaded = LoadExitInfo(session);
  } catch (const ProgramEnd&) {
    // A short file is a run-time error, as documented.
    fuzz::Check(size < kExitInfoSize, "a run-time error for a whole record");
  }
  fuzz::RemoveBbsFile("RA.LOG");
  if (!loaded) return 0;
  fuzz::Check(size >= kExitInfoSize, "a short record loaded");

  session.statusLine = true;
  StatusLine(session);
  DefaultScanDate(GetShortString(session.exitInfo, exit_info::kLastDate, exit_info::kLastDateLength));
  ListerState state(session);
  int length = ScreenLength(state);
  fuzz::Check(length >= 5 && length <= 25, "a screen length outside 5 to 25");

  SaveExitInfo(session);
  std::vector<uint8_t> back;
  int error = 0;
  fuzz::Check(ReadFileBytes(ExitInfoPath(fuzz::BbsDir()), &back, &error), "reading the record back");
  fuzz::Check(back.size() == kExitInfoSize && std::equal(back.begin(), back.end(), data),
              "the record written back differs from the one read");
  return 0;
}
