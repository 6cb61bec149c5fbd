// The current area's file list; see area_list.h.
#include "lister/area_list.h"

#include <cstdint>

#include "board/catalogs.h"
#include "board/exit_info.h"
#include "board/file_names.h"
#include "door/board_files.h"
#include "door/session.h"
#include "lister/lister_state.h"
#include "platform/text.h"

namespace kvr {
namespace {

constexpr size_t kEntriesPerSpinnerStep = 11;

}  // namespace

std::string AreaListPath(const ListerState& state) {
  return AreaListPath(state.currentArea, CallerWord(state, exit_info::kFileArea),
                      AddBackslash(state.session.env.bbsDir), AddBackslash(state.currentArea.directory));
}

bool IsNewFile(const AreaDirectory& directory, std::string_view name, int32_t sinceDate) {
  const DirEntry* entry = FindAreaEntry(directory, name);
  return entry != nullptr && IsOnOrAfter(FileDateValue(*entry), sinceDate);
}

void ReadAreaList(ListerState& state) {
  SpinnerStep(state);
  // The list is kept as read, one buffer, and walked line by line: no copy
  // or record per line, so a list of short lines costs its own size.
  // A list that cannot be opened leaves the buffer empty: no lines.
  ReadBoardFile(state.session, AreaListPath(state), SIZE_MAX, &state.list.bytes);
  SpinnerStep(state);
}

void ScanAreaSizes(ListerState& state, AreaDirectory* directory, LineSizes* sizes) {
  *directory = ListAreaDirectory(state.currentArea.directory);
  *sizes = IndexLineSizes(directory->entries);
  for (size_t step = 0; step < directory->entries.size() / kEntriesPerSpinnerStep; ++step) SpinnerStep(state);
}

}  // namespace kvr
