// The program's environment; see environment.h.
#include "platform/environment.h"

#include <stdlib.h>

#include <string>

namespace kvr {

void SetEnvironment(std::string_view name, std::string_view value) {
  setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

}  // namespace kvr
