// The program's own environment, which its child programs inherit.
#pragma once

#include <string_view>

namespace kvr {

// Sets the variable `name` to `value`, replacing what it held.
void SetEnvironment(std::string_view name, std::string_view value);

}  // namespace kvr
