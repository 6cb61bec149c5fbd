// kvr_demo_board DIR: writes a small demo board into DIR: the BBS directory
// (ra/) with drop files for a door run, and the program directory (prog/)
// with KVR.CFG whose paths point into the board.
#include <cstdio>
#include <filesystem>
#include <string>

#include "door/config.h"
#include "door/exit_info.h"
#include "platform/bytes.h"
#include "platform/files.h"

namespace {

bool WriteText(const std::string& path, const std::string& text) {
  int error = 0;
  if (kvr::WriteFileBytes(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), &error))
    return true;
  std::fprintf(stderr, "kvr_demo_board: cannot write %s: %s\n", path.c_str(), kvr::OsErrorText(error).c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kvr_demo_board DIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  fs::path root = fs::absolute(argv[1]);
  std::error_code error;
  for (const char* dir : {"ra", "prog", "upload", "pvup"}) fs::create_directories(root / dir, error);
  if (error) {
    std::fprintf(stderr, "kvr_demo_board: cannot make %s: %s\n", root.c_str(), error.message().c_str());
    return 1;
  }
  std::string base = root.string() + "/";

  kvr::ConfigRecord config = kvr::DefaultConfig();
  kvr::SetConfigText(&config, kvr::config::kProtocolDir, base + "prog/");
  kvr::SetConfigText(&config, kvr::config::kTagFileDir, base + "ra/");
  kvr::SetConfigText(&config, kvr::config::kUploadDir, base + "upload/");
  kvr::SetConfigText(&config, kvr::config::kPrivateUploadDir, base + "pvup/");
  kvr::SetConfigText(&config, kvr::config::kBannerFile, "");
  int writeError = 0;
  if (!kvr::SaveSetupConfig(base + "prog/KVR.CFG", config, &writeError)) {
    std::fprintf(stderr, "kvr_demo_board: cannot write KVR.CFG: %s\n", kvr::OsErrorText(writeError).c_str());
    return 1;
  }

  kvr::ExitInfoImage caller{};
  kvr::PutU16(caller, kvr::exit_info::kBaudRate, 38400);
  kvr::PutShortString(caller, kvr::exit_info::kUserName, kvr::exit_info::kNameLength, "Demo Caller");
  kvr::PutShortString(caller, kvr::exit_info::kHandle, kvr::exit_info::kHandleLength, "Demo");
  kvr::PutShortString(caller, kvr::exit_info::kLastDate, kvr::exit_info::kLastDateLength, "12-01-26");
  kvr::PutU16(caller, kvr::exit_info::kSecurity, 100);
  kvr::PutU16(caller, kvr::exit_info::kScreenLength, 25);
  kvr::PutU16(caller, kvr::exit_info::kDownloadLimit, 5000);
  if (!kvr::WriteFileBytes(base + "ra/EXITINFO.BBS", caller, &writeError)) return 1;
  if (!WriteText(base + "ra/DORINFO1.DEF",
                 "KESTROVA DEMO\r\nSYSOP\r\nSYSOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nDEMO\r\nCALLER\r\n"
                 "Springfield\r\n1\r\n100\r\n120\r\n"))
    return 1;
  std::printf("%s\n", root.c_str());
  return 0;
}
