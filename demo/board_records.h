// The tag file BBSTAGFL.1 as the demo board holds it (the catalogs' records
// are board/catalog_records, shared with kvr_board). Every byte a record does
// not name is zero; texts are code page 437.
#pragma once

#include <cstdint>
#include <string>
#include <vector>


namespace kvr::demo {

// A whole tag file: the 101-byte header as the download door creates it
// (byte 9 set to 1), then one 101-byte record per name (text[12] in bytes 0
// to 12, zeros after).
std::vector<uint8_t> EncodeTagFile(const std::vector<std::string>& names);

}  // namespace kvr::demo
