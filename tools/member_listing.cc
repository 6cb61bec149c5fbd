// Archive member lists for kvr_view; see member_listing.h.
#include "tools/member_listing.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <zip.h>

#include <cctype>
#include <cerrno>
#include <memory>

#include "platform/charset.h"
#include "platform/files.h"
#include "platform/process.h"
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

bool AllDigits(std::string_view text) {
  for (char c : text)
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  return !text.empty();
}

// "NN-NN-NN" or "NN:NN:NN" with the separator given.
bool IsTriple(std::string_view text, char separator) {
  return text.size() == 8 && text[2] == separator && text[5] == separator && AllDigits(text.substr(0, 2)) &&
         AllDigits(text.substr(3, 2)) && AllDigits(text.substr(6, 2));
}

int TwoDigits(std::string_view text, size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// The name of a "NNN) name" line, or nullopt.
std::optional<std::string_view> ArjNameLine(std::string_view line) {
  size_t digits = 0;
  while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])) != 0) ++digits;
  if (digits < 3 || line.substr(digits, 2) != ") " || line.size() == digits + 2) return std::nullopt;
  return line.substr(digits + 2);
}

// Fills the size and time of `member` from a details line; false when the
// line holds no date and time after two sizes and a ratio.
bool ReadArjDetails(std::string_view line, ArchiveMember* member) {
  std::vector<std::string_view> words = Words(line);
  for (size_t i = 3; i + 1 < words.size(); ++i) {
    if (!IsTriple(words[i], '-') || !IsTriple(words[i + 1], ':') || !AllDigits(words[i - 3])) continue;
    if (words[i - 3].size() > 18) return false;
    member->size = std::stoll(std::string(words[i - 3]));
    // arj writes YY-MM-DD; its DOS times run from 1980.
    int year = TwoDigits(words[i], 0);
    LocalDateTime time;
    time.year = year < 80 ? 2000 + year : 1900 + year;
    time.month = TwoDigits(words[i], 3);
    time.day = TwoDigits(words[i], 6);
    time.hour = TwoDigits(words[i + 1], 0);
    time.minute = TwoDigits(words[i + 1], 3);
    time.second = TwoDigits(words[i + 1], 6);
    member->time = time;
    return true;
  }
  return false;
}

void ListArj(const HeldFile& file, std::string_view searchPath, ArchiveListing* listing) {
  listing->format = "ARJ";
  std::string arj = FindExecutableOnPath("arj", searchPath);
  if (arj.empty()) {
    listing->problem = "ARJ archives cannot be listed here: the arj program is not installed";
    return;
  }
  ChildSpec spec;
  spec.path = arj;
  // arj reads the held file through the descriptor it inherits. It takes a
  // name without an extension for NAME.ARJ; the final dot says there is
  // none, and arj drops it.
  spec.argv = {"arj", "v", "-y", HeldFileChildPath(file) + "."};
  spec.environment = {{"ARJ_SW", std::nullopt}};   // no default switches of the sysop's
  spec.inheritedFds = {file.fd};
  spec.input.kind = ChildStreamKind::kNullDevice;
  spec.output.kind = ChildStreamKind::kCapture;
  spec.error.kind = ChildStreamKind::kNullDevice;
  spec.timeLimitMs = kArjListingLimitMs;
  spec.ownProcessGroup = true;
  ChildResult result = RunChild(spec);
  for (ArchiveMember& member : ParseArjListing(result.captured))
    if (!AddMember(listing, std::move(member))) break;
  switch (result.end) {
    case ChildEnd::kExited:
      if (result.exitCode != 0)
        listing->problem = "The archive is damaged (arj ended with code " + std::to_string(result.exitCode) + ")";
      return;
    case ChildEnd::kSignaled:
      // arj dies of SIGABRT on a truncated archive.
      listing->problem = result.timedOut ? "The listing was stopped: arj took more than " +
                                               std::to_string(kArjListingLimitMs / 1000) + " seconds"
                                         : "The archive is damaged (arj ended by signal " +
                                               std::to_string(result.signal) + ")";
      return;
    case ChildEnd::kNotStarted:
    case ChildEnd::kStreamFailed:
      break;
  }
  listing->problem = "The arj program could not be run: " + OsErrorText(result.error);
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

bool ListArchive(const HeldFile& file, std::string_view searchPath, ArchiveListing* listing) {
  uint8_t head[4] = {};
  int error = 0;
  int64_t got = ReadHeldFile(file, 0, head, &error);
  if (got < 0) return false;
  switch (ArchiveReaderFor(std::span<const uint8_t>(head, static_cast<size_t>(got)))) {
    case ArchiveReader::kZip:
      ListZip(file, listing);
      return true;
    case ArchiveReader::kArj:
      ListArj(file, searchPath, listing);
      return true;
    case ArchiveReader::kOther:
      break;
  }
  return ListWithLibarchive(file, listing);
}

std::vector<ArchiveMember> ParseArjListing(std::string_view text) {
  std::vector<ArchiveMember> members;
  bool detailsDue = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (std::optional<std::string_view> name = ArjNameLine(line)) {
      members.push_back(ArchiveMember{std::string(*name), -1, std::nullopt});
      detailsDue = true;
    } else if (detailsDue && ReadArjDetails(line, &members.back())) {
      detailsDue = false;
    }
  }
  return members;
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
