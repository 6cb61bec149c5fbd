// Inherited descriptors; see descriptors.h.
#include "platform/descriptors.h"

#include <fcntl.h>

namespace kvr {

bool IsOpenDescriptor(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) >= 0; }

}  // namespace kvr
