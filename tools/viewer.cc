// kvr_view; see viewer.h.
#include "tools/viewer.h"

#include <cctype>
#include <cerrno>
#include <deque>
#include <memory>
#include <span>

#include "board/drop_files.h"
#include "board/exit_info.h"
#include "platform/files.h"
#include "platform/host_files.h"
#include "platform/held_file.h"
#include "platform/line.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "tools/member_listing.h"
#include "tools/pager.h"
#include "tools/viewer_text.h"

namespace kvr {
namespace {

constexpr int kLongestScreen = 25;
// The bytes looked at to tell a text from a binary file.
constexpr size_t kTextProbeSize = 4096;
// Bounds what one read of a text takes into memory, however long the file is.
constexpr size_t kTextChunk = 64 * 1024;
// A last guard for the listing work in this process (libzip, libarchive),
// which waits for nothing: only a fault could ever reach it.
constexpr unsigned kListingGuardSeconds = 120;

// "/a/b.txt" gives "b.txt". A path ending in a slash has an empty last part and is returned whole,
// so that a message still has something to name.
std::string LastComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.empty() ? path : name;
}

// The lister's hand-over link: its name, in the node's work directory `work`.
bool IsHandOverLink(const std::string& path, const std::string& work) {
  if (work.empty() || !IsViewerLinkName(LastComponent(path))) return false;
  // Directories are compared by identity, so different spellings of the same path match. Testing
  // workDir first matters: two failed lookups would both be nullopt and compare equal.
  std::optional<FileIdentity> workDir = IdentityOf(work);
  return workDir && IdentityOf(ParentDirectory(path)) == workDir;
}

// The error number is used for kMissing and for kRegular, the latter being a regular file that
// still could not be held.
std::string RefusalReason(PathKind kind, int error) {
  switch (kind) {
    case PathKind::kMissing:
      return error == ENOENT || error == ENOTDIR ? "no such file" : OsErrorText(error);
    case PathKind::kDirectory:
      return "a directory, not a file";
    case PathKind::kLink:
      return "a link to another file";
    case PathKind::kOther:
      return "not a regular file";
    case PathKind::kRegular:
      break;
  }
  return OsErrorText(error);
}

// Holds the file given as `path`. A link is followed only when it is the
// lister's hand-over link holding an absolute path; what it names must then
// be a regular file itself. `*name` is the shown file's own name.
bool HoldGivenFile(const std::string& path, const std::string& workDir, HeldFile* file, std::string* name,
                   std::string* reason) {
  std::string target = path;
  int error = 0;
  if (KindOfPath(path, &error) == PathKind::kLink && IsHandOverLink(path, workDir)) {
    std::optional<std::string> text = LinkText(path, &error);
    // A relative link text is not taken up: target stays the link itself and is handed on as such.
    if (text && text->starts_with('/')) target = *text;
  }
  *name = LastComponent(target);
  PathKind kind = PathKind::kMissing;
  if (HoldRegularFile(target, file, &kind, &error)) return true;
  *reason = RefusalReason(kind, error);
  return false;
}

bool OpenCallerLine(const Environment& env, Line* line, std::string* error) {
  std::array<bool, kPortCount> named{};
  for (size_t port = 0; port < named.size(); ++port) {
    const std::optional<std::string>& value = env.ports[port].line;
    // "none" is the setting of a lister without a caller: the console, then.
    named[port] = value && !value->empty() && *value != kNoLineSetting;
  }
  DorInfoLine dorInfo;
  int failure = 0;
  // A failed read is neither reported nor a reason to stop; ViewerPort chooses from the named
  // lines all the same.
  ReadDorInfoFile(DorInfoPath(env.bbsDir, "1"), &dorInfo, &failure);
  std::optional<int> port = ViewerPort(dorInfo.port, dorInfo.local, named);
  // This tests whether a port was chosen, not its number, so port 0 is opened as a line and only
  // nullopt leads to the console.
  return port ? LineAcquire(line, *port, env.ports[static_cast<size_t>(*port)], error)
              : LineAcquireConsole(line, error);
}

int CallerScreenLength(const Environment& env) {
  std::vector<uint8_t> bytes;
  int failure = 0;
  // A record that cannot be read costs the caller only the default length, not the view.
  if (!ReadFileBytes(ExitInfoPath(env.bbsDir), &bytes, &failure, kExitInfoSize)) return kDefaultScreenLength;
  return ViewerScreenLength(bytes);
}

// The rows of a row list, one after the other.
RowSource RowsOf(std::vector<std::string> rows) {
  // The lambda outlives this call and so must own the rows; through the shared pointer, copies of
  // it draw from one queue and no row is shown twice.
  auto queue = std::make_shared<std::deque<std::string>>(rows.begin(), rows.end());
  return [queue]() -> std::optional<std::string> {
    if (queue->empty()) return std::nullopt;
    std::string row = std::move(queue->front());
    queue->pop_front();
    return row;
  };
}

// Shows a message to the caller (with the end prompt, so that it is read
// before the lister's screen comes back) and on standard error.
void Tell(Line* line, int screenLength, const std::string& callerText, const std::string& errorText) {
  // Both texts pass through ShownBytes, as a file name may hold control bytes that would act on a
  // screen.
  WriteStandardStream(2, "kvr_view: " + ShownBytes(errorText) + "\n");
  ShowPaged(line, screenLength, RowsOf(WrapRows(ShownBytes(callerText), kRowColumns)));
}

// A text file read piece by piece as its rows are shown.
struct TextSource {
  // Borrowed: the held file must stay open for as long as rows are drawn.
  const HeldFile* file = nullptr;
  int64_t offset = 0;
  // Carries an unfinished row, a CR awaiting its LF and the end mark from one chunk to the next.
  TextRows text;
  std::deque<std::string> rows;
  // No more is to be read, though rows may still be waiting.
  bool done = false;
  // Stays 0 unless a read failed; ShowFile looks at it after paging to choose the exit code.
  int readError = 0;
};

std::optional<std::string> NextTextRow(TextSource* source) {
  std::vector<uint8_t> chunk;
  // A read need not complete a row, so the loop goes on until one is ready or the text is done. A
  // file holding just "abc" gives no row on the first read; the second returns 0 and flushes it.
  while (source->rows.empty() && !source->done) {
    chunk.resize(kTextChunk);
    int64_t got = ReadHeldFile(*source->file, source->offset, chunk, &source->readError);
    std::vector<std::string> rows;
    if (got < 0) {
      // The unfinished row goes out first, so that the message gets a row of its own.
      FinishTextRows(&source->text, &rows);
      rows.push_back("The file cannot be read further: " + OsErrorText(source->readError));
      source->done = true;
    } else if (got == 0) {
      FinishTextRows(&source->text, &rows);
      source->done = true;
    } else {
      source->offset += got;
      // Only the first `got` bytes come from this read; the rest of the chunk is filler.
      FeedTextRows(&source->text, std::span<const uint8_t>(chunk.data(), static_cast<size_t>(got)), &rows);
      // A Ctrl-Z ended the text, so whatever follows it in the file is never read.
      if (source->text.ended) {
        FinishTextRows(&source->text, &rows);
        source->done = true;
      }
    }
    source->rows.insert(source->rows.end(), rows.begin(), rows.end());
  }
  // Here the source is done as well, so nullopt is the true end and not a pause.
  if (source->rows.empty()) return std::nullopt;
  std::string row = std::move(source->rows.front());
  source->rows.pop_front();
  return row;
}

int ShowFile(Line* line, int screenLength, const HeldFile& file, const std::string& path, const std::string& name) {
  ArchiveListing listing;
  SetProcessTimeLimit(kListingGuardSeconds);
  bool archive = ListArchive(file, &listing);
  // Lifted before anything is shown: paging goes at the caller's pace and may well take longer
  // than the guard allows.
  SetProcessTimeLimit(0);
  if (archive) {
    ShowPaged(line, screenLength, RowsOf(ListingRows(listing, name)));
    // A damaged archive still has its found members shown, with the problem, but the exit code
    // tells the lister that it was not read in full.
    if (listing.problem.empty()) return kViewShown;
    WriteStandardStream(2, "kvr_view: " + ShownBytes(path) + ": " + listing.problem + "\n");
    return kViewRefused;
  }

  std::vector<uint8_t> head(kTextProbeSize);
  int error = 0;
  int64_t got = ReadHeldFile(file, 0, head, &error);
  if (got < 0) {
    Tell(line, screenLength, "Cannot show " + name + ": " + OsErrorText(error), path + ": " + OsErrorText(error));
    return kViewRefused;
  }
  // Cut to what was read: in a 10-byte file the other 4086 zero bytes would make LooksLikeText
  // call it binary. An empty file leaves an empty head, which passes as text.
  head.resize(static_cast<size_t>(got));
  if (!LooksLikeText(head)) {
    Tell(line, screenLength, "Cannot show " + name + ": neither an archive nor a text file",
         path + ": neither an archive nor a text file");
    return kViewRefused;
  }
  TextSource source;
  source.file = &file;
  // The lambda refers to the local source, which keeps the reading position between rows and is
  // looked at again below.
  ShowPaged(line, screenLength, [&] { return NextTextRow(&source); });
  return source.readError == 0 ? kViewShown : kViewRefused;
}

int ViewOnLine(Line* line, int screenLength, const Environment& env, const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) {
    std::string count = std::to_string(arguments.size());
    Tell(line, screenLength, "The viewer was given " + count + " files; it shows exactly one",
         "give exactly one file to show (" + count + " given)");
    return kViewUsage;
  }
  const std::string& path = arguments[0];
  HeldFile file;
  std::string name;
  std::string reason;
  if (!HoldGivenFile(path, env.workDir, &file, &name, &reason)) {
    // The name is usable although the hold failed, because HoldGivenFile sets it before it tries
    // to open the file.
    Tell(line, screenLength, "Cannot show " + name + ": " + reason, path + ": " + reason);
    return kViewRefused;
  }
  return ShowFile(line, screenLength, file, path, name);
}

}  // namespace

