// The file viewer's readers of a caller's file: the text cut into screen
// rows (in pieces as read), the archive readers (libzip, the ARJ headers,
// libarchive) on the bytes as a held file, and the rows of the listing, each
// of which must fit a row and steer no terminal.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/held_file.h"
#include "tools/member_listing.h"
#include "tools/viewer_text.h"

namespace {

bool FitsARow(const std::string& row) {
  if (row.size() > kvr::kRowColumns) return false;
  for (char c : row)
    if (static_cast<uint8_t>(c) < 32 || c == 127) return false;
  return true;
}

void CheckRows(const std::vector<std::string>& rows, const char* what) {
  for (const std::string& row : rows) kvr::fuzz::Check(FitsARow(row), what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvr;
  std::span<const uint8_t> bytes(data, size);
  TextRows text;
  std::vector<std::string> rows;
  size_t piece = size > 0 ? data[0] % 7 + 1 : 1;
  for (size_t at = 0; at < size; at += piece) FeedTextRows(&text, bytes.subspan(at, std::min(piece, size - at)), &rows);
  FinishTextRows(&text, &rows);
  CheckRows(rows, "a text row too wide or with a control byte");

  fuzz::WriteBbsFile("VIEWED", bytes);
  HeldFile file;
  PathKind kind = PathKind::kMissing;
  int error = 0;
  fuzz::Check(HoldRegularFile(fuzz::BbsDir() + "/VIEWED", &file, &kind, &error), "holding the written file");
  ArchiveListing listing;
  if (ListArchive(file, &listing)) {
    fuzz::Check(listing.members.size() <= kMostMembers, "more members than a listing holds");
    CheckRows(ListingRows(listing, "VIEWED"), "a listing row too wide or with a control byte");
  }
  return 0;
}
