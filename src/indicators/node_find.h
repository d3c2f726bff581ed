// Finding the node program that runs indicator hosts: PATH first, then the
// versions of the fnm and nvm version managers (highest version wins), then
// /usr/local/bin. Nothing is cached: every call looks again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::indicators {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// A version folder's name as numbers: leading "v"s removed, pieces split at
// ".", "-" and "+", a piece that is no number (or too big) counting as 0.
std::vector<std::uint64_t> version_key(std::string_view folder_name);

std::optional<std::filesystem::path> find_node_exe(const EnvLookup& env);

}  // namespace tavix::indicators
