// Test support shared by the unit tests: how much the resident memory of
// this process peaks while an operation runs, from the kernel's high-water
// mark (VmHWM), reset right before it. Kilobytes.
#pragma once

#include <fstream>
#include <string>

namespace kvr::testing {

// A field of /proc/self/status in kilobytes ("VmRSS:", "VmHWM:"); -1 when missing.
inline long ProcessStatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  return -1;
}

// The growth of the resident memory's peak while `operation` runs over what
// was resident before it; -1 when the kernel cannot reset the peak. Memory
// freed earlier and reused counts for nothing, so this is a lower bound of
// what the operation allocated; a test holds it to a limit well below what
// the fault it guards against would take.
template <typename Operation>
long PeakGrowthKb(Operation operation) {
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    if (!clear.flush()) return -1;
  }
  const long before = ProcessStatusKb("VmRSS:");
  operation();
  const long peak = ProcessStatusKb("VmHWM:");
  return before < 0 || peak < 0 ? -1 : peak - before;
}

}  // namespace kvr::testing
