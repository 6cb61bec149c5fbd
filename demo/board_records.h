// The board's binary files as the BBS writes them, for the demo board: the
// four catalogs (FILES.RA, FGROUPS.RA and MGROUPS.RA, MESSAGES.RA) at the
// offsets the lister reads (lister/catalogs.h), and the tag file BBSTAGFL.1.
// Every byte a record does not name is zero; texts are code page 437.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/catalogs.h"

namespace kvr::demo {

// One 168-byte FILES.RA record; the name is cut to 40 and the directory to 64.
std::vector<uint8_t> EncodeFileArea(const FileAreaRecord& area);

// One 153-byte FGROUPS.RA or MGROUPS.RA record.
std::vector<uint8_t> EncodeGroup(const GroupRecord& group);

// One 224-byte MESSAGES.RA record.
std::vector<uint8_t> EncodeMessageArea(const MessageAreaRecord& area);

// A whole tag file: the 101-byte header as the download door creates it
// (byte 9 set to 1), then one 101-byte record per name (text[12] in bytes 0
// to 12, zeros after).
std::vector<uint8_t> EncodeTagFile(const std::vector<std::string>& names);

}  // namespace kvr::demo
