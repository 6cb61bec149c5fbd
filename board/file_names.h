// The board's files by name: the files in the BBS directory (the program's
// RA), and the names of the files the doors keep there, in the tag
// directory and in an area directory. Path texts as in platform/names.h.
#pragma once

#include <string>
#include <string_view>

namespace kvr {

// The BBS directory text `bbsDir` joined to a file name with a backslash,
// as drop-file names are formed.
std::string BbsFile(std::string_view bbsDir, std::string_view name);

// An area directory's own list and its backup.
constexpr std::string_view kFileListName = "FILES.BBS";
constexpr std::string_view kFileListBackupName = "FILES.BKP";

// The tag file and the no-scan mark in the tag directory.
constexpr std::string_view kTagFileName = "BBSTAGFL.1";
constexpr std::string_view kNoScanFileName = "KVR_LST.TAG";

// The download list and the listing of a download in the BBS directory.
constexpr std::string_view kDownloadListName = "FILESDWN.LST";
constexpr std::string_view kListingFileName = "TAGDUDE.HUH";

// The protocol table in the program directory.
constexpr std::string_view kProtocolFileName = "KVRPROT.CFG";

// True for a name the board keeps in an area directory itself (FILES.BBS,
// FILES.BKP), in any case: an upload of that name is renamed like an unsafe one.
bool IsBoardFileName(std::string_view name);

}  // namespace kvr
