/*
 * Looks up one argument of a command's payload and words the errors for a missing or unreadable
 * one, which read_arg in the header builds on.
 */
#include "records/args.h"

#include <nlohmann/json.hpp>

namespace tavix {

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(message);
}

Result<const nlohmann::json*> arg_member(const nlohmann::json& payload, std::string_view key,
                                         std::string_view command) {
  if (payload.is_object()) {
    auto it = payload.find(key);
    // The pointer refers into `payload`, which must outlive its use. A key holding null counts as
    // present.
    if (it != payload.end()) return &*it;
  }
  return err(invalid_args_text(key, command, missing_key_text(command, key)));
}

}  // namespace tavix
