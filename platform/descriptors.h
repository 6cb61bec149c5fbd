// Descriptors handed to us by the program that started us.
#pragma once

namespace kvr {

// True when `fd` is an open descriptor of this process.
bool IsOpenDescriptor(int fd);

}  // namespace kvr
