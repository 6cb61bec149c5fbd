// The demo board's display files, drawn for Kestrova: the lister's main menu
// (KVRMAIN.ANS), its four selection windows (KVR_GRP.ANS, KVR_AREA.ANS,
// KVR_MGRP.ANS, KVR_MARE.ANS) and the download door's farewell
// (GOODBYE.ANS). Each is .ANS bytes (code page 437, CR LF lines, at most 79
// columns and 24 rows) that leave blank the cells the programs draw on.
#pragma once

#include <string>
#include <vector>

namespace kvr::demo {

// One display file: its name in the program directory and its bytes.
struct DisplayFile {
  std::string name;
  std::string bytes;
};

// The six display files.
std::vector<DisplayFile> DemoDisplayFiles();

// A full-screen picture of the same night hills, for the board's art area.
std::string KestrelPicture();

}  // namespace kvr::demo
