// The process environment, read in one place.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavix {

// The variable's value; none when it is unset (an empty value is a value).
std::optional<std::string> env_value(std::string_view name);

// Looks up one variable: env_value in the program, a table in a test. What
// a subsystem needs from the environment comes to it as one of these (or as
// the values themselves), never by reading the process's own.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

}  // namespace tavix
