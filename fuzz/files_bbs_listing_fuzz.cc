// FILES.BBS as the lister's listings read it: the input is the current area's
// list, read by ReadAreaList into the list buffer, drawn line by line as the
// browse draws file and continuation lines, and matched with a directory
// holding some of its names (LineSize against the plain every-entry-with-
// every-line comparison it stands for).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "door/session.h"
#include "fuzz/fuzz_support.h"
#include "lister/area_list.h"
#include "lister/list_screen.h"
#include "lister/lister_state.h"

namespace {

using namespace kvr;

// Directory entries made from the names of the list's first lines.
constexpr size_t kEntries = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteBbsFile("FILES.BBS", std::span(data, size));
  DoorSession session;
  session.env = fuzz::BoardEnvironment();
  ListerState state(session);
  state.currentArea.directory = fuzz::BbsDir();
  SetConfigByte(&state.config, config::kIceListing, size % 2);
  AllocListBuffer(state);
  ReadAreaList(state);
  fuzz::Check(ListText(state.list) == fuzz::AsText(data, size), "the buffer holds other bytes than the list");
  std::vector<std::string> lines;
  std::string_view line;
  for (ListPosition at; NextListLine(ListText(state.list), &at, kListLineLength, &line);) {
    fuzz::Check(line.size() <= kListLineLength, "a line past 100 characters");
    fuzz::Check(line.find_first_of("\r\n") == std::string_view::npos, "a line end inside a line");
    lines.emplace_back(line);
  }
  for (ListPosition at; NextListLine(ListText(state.list), &at, kNewFilesLineLength, &line);)
    fuzz::Check(line.size() <= kNewFilesLineLength, "a line past 255 characters");

  ListPage page;
  for (const std::string& shown : lines) {
    if (page.row >= kScreenRows) page.row = kFirstListRow;
    if (IsContinuationLine(shown)) {
      ShowContinuationLine(state, &page, shown);
    } else {
      ShowFileLine(state, &page, shown, static_cast<int32_t>(shown.size()), NewMarkColumn::kShown, shown.size() % 2);
    }
  }

  std::vector<DirEntry> entries;
  for (size_t i = 0; i < lines.size() && entries.size() < kEntries; ++i)
    entries.push_back(DirEntry{LookupName(lines[i]), "", 0, static_cast<int64_t>(i + 1), 0});
  const LineSizes sizes = IndexLineSizes(entries);
  for (const std::string& sized : lines) {
    std::optional<int32_t> expected;
    for (const DirEntry& entry : entries)
      if (!entry.name.empty() && sized.starts_with(entry.name)) expected = static_cast<int32_t>(entry.size);
    fuzz::Check(LineSize(sizes, sized) == expected, "LineSize differs from comparing every entry with every line");
  }
  return 0;
}
