// Archive member lists for kvr_view; see member_listing.h.
#include "tools/member_listing.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <zip.h>

#include <cerrno>
#include <memory>

#include "platform/charset.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tools/arj_headers.h"
#include "tools/viewer_text.h"

namespace kvr {
namespace {

constexpr size_t kSizeWidth = 10;
// Size, two blanks, MM-DD-YY, a blank, HH:MM, two blanks.
constexpr size_t kNameColumn = kSizeWidth + 2 + 8 + 1 + 5 + 2;
constexpr size_t kLibarchiveBlock = 64 * 1024;

bool AddMember(ArchiveListing* listing, ArchiveMember member) {
  if (listing->members.size() >= kMostMembers) {
    listing->cut = true;
    return false;
  }
  listing->members.push_back(std::move(member));
  return true;
}

// --- ZIP ------------------------------------------------------------------

std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

void ListZip(const HeldFile& file, ArchiveListing* listing) {
  listing->format = "ZIP";
  // libzip closes the descriptor it is given: it gets a copy of ours.
  int copy = DuplicateDescriptor(file.fd);
  if (copy < 0) {
    listing->problem = "The archive cannot be read: " + OsErrorText(errno);
    return;
  }
  int code = 0;
  zip_t* archive = zip_fdopen(copy, ZIP_RDONLY, &code);
  if (archive == nullptr) {
    CloseDescriptor(copy);
    listing->problem = "The archive is damaged: " + ZipErrorText(code);
    return;
  }
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &stat) != 0) {
      listing->problem = std::string("The archive is damaged: ") + zip_strerror(archive);
      break;
    }
    ArchiveMember member;
    if ((stat.valid & ZIP_STAT_NAME) != 0 && stat.name != nullptr) member.name = stat.name;
    if ((stat.valid & ZIP_STAT_SIZE) != 0) member.size = static_cast<int64_t>(stat.size);
    if ((stat.valid & ZIP_STAT_MTIME) != 0) member.time = LocalFromEpoch(static_cast<int64_t>(stat.mtime));
    if (!AddMember(listing, std::move(member))) break;
  }
  zip_discard(archive);
}

// --- ARJ ------------------------------------------------------------------

// The members from their headers, read here: arj's own listing prints each
// member's comment among the member lines, so a comment could name members
// the archive does not hold.
void ListArj(const HeldFile& file, ArchiveListing* listing) {
  listing->format = "ARJ";
  int error = 0;
  ArjReader read = [&](uint64_t offset, std::span<uint8_t> out) -> size_t {
    int64_t got = ReadHeldFile(file, static_cast<int64_t>(offset), out, &error);
    return got > 0 ? static_cast<size_t>(got) : 0;
  };
  std::vector<ArjMember> members;
  std::string problem;
  bool whole = ReadArjMembers(read, static_cast<uint64_t>(file.size), &members, &problem);
  for (const ArjMember& member : members)
    if (!AddMember(listing, ArchiveMember{member.name, member.originalSize, ArjMemberTime(member)})) break;
  if (error != 0) listing->problem = "The archive cannot be read: " + OsErrorText(error);
  else if (!whole) listing->problem = "The archive is damaged: " + problem;
}

// --- libarchive -----------------------------------------------------------

struct ArchiveFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveReaderPtr = std::unique_ptr<archive, ArchiveFree>;

using Support = int (*)(archive*);

// The formats libarchive reads from the archive's own bytes. Not mtree: its
// entries name files on disk, which the reader would open.
constexpr Support kFormats[] = {
    archive_read_support_format_7zip, archive_read_support_format_ar,      archive_read_support_format_cab,
    archive_read_support_format_cpio, archive_read_support_format_iso9660, archive_read_support_format_lha,
    archive_read_support_format_rar,  archive_read_support_format_rar5,    archive_read_support_format_tar,
    archive_read_support_format_xar,  archive_read_support_format_zip,
};

