#include "medialib/roots.h"

#include <cstdint>
#include <filesystem>

#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::medialib {
namespace {

std::string default_name(std::string_view path) {
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string last = std::filesystem::path(std::string(p)).filename().string();
  if (last.empty() || !text::utf8_valid(last)) return std::string(path);
  return last;
}

}  // namespace

std::string media_root_key(std::string_view path) {
  // Letter case stays: two folders whose names differ only in case are two
  // folders here, and folding them would drop one the user added. Only "/"
  // separates: a trailing backslash is part of the folder's name.
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::string roots_key(const std::vector<MediaRoot>& roots) {
  // The count, then each folder's key with its length: a Linux path may
  // hold a line feed, and "/" has the empty key, so a joined list could
  // read as another one ("/" alone as no folder at all).
  std::string key = std::to_string(roots.size());
  for (const auto& r : roots) {
    std::string k = media_root_key(r.path);
    key += '\n';
    key += std::to_string(k.size());
    key += ':';
    key += k;
  }
  return key;
}

std::vector<MediaRoot> roots_canonical(const std::vector<MediaRoot>& roots) {
  std::vector<MediaRoot> out;
  std::vector<std::string> keys;
  for (const auto& r : roots) {
    if (out.size() >= kMaxRoots) break;
    std::string_view path = text::trim(r.path);
    if (path.empty() || !std::filesystem::path(std::string(path)).is_absolute()) continue;
    std::string key = media_root_key(path);
    bool seen = false;
    for (const auto& k : keys) seen = seen || k == key;
    if (seen) continue;
    std::string_view name = text::trim(r.name);
    std::string kept_name = name.empty() ? default_name(path) : std::string(name);
    out.push_back({std::string(text::utf8_first_chars(kept_name, kMaxRootNameChars)), std::string(path)});
    keys.push_back(std::move(key));
  }
  return out;
}

}  // namespace tavix::medialib
