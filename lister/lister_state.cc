// The lister's run record and its small shared services; see lister_state.h.
#include "lister/lister_state.h"

#include "board/exit_info.h"
#include "door/board_files.h"
#include "door/command_runners.h"
#include "door/console.h"
#include "door/session.h"
#include "platform/bytes.h"

namespace kvr {
namespace {

// Serves the run's shared values: the list buffer, the caller's record, the configured colours,
// the new-files dates and the current area. Colours and screen length are read afresh at each
// call, so a changed record shows at once. IsOnOrAfter compares dates only after WindowedDate has
// given them a century.
constexpr int kFullScreenLength = 25;
constexpr int kShortestScreen = 5;

}  // namespace

void AllocListBuffer(ListerState& state) { state.list.bytes.clear(); }

void FreeListBuffer(ListerState& state) {
  state.list.bytes.clear();
  // Clearing alone keeps the capacity, so this request is what gives the memory back.
  state.list.bytes.shrink_to_fit();
}

void SpinnerStep(ListerState& state) { ShowSpinner(state.session, SpinnerColor::kForegroundOnly); }

int32_t DefaultNewSinceDate(const LocalDateTime& today) {
  int month = today.month;
  int day = today.day - 7;
  // For 7 June the day is 0 here and becomes 30 May: month 5, day 30.
  if (day < 1) {
    --month;
    day += 30;
  }
  return (today.year % 100) * 10000 + month * 100 + day;
}

int64_t WindowedDate(int32_t yymmdd) {
  if (yymmdd <= 0) return 0;
  int64_t year = yymmdd / 10000;
  int64_t rest = yymmdd % 10000;
  if (year >= 100) return yymmdd;   // not a two-digit year: compared as it stands
  // 950613 becomes 19950613 and 50603 becomes 20050603, so 2005 sorts after 1995.
  return (year >= 80 ? 1900 + year : 2000 + year) * 10000 + rest;
}

bool IsOnOrAfter(int32_t fileDate, int32_t sinceDate) { return WindowedDate(fileDate) >= WindowedDate(sinceDate); }

int ScreenLength(const ListerState& state) {
  int length = CallerWord(state, exit_info::kScreenLength);
  // The result is 5 to 25, which keeps list rows inside the 26-row page table.
  return length < kShortestScreen || length > kFullScreenLength ? kFullScreenLength : length;
}

int MenuNormalColor(const ListerState& state) { return ConfigByte(state.config, config::kMenuNormalColor); }
int MenuHighlightFg(const ListerState& state) { return ConfigByte(state.config, config::kMenuHighlightFg); }
int MenuHighlightBg(const ListerState& state) { return ConfigByte(state.config, config::kMenuHighlightBg); }

uint16_t CallerWord(const ListerState& state, size_t offset) { return GetU16(state.session.exitInfo, offset); }

void SetCallerWord(ListerState& state, size_t offset, uint16_t value) { PutU16(state.session.exitInfo, offset, value); }

void LoadCurrentArea(ListerState& state, uint16_t number) {
  size_t wanted = number == 0 ? 1 : number;
  std::vector<uint8_t> bytes;
  const std::string path = CatalogPath(state.session.env.bbsDir, "FILES.RA");
  // Asks for no more bytes than reach the end of the wanted record; the count below catches a file
  // that ends sooner.
  if (!ReadBoardFile(state.session, path, wanted * kFileAreaRecordSize, &bytes)) return;
  Catalog catalog{std::move(bytes), kFileAreaRecordSize};
  if (RecordCount(catalog) < wanted) return;
  state.currentArea = DecodeFileArea(RecordAt(catalog, wanted));
}

}  // namespace kvr