constexpr Support kFilters[] = {
    archive_read_support_filter_bzip2, archive_read_support_filter_compress, archive_read_support_filter_gzip,
    archive_read_support_filter_lz4,   archive_read_support_filter_lzma,     archive_read_support_filter_xz,
    archive_read_support_filter_zstd,
};

// A filter that libarchive was built without would run an outside program
// (ARCHIVE_WARN): each is tried on a scratch reader first and taken only
// when it is built in.
void SupportBuiltInFilters(archive* reader) {
  for (Support filter : kFilters) {
    ArchiveReaderPtr probe(archive_read_new());
    if (probe && filter(probe.get()) == ARCHIVE_OK) filter(reader);
  }
}

std::string FormatName(archive* reader) {
  std::string name;
  switch (archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_RAR:
    case ARCHIVE_FORMAT_RAR_V5: name = "RAR"; break;
    case ARCHIVE_FORMAT_LHA: name = "LZH"; break;
    case ARCHIVE_FORMAT_7ZIP: name = "7-Zip"; break;
    case ARCHIVE_FORMAT_CAB: name = "CAB"; break;
    case ARCHIVE_FORMAT_TAR: name = "TAR"; break;
    case ARCHIVE_FORMAT_CPIO: name = "CPIO"; break;
    case ARCHIVE_FORMAT_ISO9660: name = "ISO 9660"; break;
    case ARCHIVE_FORMAT_ZIP: name = "ZIP"; break;
    case ARCHIVE_FORMAT_AR: name = "AR"; break;
    case ARCHIVE_FORMAT_XAR: name = "XAR"; break;
    default: {
      const char* own = archive_format_name(reader);
      name = own != nullptr ? own : "archive";
    }
  }
  if (archive_filter_count(reader) > 1 && archive_filter_code(reader, 0) != ARCHIVE_FILTER_NONE) {
    const char* filter = archive_filter_name(reader, 0);
    if (filter != nullptr) name += std::string(" (") + filter + ")";
  }
  return name;
}

// The formats of DOS whose names carry no mark of their character set:
// libarchive is told that they are code page 437.
constexpr const char* kCodePage437Formats[] = {"cab", "lha", "rar", "zip"};

// libarchive gives names in the character set of the locale in effect, and
// fails on an LZH name it cannot convert. While it lists, that is UTF-8 (in
// a locale of this thread only): code page 437 names are converted into it
// and come back byte for byte; names stored as UTF-8 come through as they are.
struct Utf8Locale {
  locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  locale_t previous = made != static_cast<locale_t>(nullptr) ? uselocale(made) : static_cast<locale_t>(nullptr);
  Utf8Locale() = default;
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;
  ~Utf8Locale() {
    if (made == static_cast<locale_t>(nullptr)) return;
    uselocale(previous);
    freelocale(made);
  }
};

// A member's name as code page 437 bytes: a UTF-8 name (libarchive's
// conversion) mapped back; anything else (a TAR's raw bytes) as it is.
std::string StoredName(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr) name = archive_entry_pathname_utf8(entry);
  if (name == nullptr) return std::string(1, kControlStandIn);
  std::optional<std::string> cp437 = Cp437FromUtf8(name);
  return cp437 ? *cp437 : std::string(name);
}

std::string ArchiveErrorText(archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr ? text : "unknown error";
}

