// The download counter update of FILES.BBS: the input is a list and a file
// name (the part after the first 0 byte). RaisedCounterList may change only
// the lines naming the file, keeping every line end, and for a name that fits
// the name field a raised counter (below a billion) raised again counts one more.
// UpdateDownloadCounter on the file in $RA leaves the old list in FILES.BKP
// and the raised one in FILES.BBS.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/file_list_update.h"
#include "door/session.h"
#include "transfer/settlement.h"
#include <algorithm>

#include "fuzz/fuzz_support.h"
#include "platform/files.h"

namespace {

using namespace kvr;

constexpr size_t kCounterColumn = 13;       // column 14, or after a longer name
constexpr int64_t kCountsRead = 1000000000;  // counts of up to nine digits

// The pieces of a text cut after each LF, so that the line ends stay with them.
std::vector<std::string_view> Pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t at = 0;
  while (at < text.size()) {
    size_t newline = text.find('\n', at);
    size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    pieces.push_back(text.substr(at, next - at));
    at = next;
  }
  return pieces;
}

// A piece without its line end.
std::string_view LineOf(std::string_view piece) {
  if (piece.ends_with('\n')) piece.remove_suffix(1);
  if (piece.ends_with('\r')) piece.remove_suffix(1);
  return piece;
}

// The count of a raised line's counter at `column`: "[" digits "]".
std::optional<int64_t> RaisedCount(std::string_view line, size_t column) {
  if (line.size() < column + 2 || line[column] != '[') return std::nullopt;
  size_t close = line.find(']', column + 1);
  if (close == std::string_view::npos || close == column + 1) return std::nullopt;
  int64_t value = 0;
  for (size_t i = column + 1; i < close; ++i) {
    if (line[i] < '0' || line[i] > '9') return std::nullopt;
    value = value * 10 + (line[i] - '0');
  }
  return value;
}

std::vector<uint8_t> BytesOf(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::AsText(data, size);
  size_t zero = input.find('\0');
  std::string_view list = input.substr(0, zero);
  std::string_view name = zero == std::string_view::npos ? std::string_view("FOO.ZIP") : input.substr(zero + 1);

  std::string raised = RaisedCounterList(list, name);
  std::vector<std::string_view> before = Pieces(list);
  std::vector<std::string_view> after = Pieces(raised);
  fuzz::Check(before.size() == after.size(), "the list has another number of lines");
  for (size_t i = 0; i < before.size(); ++i) {
    std::string_view line = LineOf(before[i]);
    fuzz::Check(before[i].substr(line.size()) == after[i].substr(LineOf(after[i]).size()), "a line end changed");
    if (!EntryLineNames(line, name)) {
      fuzz::Check(before[i] == after[i], "a line not naming the file changed");
      continue;
    }
    const size_t column = std::max(kCounterColumn, name.size() + 1);
    std::string_view changed = LineOf(after[i]);
    fuzz::Check(EntryLineNames(changed, name), "a raised line no longer names the file");
    std::optional<int64_t> count = RaisedCount(changed, column);
    fuzz::Check(count.has_value(), "a raised line without its counter");
    // A count of ten digits or more no longer fits the columns the next
    // update reads its closing bracket from.
    if (*count >= kCountsRead) continue;
    std::optional<std::string> again = RaisedCounterLine(changed, name);
    fuzz::Check(again && RaisedCount(*again, column) == *count + 1, "a raised counter raised again is not one more");
  }

  fuzz::WriteBbsFile("FILES.BBS", BytesOf(list));
  DoorSession session;
  session.env = fuzz::BoardEnvironment();
  UpdateDownloadCounter(session, fuzz::BbsDir(), name);
  std::vector<uint8_t> onDisk, backup;
  int error = 0;
  fuzz::Check(ReadFileBytes(fuzz::BbsDir() + "/FILES.BBS", &onDisk, &error), "FILES.BBS is gone");
  fuzz::Check(ReadFileBytes(fuzz::BbsDir() + "/FILES.BKP", &backup, &error), "FILES.BKP was not written");
  fuzz::Check(onDisk == BytesOf(raised) && backup == BytesOf(list), "the files differ from the update in memory");
  return 0;
}
