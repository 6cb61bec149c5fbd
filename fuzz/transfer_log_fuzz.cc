// Transfer log lines ($DSZLOG) as both transfer doors read them: every line
// of the input through ClassifyTransferLogLine and ParseTransferLogLine, in
// both directions, with and without a carrier, against a board whose drive
// C: is the fuzzing directory (C:\FILES\FOO.ZIP and C:\UPLOAD\BAR.ZIP exist).
// Then the input's first line as a file name: whenever the protocol front end
// would take it, the line the front end writes for it reads back as its path.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/transfer_log.h"
#include "fuzz/fuzz_support.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/text.h"
#include "tools/protocol_front_end.h"

namespace {

using namespace kvr;

constexpr std::string_view kUploadDir = "C:\\UPLOAD\\";
// Caps the work for one input: each line goes through CheckLine four times, for two directions
// with and without a carrier, so an input costs at most 256 calls.
constexpr size_t kLinesRead = 64;

// The static flag makes this run once per process: later inputs find the name map and the files
// already in place. The map must be installed before any line is checked, since it is what ties C:
// to the fuzzing directory.
void MakeBoard() {
  static bool made = false;
  if (made) return;
  made = true;
  const std::string& dir = fuzz::BbsDir();
  NameMap map = InstalledNameMap();
  // The roots are indexed by drive letter counted from A, so C is entry 2. The other drives keep
  // what the installed map gave them.
  map.driveRoots['C' - 'A'] = dir;
  InstallNameMap(map);
  int error = 0;
  for (const char* sub : {"/FILES", "/UPLOAD"}) MakeDirectory(dir + sub, &error);
  const uint8_t bytes[] = {'P', 'K', 3, 4};
  fuzz::WriteBbsFile("FILES/FOO.ZIP", bytes);
  fuzz::WriteBbsFile("FILES/TAGDUDE.HUH", bytes);
  fuzz::WriteBbsFile("UPLOAD/BAR.ZIP", bytes);
}

// Holds the two readers against each other: the classification gives kind and path, and the parse
// must either give up (kOther) or agree on both.
void CheckLine(std::string_view line, TransferDirection direction, std::string_view uploadDir, bool carrier) {
  LogLineText text = ClassifyTransferLogLine(line, direction, uploadDir, carrier);
  fuzz::Check(text.kind != LogLineKind::kOther || text.path.empty(), "a path for a line of no transfer");
  fuzz::Check(text.path.find(' ') == std::string::npos, "a path with a blank");
  if (text.kind == LogLineKind::kReceived)
    fuzz::Check(text.path.find('/') == std::string::npos, "a received path not normalised");
  LoggedFile file = ParseTransferLogLine(line, direction, uploadDir, carrier);
  if (file.kind == LogLineKind::kOther) return;
  fuzz::Check(file.kind == text.kind && file.path == text.path, "the parse differs from the classification");
  fuzz::Check(!file.name.empty() && file.name.find_first_of("\\/") == std::string::npos,
              "a logged file's name with a directory part");
  // The name TAGDUDE.HUH may come out of the parse only as a received file. It exists in FILES, so
  // the input can reach this case with a file that is really there.
  fuzz::Check(file.name != "TAGDUDE.HUH" || file.kind == LogLineKind::kReceived, "the listing counted as sent");
}

// Builds the form expected of a received path: ASCII letters in upper case and every slash a
// backslash, so "/tmp/UPLOAD/a.zip" becomes "\TMP\UPLOAD\A.ZIP". Other bytes stay as they are.
std::string Normalised(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MakeBoard();
  std::vector<std::string> lines = TextLines(fuzz::AsText(data, size));
  for (size_t i = 0; i < lines.size() && i < kLinesRead; ++i) {
    for (bool carrier : {true, false}) {
      CheckLine(lines[i], TransferDirection::kDownload, kUploadDir, carrier);
      CheckLine(lines[i], TransferDirection::kUpload, kUploadDir, carrier);
    }
  }

  // The view borrows from lines[0], so `lines` must stay unchanged until the end. An input without
  // lines gives an empty name.
  std::string_view name = lines.empty() ? std::string_view() : std::string_view(lines[0]);
  const std::string& dir = fuzz::BbsDir();
  // A path read from a log line never holds a blank, so a fuzzing directory with one in its name
  // could not be read back and the round trip is skipped.
  if (!IsPlainReceivedName(name) || dir.find(' ') != std::string::npos) return 0;
  std::string received = dir + "/UPLOAD/" + std::string(name);
  std::string line = FormatTransferLogLine({'Z', 1234, 960, 0, 1024, received});
  // The classifier takes a line without its end, so the last two characters written are cut off
  // first.
  line.resize(line.size() - 2);
  LogLineText text = ClassifyTransferLogLine(line, TransferDirection::kUpload, dir + "/UPLOAD/", true);
  fuzz::Check(text.kind == LogLineKind::kReceived && text.path == Normalised(received),
              "a received file's log line does not read back as its path");
  std::string sent = dir + "/FILES/" + std::string(name);
  line = FormatTransferLogLine({'z', 1234, 960, 0, 1024, sent});
  line.resize(line.size() - 2);
  // A sent line must read the same in both directions, and its path comes back exactly as written,
  // unlike the received path above, which is normalised.
  for (TransferDirection direction : {TransferDirection::kDownload, TransferDirection::kUpload}) {
    text = ClassifyTransferLogLine(line, direction, dir + "/UPLOAD/", true);
    fuzz::Check(text.kind == LogLineKind::kSent && text.path == sent,
                "a sent file's log line does not read back as its path");
  }
  return 0;
}
