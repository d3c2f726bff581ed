/*
 * Wraps getenv, copying the name first because a string_view may lack a terminator.
 */
#include "core/env.h"

#include <cstdlib>

namespace tavix {

std::optional<std::string> env_value(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace tavix
