// Child programs watched while they run, for the protocol front end: the
// child's standard error comes back piece by piece as it is written (lrzsz
// reports each file's fate there), and the line handed to it is made blocking.
// Paths are host paths; pieces are raw bytes, split wherever the pipe split them.
#pragma once

#include <functional>
#include <string_view>

#include "platform/process.h"

namespace kvr {

// Runs the child as RunChild does, except that its standard error is a pipe
// whose bytes are handed to `onError` (on another thread) as they arrive;
// `spec.error` is ignored. Returns once the child has ended and its pipe is
// drained (a grandchild keeping the pipe open is not waited for).
ChildResult RunChildWatchingErrors(const ChildSpec& spec, const std::function<void(std::string_view)>& onError);

// Clears O_NONBLOCK on a descriptor (lrzsz fails at once on a non-blocking
// line); false with the errno in `*error`.
bool MakeBlocking(int fd, int* error);

// Ignores SIGPIPE in this process, so that a closed console or line is a
// write error, not the end of the program. Children still get the default.
void IgnoreBrokenPipe();

}  // namespace kvr
