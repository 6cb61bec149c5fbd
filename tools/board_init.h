// kvr_board init: a new, complete and empty board in a directory that is
// new or empty. Under the root: ra/ (the four catalogs, empty; RA.LOG;
// EXITINFO.BBS and DORINFO1.DEF templates), prog/ (KVR.CFG with the setup's
// defaults pointed at this board, KVRPROT.CFG with ZModem through dsz),
// files/, upload/, pvup/ and nodes/.
#pragma once

#include <string>

#include "tools/board_catalog_edit.h"

namespace kvr::board_tool {

int InitBoard(const std::string& directory, Streams io);

}  // namespace kvr::board_tool
