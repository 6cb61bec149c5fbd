// The transfer doors' shared board; see transfer.h.
#include "tests/harness/transfer.h"

#include <filesystem>
#include <system_error>

#include "platform/bytes.h"

namespace kvr::harness {
namespace {

// Builds the pieces of a transfer board from one root, so that the paths in the configuration, the
// area list, the tag file and the scripts agree. MakeTransferDirs comes first, then the files.
// TransferDoorConfig returns a record and writes nothing. The two script makers return text meant
// for WriteShellProtocol. The relative path is joined as it stands, without a leading slash.
std::string Under(const Board& board, std::string_view relative) { return board.root + "/" + std::string(relative); }

}  // namespace

bool MakeTransferDirs(const Board& board) {
  for (const char* dir : {"tags", "files/one", "up", "private"}) {
    std::error_code error;
    // Makes missing parents too, and a directory that already exists is no error, so a second call
    // succeeds.
    std::filesystem::create_directories(Under(board, dir), error);
    if (error) return false;
  }
  return true;
}

kvr::ConfigRecord TransferDoorConfig(const Board& board) {
  kvr::ConfigRecord config = kvr::DefaultConfig();
  kvr::SetConfigText(&config, kvr::config::kTagFileDir, Under(board, "tags/"));
  kvr::SetConfigText(&config, kvr::config::kProtocolDir, board.programDir + "/");
  kvr::SetConfigText(&config, kvr::config::kUploadDir, Under(board, "up/"));
  kvr::SetConfigText(&config, kvr::config::kPrivateUploadDir, Under(board, "private/"));
  kvr::SetConfigText(&config, kvr::config::kBannerFile, "");
  kvr::SetConfigText(&config, kvr::config::kCommercialFile, "");
  kvr::SetConfigText(&config, kvr::config::kVirusCheckCommand, "");
  kvr::SetConfigByte(&config, kvr::config::kNewArchiveType, 0);
  return config;
}

bool WriteTransferFiles(const Board& board, const kvr::ExitInfoImage& exitInfo, std::string_view list) {
  // Area directories are given without the final slash that the configuration's paths have. The
  // second area is the upload directory itself.
  std::string areas = FileAreaRecordBytes({.name = "Area one", .directory = Under(board, "files/one")});
  areas += FileAreaRecordBytes({.name = "Uploads", .directory = Under(board, "up")});
  // Evaluation stops at the first failure, and files written before it stay.
  return WriteDorInfo(board, "COM1") && WriteExitInfo(board, exitInfo) && WriteRaFile(board, "FILES.RA", areas) &&
         WriteBoardFile(board, "files/one/FOO.ZIP", std::string(1500, 'f')) &&
         WriteBoardFile(board, "files/one/BAR.ZIP", std::string(700, 'b')) &&
         WriteBoardFile(board, "files/one/FILES.BBS", list) &&
         WriteFileBytes(Under(board, "tags/BBSTAGFL.1"), TagFileBytes(std::string(101, '\0'), {"FOO.ZIP"}));
}

bool WriteProtocolTable(const Board& board, const kvr::ProtocolTable& table) {
  kvr::ProtocolTableImage image = kvr::EncodeProtocolTable(table);
  return WriteFileBytes(board.programDir + "/KVRPROT.CFG", AsText(image));
}

bool WriteShellProtocol(const Board& board, std::string_view sendScript, std::string_view receiveScript) {
  kvr::ProtocolTable table;
  table[0] = {"S", "Scripted", "SEND.COM @", "RECV.COM @"};
  // The execute bits let the scripts be started through their #! line. The table is written last,
  // after both scripts exist.
  return WriteFileBytes(board.programDir + "/send", "#!/bin/sh\n" + std::string(sendScript), 0755) &&
         WriteFileBytes(board.programDir + "/recv", "#!/bin/sh\n" + std::string(receiveScript), 0755) &&
         WriteProtocolTable(board, table);
}

// The doubled backslashes reach the shell as \r\n, which its printf turns into CR LF. The size
// 1500 must match the FOO.ZIP of WriteTransferFiles. The path stands in single quotes, so the root
// must not contain one.
std::string LogFooSentScript(const Board& board) {
  return "printf 'z 1500 19200 bps 150 cps 0 errors 0 1024 %s 0\\r\\n' '" + Under(board, "files/one/FOO.ZIP") +
         "' >> \"$DSZLOG\"\n";
}

// The logged size is that of the text: 8 characters plus CR LF make 10. The file is written before
// the log line that names it.
std::string ReceiveNewTextScript(const Board& board) {
  const std::string file = Under(board, "up/NEW.TXT");
  return "printf 'new text\\r\\n' > '" + file + "'\nprintf 'Z 10 19200 bps 30 cps 0 errors 0 1024 %s 0\\r\\n' '" +
         file + "' >> \"$DSZLOG\"\n";
}

}  // namespace kvr::harness
