// A node's view of the board; see node_view.h.
#include "board/node_view.h"

#include <cerrno>
#include <vector>

#include "board/config_record.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/staging.h"

namespace kvr {
namespace {

// The tag file names are compared with text that went through Upper, so they must stay in capitals
// here or they would never match.
constexpr std::string_view kTagFileName = "BBSTAGFL.1";
constexpr std::string_view kListTagFileName = "KVR_LST.TAG";
constexpr std::string_view kCallDateFileName = "LASTCALL";

// Changes ASCII letters only, so the result does not depend on the locale and bytes above 127 stay
// as they are.
std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return upper;
}

// Makes the directory and its missing parents.
bool MakeDirectories(const std::string& path, std::string* error) {
  // Each slash after the first character ends a part to make, and so does the end of the path:
  // "/b/nodes/1" makes "/b", then "/b/nodes", then "/b/nodes/1". Starting at 1 keeps the leading
  // slash from giving an empty part.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    int code = 0;
    if (!MakeDirectory(part, &code) && code != EEXIST) {
      *error = "cannot make " + part + ": " + OsErrorText(code);
      return false;
    }
  }
  // EEXIST was accepted above, but the existing entry may be a plain file, so the end result is
  // checked.
  if (IsDirectoryPath(path)) return true;
  *error = "cannot make " + path + ": not a directory";
  return false;
}

// The node's own tag directory for the path text, or "" when the text names
// a shared one (absolute, on a drive, or reaching out of the node).
std::string OwnTagDir(const std::string& nodeDir, std::string_view text) {
  if (!text.empty() && (text[0] == '/' || text[0] == '\\')) return "";
  // This refuses "C:TAGS" as well as "C:\TAGS": with a drive, the text does not name a place in
  // the node.
  if (text.size() >= 2 && text[1] == ':') return "";
  std::string relative(text);
  for (char& c : relative)
    if (c == '\\') c = '/';
  // The added slashes make ".." match only as a whole part, at either end too. "..\..\ra\" is
  // refused, while a name such as "A..B" is accepted.
  if (("/" + relative + "/").find("/../") != std::string::npos) return "";
  // An empty text gives the node directory itself. The trailing slashes are taken off, but never
  // past the length of nodeDir.
  std::string host = HostPath(nodeDir + "/" + relative);
  while (host.size() > nodeDir.size() && host.back() == '/') host.pop_back();
  return host;
}

// A real copy, not a link, so that later changes to the node's tag file do not reach the kept one,
// or the other way round.
bool CopyFile(const std::string& from, const std::string& to, std::string* error) {
  std::vector<uint8_t> bytes;
  int code = 0;
  if (!ReadFileBytes(from, &bytes, &code)) {
    *error = "cannot read " + from + ": " + OsErrorText(code);
    return false;
  }
  if (!ReplaceFile(to, bytes, &code)) {
    *error = "cannot write " + to + ": " + OsErrorText(code);
    return false;
  }
  return true;
}

}  // namespace

// Capitals and small letters are equal here, so "door.sys" in the board's directory is held back
// like DOOR.SYS. Between DORINFO and .DEF there may be anything, or nothing.
bool IsCallFile(std::string_view name) {
  std::string upper = Upper(name);
  return upper == "EXITINFO.BBS" || (upper.starts_with("DORINFO") && upper.ends_with(".DEF")) ||
         upper == "DOOR32.SYS" || upper == "DOOR.SYS" || upper == kTagFileName || upper == kListTagFileName ||
         upper == "DSZ.LOG" || upper == "FILESDWN.LST" || upper == "TAGDUDE.HUH";
}

std::string ConfiguredTagDir(const std::string& programDir) {
  std::vector<uint8_t> config;
  int error = 0;
  // Without a readable file the empty text makes OwnTagDir choose the node's own directory, so
  // tags are not shared by default.
  if (!ReadFileBytes(programDir + "/KVR.CFG", &config, &error, kConfigSize)) return "";
  return GetShortString(config, config::kTagFileDir, kConfigTextLength);
}

