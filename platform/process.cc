// The running program; see process.h.
#include "platform/process.h"

#include <unistd.h>

#include <climits>

namespace kvr {

std::string RunningProgramPath() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  return std::string(path, static_cast<size_t>(length));
}

}  // namespace kvr
