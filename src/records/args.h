// Reading one argument of a page command from its payload object, with the
// command bridge's own error texts:
//   "command {command} missing required key {key}"
//   "invalid args `{key}` for command `{command}`: {reader's message}"
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"
#include "records/codec.h"

namespace tavix {

std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view message);

// The member `key` of the payload object, or the invalid-args error naming
// the missing-key message (also when the payload is not an object).
Result<const nlohmann::json*> arg_member(const nlohmann::json& payload, std::string_view key,
                                         std::string_view command);

template <class T>
Result<T> read_arg(const nlohmann::json& payload, std::string_view key,
                   std::string_view command) {
  auto member = arg_member(payload, key, command);
  if (!member.ok()) return Error{member.error()};
  auto r = read_json_value<T>(**member);
  if (!r.ok()) return err(invalid_args_text(key, command, r.error()));
  return r;
}

}  // namespace tavix