bool MakeNodeView(const std::string& boardDir, int node, std::string_view tagDirText, NodeView* view,
                  std::string* error) {
  const std::string sharedRa = HostPath(boardDir + "/ra");
  // The board is checked before anything of the node is removed, so a wrong board directory leaves
  // the last view in place.
  if (!IsDirectoryPath(sharedRa)) {
    *error = "the board has no BBS directory " + sharedRa;
    return false;
  }
  // The board's log first, so that the node gets a link to it like every
  // other shared file.
  int code = 0;
  // Appending no bytes creates a missing log and leaves an existing one's content alone. It must
  // come before the listing below, or a new log would get no link.
  if (!AppendFileBytes(sharedRa + "/RA.LOG", Bytes(), &code)) {
    *error = "cannot create " + sharedRa + "/RA.LOG: " + OsErrorText(code);
    return false;
  }
  // Filled apart from *view, which is set only at the very end. A caller's view is unchanged when
  // any step fails.
  NodeView made;
  made.node = node;
  made.dir = boardDir + "/nodes/" + std::to_string(node);
  made.raDir = made.dir + "/ra";
  made.workDir = made.dir + "/work";
  made.dszLog = made.raDir + "/DSZ.LOG";
  // The old links go, and with them the drop files and logs of the last call. Removing must take
  // the links themselves and not follow them, as they point at the board's own files.
  RemoveTree(made.raDir);
  RemoveTree(made.workDir);
  if (!MakeDirectories(made.raDir, error) || !MakeDirectories(made.workDir, error)) return false;
  for (const StagedEntry& entry : ListDirectory(sharedRa)) {
    if (IsCallFile(entry.name)) continue;
    if (!ReplaceWithSymbolicLink(made.raDir + "/" + entry.name, sharedRa + "/" + entry.name, &code)) {
      *error = "cannot link " + entry.name + " into " + made.raDir + ": " + OsErrorText(code);
      return false;
    }
  }
  // Only now, with ra/ made again, can a text such as "ra\" be matched to the directory on disk.
  made.tagDir = OwnTagDir(made.dir, tagDirText);
  if (!made.tagDir.empty()) {
    if (!MakeDirectories(made.tagDir, error)) return false;
    // The directory may be ra/ or the node directory itself, so only the two tag files are deleted
    // and everything else stays. Comparing in capitals finds them however a door wrote their
    // names.
    for (const StagedEntry& entry : ListDirectory(made.tagDir)) {
      std::string upper = Upper(entry.name);
      if (upper == kTagFileName || upper == kListTagFileName) RemoveHostPath(made.tagDir + "/" + entry.name, &code);
    }
  }
  *view = std::move(made);
  return true;
}

EnvironmentChanges NodeEnvironment(const NodeView& view, const std::string& programDir,
                                   std::string_view inheritedPath) {
  // An empty inherited PATH needs the default, because an empty part after the colon would mean
  // the current directory to the system.
  const std::string path = programDir + ":" + std::string(inheritedPath.empty() ? "/usr/bin:/bin" : inheritedPath);
  return {{"RA", view.raDir},
          {"KVR_WORK", view.workDir},
          {"DSZLOG", view.dszLog},
          {"KVR_NODE", std::to_string(view.node)},
          {"PATH", path}};
}

bool WriteNodeDropFiles(const NodeView& view, std::string_view dorInfo, Bytes exitInfo, std::string* error) {
  int code = 0;
  // MakeNodeView has to run first, since it empties raDir. It links neither of these names, so the
  // writes make the node's own files and do not go through a link into the board's ra/.
  if (!WriteFileBytes(view.raDir + "/DORINFO1.DEF", AsBytes(dorInfo), &code) ||
      !WriteFileBytes(view.raDir + "/EXITINFO.BBS", exitInfo, &code)) {
    *error = "cannot write the drop files in " + view.raDir + ": " + OsErrorText(code);
    return false;
  }
  return true;
}

