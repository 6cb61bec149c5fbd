// One node's view of a board, made fresh for each call: <board>/nodes/<n>/
// with its own BBS directory ra/ (every entry of the board's ra/ linked, never
// copied, except the files that belong to one call: the drop files, the tag
// files and the transfer doors' working lists), its work directory work/,
// its transfer log ra/DSZ.LOG and its tag directory. The board's RA.LOG is
// created first when missing, so that every node's ra/RA.LOG is a link to it
// and no node ever holds (or, on the next call, deletes) a log of its own.
// The caller's own tag file and the date of their last call are kept
// between calls under <board>/nodes/callers/<user record>/. All paths are
// host paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "platform/process.h"

namespace kvr {

struct NodeView {
  int node = 0;
  std::string dir;      // <board>/nodes/<n>: the doors' current directory
  std::string raDir;    // <dir>/ra: RA
  std::string workDir;  // <dir>/work: KVR_WORK
  std::string dszLog;   // <raDir>/DSZ.LOG: DSZLOG
  // The tag directory of KVR.CFG as seen from <dir>, when it is the node's
  // own (a relative text that stays inside <dir>); empty when it is shared.
  std::string tagDir;
};

// True for the names in a board's ra/ that belong to one call and so are
// never linked into a node: DORINFO*.DEF, EXITINFO.BBS, DOOR32.SYS,
// DOOR.SYS, BBSTAGFL.1, KVR_LST.TAG, DSZ.LOG, FILESDWN.LST, TAGDUDE.HUH.
bool IsCallFile(std::string_view name);

// The tag directory text of the KVR.CFG in the doors' program directory
// `programDir` (a host path); empty (the node's directory) without one.
std::string ConfiguredTagDir(const std::string& programDir);

// Lays out node `node` of the board at `boardDir` fresh: ra/ and work/
// emptied and made again, the board's entries linked, the tag directory
// (`tagDirText`, the path text of KVR.CFG) made and emptied of tag files
// when it is the node's own. False with a message.
bool MakeNodeView(const std::string& boardDir, int node, std::string_view tagDirText, NodeView* view,
                  std::string* error);

// The environment of a door run on the node: the view's RA, KVR_WORK,
// DSZLOG and KVR_NODE, and PATH with the doors' program directory
// `programDir` first (where the lister finds its transfer doors, and command
// lines the helpers beside them, dsz and kvr_view), then `inheritedPath`,
// the PATH the starting program was given (/usr/bin:/bin for "").
EnvironmentChanges NodeEnvironment(const NodeView& view, const std::string& programDir,
                                   std::string_view inheritedPath);

// Writes the node's DORINFO1.DEF and EXITINFO.BBS.
bool WriteNodeDropFiles(const NodeView& view, std::string_view dorInfo, Bytes exitInfo, std::string* error);

// Where the tag file of the caller with record `userRecord` is kept between
// calls: <board>/nodes/callers/<record>/BBSTAGFL.1.
std::string CallerTagFile(const std::string& boardDir, uint32_t userRecord);

// Puts the caller's kept tag file into the node's tag directory (nothing
// when the caller has none). Nothing for an unknown caller (record 0) or a
// shared tag directory.
bool RestoreCallerTags(const std::string& boardDir, const NodeView& view, uint32_t userRecord, std::string* error);

// Keeps the node's tag file as the caller's, or forgets the caller's kept
// one when the node has none left (a download deletes it).
bool SaveCallerTags(const std::string& boardDir, const NodeView& view, uint32_t userRecord, std::string* error);

// The date (MM-DD-YY) of the last call that KeepCallDate kept for the
// caller with record `userRecord`: the previous call's, for a drop file that
// gives none. "" for an unknown caller (record 0), none kept, or a kept text
// that is no such date.
std::string KeptCallDate(const std::string& boardDir, uint32_t userRecord);

// Keeps `date` (MM-DD-YY) as the date of the caller's last call, in
// <board>/nodes/callers/<record>/LASTCALL. Nothing for record 0.
bool KeepCallDate(const std::string& boardDir, uint32_t userRecord, std::string_view date, std::string* error);

}  // namespace kvr