std::optional<int> ViewerPort(std::optional<uint16_t> dorInfoPort, bool dorInfoLocal,
                              const std::array<bool, 4>& lineNamed) {
  if (dorInfoLocal) return std::nullopt;
  // The range test must come before the lookup, since the number comes from a file and may lie
  // beyond the array. A port in range but not named falls through to the first named one.
  if (dorInfoPort && *dorInfoPort < kPortCount && lineNamed[*dorInfoPort]) return *dorInfoPort;
  for (int port = 0; port < kPortCount; ++port)
    if (lineNamed[static_cast<size_t>(port)]) return port;
  return std::nullopt;
}

int ViewerScreenLength(Bytes exitInfo) {
  // The field is two bytes wide, so a record that ends after its first byte counts as having none.
  if (exitInfo.size() < exit_info::kScreenLength + 2) return kDefaultScreenLength;
  int length = GetU16(exitInfo, exit_info::kScreenLength);
  // A value out of range is replaced, not clamped: 50 gives 24, not 25.
  return length >= kShortestPagedScreen && length <= kLongestScreen ? length : kDefaultScreenLength;
}

bool IsViewerLinkName(std::string_view name) {
  if (!name.starts_with(kViewerLinkStem)) return false;
  std::string_view extension = name.substr(kViewerLinkStem.size());
  if (extension.empty()) return true;
  // The size includes the dot, so 2 to 4 means one to three characters: ".ZIP" is 4, and a lone
  // "." is refused.
  if (extension[0] != '.' || extension.size() < 2 || extension.size() > 4) return false;
  // The cast is needed because isalnum is undefined for negative values, which a plain char above
  // 127 may have.
  for (char c : extension.substr(1))
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) return false;
  return true;
}

int ViewMain(const std::vector<std::string>& arguments, const Environment& env) {
  InstallEndSignals();
  Line line;
  std::string error;
  // Without a line there is nobody to show a message to, so it goes to standard error alone.
  if (!OpenCallerLine(env, &line, &error)) {
    WriteStandardStream(2, "kvr_view: no line to the caller: " + error + "\n");
    return kViewNoLine;
  }
  int code = ViewOnLine(&line, CallerScreenLength(env), env, arguments);
  // ViewOnLine reports every refusal as a code instead of ending the program, so this one release
  // serves all its outcomes.
  LineRelease(&line);
  return code;
}

}  // namespace kvr