namespace {

// The directory belongs to the board and not to one node, so a caller finds their files on any
// node. MakeNodeView clears only numbered node directories and leaves it alone.
std::string CallerDir(const std::string& boardDir, uint32_t userRecord) {
  return boardDir + "/nodes/callers/" + std::to_string(userRecord);
}

// MM-DD-YY with a month and a day that can be.
bool IsCallDate(std::string_view text) {
  // The length is tested first, which makes every fixed index below valid.
  if (text.size() != 8 || text[2] != '-' || text[5] != '-') return false;
  for (size_t at = 0; at < text.size(); ++at)
    if (at != 2 && at != 5 && (text[at] < '0' || text[at] > '9')) return false;
  int month = (text[0] - '0') * 10 + (text[1] - '0');
  int day = (text[3] - '0') * 10 + (text[4] - '0');
  // The day is not checked against its month: 02-31-24 passes, 13-01-24 and 02-00-24 do not.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

}  // namespace

std::string CallerTagFile(const std::string& boardDir, uint32_t userRecord) {
  return CallerDir(boardDir, userRecord) + "/" + std::string(kTagFileName);
}

std::string KeptCallDate(const std::string& boardDir, uint32_t userRecord) {
  if (userRecord == 0) return "";
  std::vector<uint8_t> bytes;
  int code = 0;
  if (!ReadFileBytes(CallerDir(boardDir, userRecord) + "/" + std::string(kCallDateFileName), &bytes, &code, 64))
    return "";
  // KeepCallDate ends the text with CR LF, and an edited file may have LF alone. Both are taken
  // off before the check, which wants exactly eight characters.
  std::string text(bytes.begin(), bytes.end());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return IsCallDate(text) ? text : "";
}

// The date is written unchecked; KeptCallDate does the checking when it reads. Record 0 counts as
// success, so callers need no special case.
bool KeepCallDate(const std::string& boardDir, uint32_t userRecord, std::string_view date, std::string* error) {
  if (userRecord == 0) return true;
  const std::string dir = CallerDir(boardDir, userRecord);
  const std::string path = dir + "/" + std::string(kCallDateFileName);
  const std::string line = std::string(date) + "\r\n";
  int code = 0;
  if (!MakeDirectories(dir, error)) return false;
  if (!ReplaceFile(path, AsBytes(line), &code)) {
    *error = "cannot write " + path + ": " + OsErrorText(code);
    return false;
  }
  return true;
}

bool RestoreCallerTags(const std::string& boardDir, const NodeView& view, uint32_t userRecord, std::string* error) {
  if (userRecord == 0 || view.tagDir.empty()) return true;
  const std::string kept = CallerTagFile(boardDir, userRecord);
  // A caller without kept tags starts with the empty tag directory that MakeNodeView left, so this
  // must run after it and before the door.
  if (!FileReadable(kept)) return true;
  return CopyFile(kept, view.tagDir + "/" + std::string(kTagFileName), error);
}

bool SaveCallerTags(const std::string& boardDir, const NodeView& view, uint32_t userRecord, std::string* error) {
  if (userRecord == 0 || view.tagDir.empty()) return true;
  const std::string kept = CallerTagFile(boardDir, userRecord);
  // The door may have written the name in other letter case, so the file is looked up on disk.
  const std::string inNode = HostPath(view.tagDir + "/" + std::string(kTagFileName));
  int code = 0;
  if (!FileReadable(inNode)) {
    // ENOENT only means that nothing was kept before, which is the wanted state already.
    if (!RemoveFile(kept, &code) && code != ENOENT) {
      *error = "cannot remove " + kept + ": " + OsErrorText(code);
      return false;
    }
    return true;
  }
  const std::string keptDir = kept.substr(0, kept.rfind('/'));
  // The directory comes first, as it does not exist until something is kept for this caller.
  return MakeDirectories(keptDir, error) && CopyFile(inNode, kept, error);
}

}  // namespace kvr
