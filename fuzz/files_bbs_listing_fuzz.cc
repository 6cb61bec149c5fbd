// FILES.BBS as the lister's listings read it: the input is the current area's
// list, read by ReadAreaList into the list buffer, drawn line by line as the
// browse draws file and continuation lines, and matched with a directory
// holding some of its names (AttachSizes against the plain every-entry-with-
// every-line comparison it stands for).
#include <cstdint>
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
  ListerState state(session);
  state.currentArea.directory = fuzz::BbsDir();
  SetConfigByte(&state.config, config::kIceListing, size % 2);
  AllocListBuffer(state);
  ReadAreaList(state);
  std::vector<std::string> lines = SplitListLines(Bytes(data, size), kListLineLength);
  fuzz::Check(static_cast<size_t>(state.list.lineCount) == lines.size(), "the buffer holds another line count");
  for (size_t i = 0; i < lines.size(); ++i) {
    fuzz::Check(state.list.lines[i] == lines[i], "the buffer holds another line");
    fuzz::Check(lines[i].size() <= kListLineLength, "a line past 100 characters");
  }
  for (const std::string& line : SplitListLines(Bytes(data, size), kNewFilesLineLength))
    fuzz::Check(line.size() <= kNewFilesLineLength, "a line past 255 characters");

  ListPage page;
  for (const std::string& line : lines) {
    if (page.row >= kScreenRows) page.row = kFirstListRow;
    if (IsContinuationLine(line)) {
      ShowContinuationLine(state, &page, line);
    } else {
      ShowFileLine(state, &page, line, static_cast<int32_t>(line.size()), NewMarkColumn::kShown, line.size() % 2);
    }
  }

  std::vector<DirEntry> entries;
  for (size_t i = 0; i < lines.size() && entries.size() < kEntries; ++i)
    entries.push_back(DirEntry{LookupName(lines[i]), "", 0, static_cast<int64_t>(i + 1), 0});
  std::vector<int32_t> sizes(lines.size(), -1);
  AttachSizes(entries, lines, sizes);
  for (size_t slot = 0; slot < lines.size(); ++slot) {
    int32_t expected = -1;
    for (const DirEntry& entry : entries)
      if (!entry.name.empty() && lines[slot].starts_with(entry.name)) expected = static_cast<int32_t>(entry.size);
    fuzz::Check(sizes[slot] == expected, "AttachSizes differs from comparing every entry with every line");
  }
  return 0;
}
