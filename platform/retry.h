// The one retry of a system call interrupted by a signal: calls returning -1
// with EINTR are made again, every other result is returned as it is.
#pragma once

#include <cerrno>

namespace kvr {

template <typename Call>
auto RetryInterrupted(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace kvr
