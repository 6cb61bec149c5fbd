// The environment read into its record; see environment.h.
#include "platform/environment.h"

#include <algorithm>
#include <string_view>
#include <vector>

// Turns a list of NAME=value texts into one record. ReadEnvironment splits each text and lets
// through the first of each name; Take matches the name to a field and hands what is left to
// TakePortSetting. The record holds copies of the values, so it does not depend on the list
// afterwards.
extern char** environ;

namespace kvr {
namespace {

constexpr std::string_view kDrivePrefix = "KVR_DRIVE_";
constexpr std::string_view kPortPrefix = "KVR_COM";
constexpr std::string_view kCharsetSuffix = "_CHARSET";

// KVR_COMn or KVR_COMn_CHARSET: the port's setting it names, if any.
bool TakePortSetting(std::string_view name, const std::string& value, PortSettings* ports) {
  if (!name.starts_with(kPortPrefix)) return false;
  name.remove_prefix(kPortPrefix.size());
  // '0' + kPortCount is '4', so the digits 1 to 4 pass and become indexes 0 to 3; 0 and 5 are
  // turned away before the array is touched.
  if (name.empty() || name[0] < '1' || name[0] > '0' + kPortCount) return false;
  PortSetting& port = (*ports)[static_cast<size_t>(name[0] - '1')];
  // What follows the digit decides: nothing, the charset suffix, or no setting at all, as with
  // KVR_COM12, which leaves "2".
  name.remove_prefix(1);
  if (name.empty()) port.line = value;
  else if (name == kCharsetSuffix) port.charset = value;
  else return false;
  return true;
}

void Take(std::string_view name, const std::string& value, Environment* env) {
  if (name == "RA") env->bbsDir = value;
  else if (name == "DSZLOG") env->transferLog = value;
  else if (name == "KVR_WORK") env->workDir = value;
  else if (name == "TMPDIR") env->tmpDir = value;
  else if (name == "COMSPEC") env->comspec = value;
  else if (name == "KVR_CONSOLE") env->console.device = value;
  else if (name == "TERM") env->console.term = value;
  else if (name == "KVR_SCREEN_DUMP") env->screenDump = value;
  else if (name == "KVR_IDLE_LIMIT") env->idleLimit = value;
  else if (name == "KVR_SETTLE_LIMIT") env->settleLimit = value;
  else if (name == "PATH") env->path = value;
  else if (name == "KVR_UNPACK_LIMIT") env->unpackLimit = value;
  else if (name.starts_with(kDrivePrefix) && name.size() == kDrivePrefix.size() + 1 &&
           name.back() >= 'A' && name.back() <= 'Z')
    env->driveRoots[static_cast<size_t>(name.back() - 'A')] = value;
  else TakePortSetting(name, value, &env->ports);
}

}  // namespace

Environment ReadEnvironment(const char* const* envp) {
  Environment env;
  // getenv takes the first of a name given twice; so does the record.
  std::vector<std::string_view> seen;
  for (const char* const* entry = envp; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // Only the first '=' splits, so KVR_COM3=a=b has the value a=b.
    size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = text.substr(0, equals);
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    // The views point into the caller's texts, which must stay unchanged until the loop ends.
    seen.push_back(name);
    Take(name, std::string(text.substr(equals + 1)), &env);
  }
  return env;
}

Environment ProcessEnvironment() { return ReadEnvironment(environ); }

}  // namespace kvr
