// The four catalogs: the input is written as FILES.RA, FGROUPS.RA,
// MESSAGES.RA and MGROUPS.RA in $RA and read back through ReadCatalog, every
// record decoded and judged for a few callers; FILES.RA also through
// LoadCurrentArea and the path of the area's file list.
#include <cstdint>
#include <optional>

#include "board/catalogs.h"
#include "door/board_files.h"
#include "door/session.h"
#include "fuzz/fuzz_support.h"
#include "lister/area_list.h"
#include "lister/lister_state.h"

namespace {

using namespace kvr;

// Enough records to reach every decoder path without slowing a run down.
constexpr size_t kRecordsRead = 24;

struct Caller {
  uint16_t security;
  uint16_t group;
};
constexpr Caller kCallers[] = {{0, 0}, {10, 1}, {65535, 65535}};

std::optional<Catalog> Read(DoorSession& session, std::string_view name, size_t recordSize) {
  std::optional<Catalog> catalog = ReadCatalog(session, name, recordSize, kRecordsRead);
  fuzz::Check(catalog.has_value(), "a written catalog did not open");
  fuzz::Check(RecordCount(*catalog) <= kRecordsRead, "more records than asked for");
  fuzz::Check(RecordAt(*catalog, 0).empty() && RecordAt(*catalog, RecordCount(*catalog) + 1).empty(),
              "a record outside 1 to RecordCount");
  for (size_t number = 1; number <= RecordCount(*catalog); ++number)
    fuzz::Check(RecordAt(*catalog, number).size() == recordSize, "a record of the wrong size");
  return catalog;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  for (const char* name : {"FILES.RA", "FGROUPS.RA", "MESSAGES.RA", "MGROUPS.RA"}) fuzz::WriteBbsFile(name, bytes);
  DoorSession session;
  session.env = fuzz::BoardEnvironment();

  std::optional<Catalog> areas = Read(session, "FILES.RA", kFileAreaRecordSize);
  for (size_t number = 1; number <= RecordCount(*areas); ++number) {
    FileAreaRecord area = DecodeFileArea(RecordAt(*areas, number));
    fuzz::Check(area.name.size() <= file_area::kNameLength, "a file area name past 40 characters");
    fuzz::Check(area.directory.size() <= file_area::kDirectoryLength, "a directory past 64 characters");
    for (const Caller& caller : kCallers) FileAreaListed(area, caller.security, caller.group);
    IsCdRomArea(area);
  }
  for (const char* name : {"FGROUPS.RA", "MGROUPS.RA"}) {
    std::optional<Catalog> groups = Read(session, name, kGroupRecordSize);
    for (size_t number = 1; number <= RecordCount(*groups); ++number) {
      GroupRecord group = DecodeGroup(RecordAt(*groups, number));
      fuzz::Check(group.name.size() <= group_record::kNameLength, "a group name past 40 characters");
      for (const Caller& caller : kCallers) GroupListed(group, caller.security);
    }
  }
  std::optional<Catalog> messages = Read(session, "MESSAGES.RA", kMessageAreaRecordSize);
  for (size_t number = 1; number <= RecordCount(*messages); ++number) {
    MessageAreaRecord area = DecodeMessageArea(RecordAt(*messages, number));
    fuzz::Check(area.name.size() <= message_area::kNameLength, "a message area name past 40 characters");
    for (const Caller& caller : kCallers) MessageAreaListed(area, caller.security, caller.group);
  }

  // The current area: the first record, every record read, and one past them.
  ListerState state(session);
  for (size_t number = 0; number <= RecordCount(*areas) + 1; ++number) {
    LoadCurrentArea(state, static_cast<uint16_t>(number));
    AreaListPath(state);
  }
  return 0;
}