bool ListWithLibarchive(const HeldFile& file, ArchiveListing* listing) {
  Utf8Locale utf8;
  ArchiveReaderPtr reader(archive_read_new());
  if (!reader) return false;
  for (Support format : kFormats) format(reader.get());
  SupportBuiltInFilters(reader.get());
  for (const char* format : kCodePage437Formats)
    archive_read_set_format_option(reader.get(), format, "hdrcharset", "CP437");
  if (archive_read_open_fd(reader.get(), file.fd, kLibarchiveBlock) != ARCHIVE_OK) return false;
  bool first = true;
  for (;;) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      // Before a first member, a format that never took the file means no archive.
      if (first && (archive_format(reader.get()) & ARCHIVE_FORMAT_BASE_MASK) == 0) return false;
      listing->format = FormatName(reader.get());
      listing->problem = "The archive is damaged: " + ArchiveErrorText(reader.get());
      return true;
    }
    first = false;
    listing->format = FormatName(reader.get());
    ArchiveMember member;
    member.name = StoredName(entry);
    if (archive_entry_size_is_set(entry) != 0) member.size = archive_entry_size(entry);
    if (archive_entry_mtime_is_set(entry) != 0) member.time = LocalFromEpoch(archive_entry_mtime(entry));
    if (!AddMember(listing, std::move(member))) break;
  }
  if (first) listing->format = FormatName(reader.get());
  return true;
}

// --- Rows -----------------------------------------------------------------

std::string PadRightTo(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string PadLeftTo(std::string text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string TwoDigitText(int value) {
  return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
}

std::string MemberHead(const ArchiveMember& member) {
  std::string row = PadLeftTo(member.size >= 0 ? std::to_string(member.size) : "?", kSizeWidth) + "  ";
  if (member.time) {
    const LocalDateTime& t = *member.time;
    row += TwoDigitText(t.month) + "-" + TwoDigitText(t.day) + "-" + TwoDigitText(t.year % 100) + " " +
           TwoDigitText(t.hour) + ":" + TwoDigitText(t.minute);
  } else {
    row += std::string(14, ' ');
  }
  return row;
}

}  // namespace

ArchiveReader ArchiveReaderFor(std::span<const uint8_t> head) {
  if (head.size() >= 4 && head[0] == 'P' && head[1] == 'K' &&
      ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6)))
    return ArchiveReader::kZip;
  if (head.size() >= 2 && head[0] == 0x60 && head[1] == 0xEA) return ArchiveReader::kArj;
  return ArchiveReader::kOther;
}

bool ListArchive(const HeldFile& file, ArchiveListing* listing) {
  uint8_t head[4] = {};
  int error = 0;
  int64_t got = ReadHeldFile(file, 0, head, &error);
  if (got < 0) return false;
  switch (ArchiveReaderFor(std::span<const uint8_t>(head, static_cast<size_t>(got)))) {
    case ArchiveReader::kZip:
      ListZip(file, listing);
      return true;
    case ArchiveReader::kArj:
      ListArj(file, listing);
      return true;
    case ArchiveReader::kOther:
      break;
  }
  return ListWithLibarchive(file, listing);
}

std::vector<std::string> ListingRows(const ArchiveListing& listing, std::string_view title) {
  int64_t total = 0;
  for (const ArchiveMember& member : listing.members) total += member.size > 0 ? member.size : 0;
  size_t count = listing.members.size();
  std::vector<std::string> rows = WrapRows(ShownBytes(title) + ": " + listing.format + " archive, " +
                                               std::to_string(count) + (count == 1 ? " file, " : " files, ") +
                                               std::to_string(total) + " bytes",
                                           kRowColumns);
  rows.emplace_back();
  rows.push_back(PadRightTo(PadLeftTo("Size", kSizeWidth) + "  Date     Time", kNameColumn) + "Name");
  for (const ArchiveMember& member : listing.members) {
    std::vector<std::string> name = IndentedRows(MemberHead(member), ShownBytes(member.name), kNameColumn);
    rows.insert(rows.end(), name.begin(), name.end());
  }
  if (listing.cut) rows.push_back("The list stops after " + std::to_string(kMostMembers) + " files.");
  if (!listing.problem.empty()) {
    std::vector<std::string> problem = WrapRows(ShownBytes(listing.problem), kRowColumns);
    rows.insert(rows.end(), problem.begin(), problem.end());
  }
  return rows;
}

}  // namespace kvr
