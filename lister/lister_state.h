// The lister's one run record: the door session it serves, the configuration,
// the tag table, the list buffer and page table the listings fill, the current
// file area and the new-files date. Dates compared here are YYMMDD numbers
// (13 June 1995 is 950613); screen rows count from 1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/catalogs.h"
#include "door/config.h"
#include "lister/tags.h"
#include "platform/bytes.h"
#include "platform/clock.h"

namespace kvr {

// The options every child program of the lister runs with.
constexpr uint16_t kChildSwap = 4;
constexpr uint16_t kChildMemory = 65535;
constexpr bool kChildNewEnvironment = true;

struct DoorSession;

// The length of one list line as the browse and the keyword and filename
// scans read it.
constexpr size_t kListLineLength = 100;

// The in-memory copy of one file area's list: the list file's bytes as read,
// whose lines are walked with NextListLine (area_list.h) and sized from the
// directory as they are shown. A list of any length is held whole, at its
// own size: nothing is kept per line.
struct ListBuffer {
  std::vector<uint8_t> bytes;
};

// The list buffer's bytes as a text.
inline std::string_view ListText(const ListBuffer& list) { return AsText(list.bytes); }

// One TagEntry per screen row of the file-list page: row r is page[r - 1].
// A row whose area is 0 shows no file.
constexpr size_t kPageRows = 26;
using PageTable = std::array<TagEntry, kPageRows>;

struct ListerState {
  explicit ListerState(DoorSession& doorSession) : session(doorSession) {}

  DoorSession& session;
  ConfigRecord config{};
  TagTable tags;
  ListBuffer list;
  PageTable page{};
  FileAreaRecord currentArea;       // all zero until LoadCurrentArea reads a record
  int32_t newSinceDate = 0;         // YYMMDD: files of this day or later are new
  bool nonStop = false;             // the scans' listings run on without prompts
};

// Empties the list buffer.
void AllocListBuffer(ListerState& state);

// Empties it and gives its memory back.
void FreeListBuffer(ListerState& state);

// Shows the next character of the activity indicator in dark grey at column
// 1 of the cursor's row and leaves the cursor at column 1.
void SpinnerStep(ListerState& state);

// A week before `today` as YYMMDD by the board's rule: the day less 7, and
// when that is below 1 the month less one and the day plus 30; the year
// never changes (3 March gives 26 February, 3 January 1996 gives 960026).
int32_t DefaultNewSinceDate(const LocalDateTime& today);

// A YYMMDD number as YYYYMMDD for comparisons: years 80 to 99 are 19YY,
// 00 to 79 are 20YY. 0 stands for no date at all and stays 0, below every
// real date, so an empty date entry still makes every file new.
int64_t WindowedDate(int32_t yymmdd);

// True when the file date is on or after the new-files date (both YYMMDD).
bool IsOnOrAfter(int32_t fileDate, int32_t sinceDate);

// The caller's screen length as the listings use it: values above 25 are
// taken as 25 and values below 5 as 25.
int ScreenLength(const ListerState& state);

// The configured colours of the menus and windows.
int MenuNormalColor(const ListerState& state);
int MenuHighlightFg(const ListerState& state);
int MenuHighlightBg(const ListerState& state);

// Fills the state's current area with record `number` of FILES.RA (0 reads
// the first); a missing file or record leaves it as it was.
void LoadCurrentArea(ListerState& state, uint16_t number);

// A 16-bit field of the caller's record (exit_info offsets: the current file
// area, file group, message area and message group, the security level).
uint16_t CallerWord(const ListerState& state, size_t offset);
void SetCallerWord(ListerState& state, size_t offset, uint16_t value);

}  // namespace kvr
