// The description copy of the download door: the input is a file list and a
// name (the part after the first 0 byte). DescriptionText gives the entry's
// lines for the listing TAGDUDE.HUH, each ended by CR LF, and CopyDescription
// appends exactly those bytes from the list file in $RA.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/file_list.h"
#include "board/file_list_update.h"
#include "board/file_names.h"
#include "door/session.h"
#include "download/selection.h"
#include "fuzz/fuzz_support.h"
#include "platform/files.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvr;
  std::string_view input = fuzz::AsText(data, size);
  size_t zero = input.find('\0');
  std::string_view list = input.substr(0, zero);
  std::string_view name = zero == std::string_view::npos ? std::string_view("FOO.ZIP") : input.substr(zero + 1);

  std::string text = DescriptionText(list, name);
  bool named = false;
  for (const std::string& line : TextLines(list)) named = named || EntryLineNames(line, name);
  fuzz::Check(text.empty() != named, "an entry copied for a file the list does not name, or none for one it does");
  if (named) {
    fuzz::Check(text.ends_with("\r\n"), "the copied entry does not end with CR LF");
    fuzz::Check(text.starts_with(name.substr(0, 13)), "the copied entry does not start with the name");
  }

  fuzz::WriteBbsFile("FILES.BBS", std::vector<uint8_t>(list.begin(), list.end()));
  fuzz::RemoveBbsFile(kListingFileName);
  DoorSession session;
  session.env = fuzz::BoardEnvironment();
  DownloadState state(session);
  state.bbsDir = fuzz::BbsDir() + "/";
  CopyDescription(state, fuzz::BbsDir() + "/FILES.BBS", name);
  std::vector<uint8_t> listing;
  int error = 0;
  bool written = ReadFileBytes(state.bbsDir + std::string(kListingFileName), &listing, &error);
  fuzz::Check(written == !text.empty(), "the listing written for no entry, or not for one");
  fuzz::Check(!written || listing == std::vector<uint8_t>(text.begin(), text.end()), "the listing differs");
  return 0;
}
