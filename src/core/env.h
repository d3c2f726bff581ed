// The process environment, read in one place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavix {

// The variable's value; none when it is unset (an empty value is a value).
std::optional<std::string> env_value(std::string_view name);

}  // namespace tavix
