// DOOR32.SYS and DOOR.SYS; see linux_drop_files.h.
#include "board/linux_drop_files.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string_view>

#include "board/exit_info.h"

namespace kvr {
namespace {

// One line of a drop file and the line end that followed it ("" for the last).
struct DropLineText {
  // Kept untrimmed, so DoorSysWithCounters can write a line it does not change back byte for byte;
  // blanks are cut only when FieldReader reads a field.
  std::string text;
  std::string end;
};

// Joining text and end of all lines gives the input back exactly. Empty lines in the middle are
// kept, since fields are found by line number, but a final line end opens no further line:
// "A\r\n\r\nB\r\n" gives "A", "" and "B".
std::vector<DropLineText> SplitLines(Bytes bytes) {
  std::vector<DropLineText> lines;
  std::string_view rest = AsText(bytes);
  while (!rest.empty()) {
    size_t at = rest.find_first_of("\r\n");
    if (at == std::string_view::npos) {
      lines.push_back({std::string(rest), ""});
      break;
    }
    // CR LF is one line end, a lone CR or LF also one. Counting CR LF as two would put an empty
    // line after each field and shift every line number.
    size_t endLength = rest.substr(at).starts_with("\r\n") ? 2 : 1;
    lines.push_back({std::string(rest.substr(0, at)), std::string(rest.substr(at, endLength))});
    rest.remove_prefix(at + endLength);
  }
  return lines;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Takes digits only, so a sign, a blank or a decimal point gives nullopt. The limit of 18
// characters, leading zeros included, keeps the value below 10^18, so the multiplication below
// cannot overflow int64_t.
std::optional<int64_t> Decimal(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Reads the fields of one drop file by line number, the first error kept.
class FieldReader {
 public:
  // The lines are copied out of `bytes`, but the file name is only a view and must outlive the
  // reader; the parsers pass literals.
  FieldReader(std::string_view fileName, Bytes bytes) : fileName_(fileName), lines_(SplitLines(bytes)) {}

  // Writes its message straight to `error` and leaves error_ alone. The parsers call it first, so
  // a file cut short is reported by its line count and not as some empty field.
  bool HasLines(size_t needed, std::string* error) const {
    if (lines_.size() >= needed) return true;
    *error = std::string(fileName_) + " has " + std::to_string(lines_.size()) + " lines; " +
             std::to_string(needed) + " are needed";
    return false;
  }

  // Lines count from 1, as in the messages; Text subtracts 1 for the index, so 0 must not be
  // passed.
  bool Has(size_t line) const { return line <= lines_.size(); }

  // A missing line and a blank one both come back empty, which lets the parsers ask for optional
  // lines past the end. The view points into lines_ and lasts as long as the reader.
  std::string_view Text(size_t line) const {
    return Has(line) ? Trimmed(lines_[line - 1].text) : std::string_view();
  }

  // The number on `line` from `low` to `high`; `fallback` when the line is
  // missing or empty and `required` is false.
  int64_t Number(size_t line, std::string_view field, int64_t low, int64_t high, int64_t fallback,
                 bool required = false) {
    std::string_view text = Text(line);
    if (text.empty() && !required) return fallback;
    // An empty required line gets here too: Decimal gives nullopt for it, and it fails like any
    // other text that is no number.
    std::optional<int64_t> value = Decimal(text);
    if (!value || *value < low || *value > high)
      Fail(line, field, "not a number from " + std::to_string(low) + " to " + std::to_string(high) + ": \"" +
                            std::string(text) + "\"");
    // After a failure this still returns something, an out-of-range number even unchanged. Callers
    // may cast it without a check only because Done then refuses the whole result. The fallback is
    // not checked against the range, so it can mark an unknown value, such as -1 for the socket.
    return value.value_or(fallback);
  }

  // The text on `line`, at most `capacity` characters.
  std::string Name(size_t line, std::string_view field, size_t capacity, bool required) {
    std::string_view text = Text(line);
    if (text.empty() && required) Fail(line, field, "empty");
    if (text.size() > capacity)
      Fail(line, field, "longer than " + std::to_string(capacity) + " characters: \"" + std::string(text) + "\"");
    // The cut keeps the result within `capacity`, yet an overlong name is never accepted
    // shortened: Fail has already been called for it.
    return std::string(text.substr(0, capacity));
  }

  void Fail(size_t line, std::string_view field, const std::string& what) {
    if (error_.empty())
      error_ = std::string(fileName_) + " line " + std::to_string(line) + " (" + std::string(field) + "): " + what;
  }

  // To be asked after the last field is read and before the result is handed out; `error` is left
  // untouched on success.
  bool Done(std::string* error) const {
    if (error_.empty()) return true;
    *error = error_;
    return false;
  }

 private:
  std::string_view fileName_;
  std::vector<DropLineText> lines_;
  std::string error_;
};

// Held as int64_t, the type Number compares in, so a value above a field's range is seen before
// the cast to the narrower type could wrap it.
constexpr int64_t kMaxU16 = 65535;
constexpr int64_t kMaxU32 = 4294967295;
constexpr int64_t kMaxI32 = INT32_MAX;

std::string TwoDigits(int64_t value) {
  return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
}

// MM/DD/YY, MM-DD-YY or a four-digit year, as MM-DD-YY; empty when unknown.
std::string CallDate(FieldReader* reader, size_t line) {
  std::string_view text = reader->Text(line);
  if (text.empty()) return "";
  auto bad = [&] {
    reader->Fail(line, "last date called", "not a date MM/DD/YY: \"" + std::string(text) + "\"");
    return std::string();
  };
  // The length is checked first so that the indexes 2 and 5 below exist. It also fixes the year at
  // two or four characters: "12/31/2024" becomes "12-31-24".
  if (text.size() != 8 && text.size() != 10) return bad();
  char separator = text[2];
  if ((separator != '/' && separator != '-') || text[5] != separator) return bad();
  std::optional<int64_t> month = Decimal(text.substr(0, 2));
  std::optional<int64_t> day = Decimal(text.substr(3, 2));
  std::optional<int64_t> year = Decimal(text.substr(6));
  if (!month || !day || !year || *month < 1 || *month > 12 || *day < 1 || *day > 31) return bad();
  return TwoDigits(*month) + "-" + TwoDigits(*day) + "-" + TwoDigits(*year % 100);
}

}  // namespace

// Fields go into a local result, and `caller` is assigned only once all of them have passed, so a
// refused file leaves it unchanged.
bool ParseDoor32Sys(Bytes bytes, DropCaller* caller, std::string* error) {
  FieldReader reader("DOOR32.SYS", bytes);
  if (!reader.HasLines(11, error)) return false;
  DropCaller result;
  int64_t commType = reader.Number(1, "comm type", 0, 2, 0, true);
  result.line = commType == 2 ? DropLine::kSocket : commType == 1 ? DropLine::kSerial : DropLine::kLocal;
  // The handle is required only for a socket call. For the other types an empty line gives -1, but
  // text that is no number still fails.
  result.socket = static_cast<int>(reader.Number(2, "comm or socket handle", 0, INT_MAX, -1, commType == 2));
  result.baud = static_cast<uint32_t>(reader.Number(3, "baud rate", 0, kMaxU32, 0));
  result.softwareName = std::string(reader.Text(4));
  result.userRecord = static_cast<uint32_t>(reader.Number(5, "user record number", 1, kMaxU32, 0));
  result.name = reader.Name(6, "user's real name", exit_info::kNameLength, true);
  result.handle = reader.Name(7, "user's handle", exit_info::kHandleLength, false);
  result.security = static_cast<uint16_t>(reader.Number(8, "security level", 0, kMaxU16, 0));
  result.minutesLeft = static_cast<uint16_t>(reader.Number(9, "time left", 0, kMaxU16, 0));
  // The value is not kept; the call is there for its check, so an emulation outside 0 to 4 refuses
  // the file.
  reader.Number(10, "emulation", 0, 4, 1);
  result.node = static_cast<int>(reader.Number(11, "node number", 1, kMaxNode, 0, true));
  if (!reader.Done(error)) return false;
  if (result.handle.empty()) result.handle = result.name;
  *caller = std::move(result);
  return true;
}

bool ParseDoorSys(Bytes bytes, DropCaller* caller, std::string* error) {
  FieldReader reader("DOOR.SYS", bytes);
  if (!reader.HasLines(31, error)) return false;
  DropCaller result;
  // A copy, because it is changed below while the message quotes the line as it was written.
  // "com1:" and "COM1" both end up as "COM1".
  std::string port(reader.Text(1));
  std::transform(port.begin(), port.end(), port.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  if (port.ends_with(':')) port.pop_back();
  // The size is tested first, so port[3] is read only when it exists. A blank line fails here as
  // well.
  if (port.size() != 4 || !port.starts_with("COM") || port[3] < '0' || port[3] > '4')
    reader.Fail(1, "comm port", "not COM0: to COM4: \"" + std::string(reader.Text(1)) + "\"");
  result.line = port == "COM0" ? DropLine::kLocal : DropLine::kSerial;
  result.baud = static_cast<uint32_t>(reader.Number(2, "baud rate", 0, kMaxU32, 0));
  result.node = static_cast<int>(reader.Number(4, "node number", 1, kMaxNode, 0, true));
  result.name = reader.Name(10, "user full name", exit_info::kNameLength, true);
  result.security = static_cast<uint16_t>(reader.Number(15, "security level", 0, kMaxU16, 0));
  result.lastDate = CallDate(&reader, 17);
  result.minutesLeft = static_cast<uint16_t>(reader.Number(19, "minutes remaining", 0, kMaxU16, 0));
  result.screenLength = static_cast<uint16_t>(reader.Number(21, "page length", 0, kMaxU16, 24));
  // Number's fallback covers only an empty or missing line; a written 0 needs this step to become
  // 24 too.
  if (result.screenLength == 0) result.screenLength = 24;
  result.userRecord = static_cast<uint32_t>(reader.Number(26, "user record number", 1, kMaxU32, 0));
  CallerCounters counters;
  counters.uploads = static_cast<int32_t>(reader.Number(28, "total uploads", 0, kMaxI32, 0));
  counters.downloads = static_cast<int32_t>(reader.Number(29, "total downloads", 0, kMaxI32, 0));
  counters.todayK = static_cast<int32_t>(reader.Number(30, "kilobytes downloaded today", 0, kMaxI32, 0));
  // Asked first to keep a blank line apart from a written 0: blank leaves the limit unset and the
  // template's stays, while "0" is stored as a limit of 0.
  if (!reader.Text(31).empty())
    result.downloadLimitK = static_cast<uint16_t>(reader.Number(31, "daily download limit", 0, kMaxU16, 0));
  result.handle = reader.Name(36, "user's alias", exit_info::kHandleLength, false);
  counters.filesToday = static_cast<int32_t>(reader.Number(47, "files downloaded today", 0, kMaxI32, 0));
  counters.uploadsK = static_cast<int32_t>(reader.Number(48, "total kilobytes uploaded", 0, kMaxI32, 0));
  counters.downloadsK = static_cast<int32_t>(reader.Number(49, "total kilobytes downloaded", 0, kMaxI32, 0));
  // Set even when the counter lines are blank, so for DOOR.SYS those zeros replace the template's
  // counters.
  result.counters = counters;
  if (!reader.Done(error)) return false;
  if (result.handle.empty()) result.handle = result.name;
  *caller = std::move(result);
  return true;
}

// The name is split at its first blank: "A B C" gives "A" and "B C", and a name without a blank
// leaves the last-name line empty.
std::string DorInfoText(const DropCaller& caller) {
  size_t blank = caller.name.find(' ');
  std::string first = caller.name.substr(0, blank);
  std::string last = blank == std::string::npos ? "" : caller.name.substr(blank + 1);
  std::vector<std::string> lines = {caller.softwareName.empty() ? "KESTROVA" : caller.softwareName,
                                    "SYSOP",
                                    "",
                                    caller.line == DropLine::kLocal ? "COM0" : "COM1",
                                    std::to_string(caller.baud) + " BAUD,N,8,1",
                                    "0",
                                    first,
                                    last,
                                    "LINUX",
                                    "1",
                                    std::to_string(caller.security),
                                    std::to_string(caller.minutesLeft)};
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

bool ExitInfoFromTemplate(Bytes templateBytes, const DropCaller& caller, std::vector<uint8_t>* record,
                          std::string* error) {
  if (templateBytes.size() < kExitInfoSize) {
    *error = "the EXITINFO.BBS template has " + std::to_string(templateBytes.size()) + " bytes; " +
             std::to_string(kExitInfoSize) + " are needed";
    return false;
  }
  std::vector<uint8_t> image(templateBytes.begin(), templateBytes.end());
  // The view covers just the record at the front of the full copy, so a longer template's tail is
  // out of reach of the writes below.
  MutableBytes fields(image.data(), kExitInfoSize);
  // The field has 16 bits: 115200 is stored as 65535, where a plain cast would leave 49664.
  PutU16(fields, exit_info::kBaudRate, static_cast<uint16_t>(std::min<uint32_t>(caller.baud, 65535)));
  PutShortString(fields, exit_info::kUserName, exit_info::kNameLength, caller.name);
  PutShortString(fields, exit_info::kHandle, exit_info::kHandleLength, caller.handle);
  if (!caller.lastDate.empty())
    PutShortString(fields, exit_info::kLastDate, exit_info::kLastDateLength, caller.lastDate);
  PutU16(fields, exit_info::kSecurity, caller.security);
  if (caller.counters) {
    PutI32(fields, exit_info::kUploads, caller.counters->uploads);
    PutI32(fields, exit_info::kDownloads, caller.counters->downloads);
    PutI32(fields, exit_info::kUploadsK, caller.counters->uploadsK);
    PutI32(fields, exit_info::kDownloadsK, caller.counters->downloadsK);
    PutI32(fields, exit_info::kTodayK, caller.counters->todayK);
  }
  PutU16(fields, exit_info::kScreenLength, caller.screenLength);
  if (caller.downloadLimitK) PutU16(fields, exit_info::kDownloadLimit, *caller.downloadLimitK);
  *record = std::move(image);
  return true;
}

// Only the difference between the two records counts, so the record need not start from the
// caller's own totals: with 12 uploads before and a record going from 300 to 302, the result is
// 14.
CallerCounters CountersAfterDoor(const CallerCounters& before, Bytes recordBefore, Bytes recordAfter) {
  auto added = [&](size_t offset) {
    // Widened before subtracting, since the difference of two int32_t values may not fit in 32
    // bits.
    int64_t change = int64_t{GetI32(recordAfter, offset)} - GetI32(recordBefore, offset);
    return change;
  };
  auto raised = [](int32_t value, int64_t change) {
    // The sum is clamped before the cast: 3 with a change of -10 gives 0, and a total at the
    // 32-bit maximum stays there.
    return static_cast<int32_t>(std::clamp<int64_t>(value + change, 0, kMaxI32));
  };
  CallerCounters after = before;
  after.uploads = raised(before.uploads, added(exit_info::kUploads));
  after.downloads = raised(before.downloads, added(exit_info::kDownloads));
  after.uploadsK = raised(before.uploadsK, added(exit_info::kUploadsK));
  after.downloadsK = raised(before.downloadsK, added(exit_info::kDownloadsK));
  after.todayK = raised(before.todayK, added(exit_info::kTodayK));
  after.filesToday = raised(before.filesToday, added(exit_info::kDownloads));
  return after;
}

std::string DoorSysWithCounters(Bytes doorSys, const CallerCounters& counters) {
  std::vector<DropLineText> lines = SplitLines(doorSys);
  // Replaces the text and leaves the line end alone. A file of 31 lines gets 28 to 30 changed and
  // is not lengthened for the rest.
  auto put = [&](size_t line, int32_t value) {
    if (line <= lines.size()) lines[line - 1].text = std::to_string(value);
  };
  // These line numbers must stay the ones ParseDoorSys reads, or a counter would come back as a
  // different field.
  put(28, counters.uploads);
  put(29, counters.downloads);
  put(30, counters.todayK);
  put(47, counters.filesToday);
  put(48, counters.uploadsK);
  put(49, counters.downloadsK);
  std::string text;
  for (const DropLineText& line : lines) text += line.text + line.end;
  return text;
}

}  // namespace kvr
