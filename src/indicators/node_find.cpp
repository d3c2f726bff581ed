/*
 * Looks for a node executable by probing the file system in a fixed order and returning the first
 * hit. find_node_exe reads its variables through the given lookup, and for each version manager it
 * hands a root folder to highest_version, which ranks the installed versions by version_key.
 * Errors on the way count as "not here", so the search simply moves on.
 */
#include "indicators/node_find.h"

#include <algorithm>
#include <system_error>

namespace tavix::indicators {
namespace fs = std::filesystem;

std::vector<std::uint64_t> version_key(std::string_view name) {
  while (!name.empty() && name.front() == 'v') name.remove_prefix(1);
  // For example "v20.11.1" becomes {20, 11, 1}, and an empty name becomes {0}.
  std::vector<std::uint64_t> key;
  std::size_t start = 0;
  // The index runs one past the last character, so the end of the name closes the last piece just
  // as a separator would.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '.' && name[i] != '-' && name[i] != '+') continue;
    std::string_view piece = name.substr(start, i - start);
    std::uint64_t v = 0;
    bool good = !piece.empty();
    for (char c : piece) {
      // Tested before the multiplication: v * 10 + digit fits in 64 bits exactly when v is at most
      // (UINT64_MAX - digit) / 10.
      if (c < '0' || c > '9' || v > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) {
        good = false;
        break;
      }
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    key.push_back(good ? v : 0);
    start = i + 1;
  }
  return key;
}

namespace {

bool is_file(const fs::path& p) {
  // With an error code the check does not throw; an unreadable or missing path gives false.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Each version folder under `root` with node at `tail` inside it; the highest
// version wins, and of equal keys the one listed later.
std::optional<fs::path> highest_version(const fs::path& root, const fs::path& tail) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return std::nullopt;
  std::vector<std::pair<std::vector<std::uint64_t>, fs::path>> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    fs::path candidate = it->path() / tail;
    if (is_file(candidate)) found.emplace_back(version_key(it->path().filename().string()), candidate);
  }
  if (found.empty()) return std::nullopt;
  // Keys compare number by number, so {20, 9} sorts before {20, 11}, where plain text would put
  // "20.9" last.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return found.back().second;
}

}  // namespace

std::optional<fs::path> find_node_exe(const EnvLookup& env) {
  if (auto path = env("PATH")) {
    std::string_view rest = *path;
    while (true) {
      std::size_t colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      // A relative entry would make the answer depend on the working folder.
      if (!entry.empty() && entry.front() == '/' && is_file(fs::path(entry) / "node")) return fs::path(entry) / "node";
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  auto home = env("HOME");
  // The first variable that is set and not empty decides the folder. If no version there has node,
  // the other candidates are not tried and the search goes on with nvm.
  std::optional<fs::path> fnm;
  if (auto d = env("FNM_DIR"); d && !d->empty())
    fnm = fs::path(*d);
  else if (auto x = env("XDG_DATA_HOME"); x && !x->empty())
    fnm = fs::path(*x) / "fnm";
  else if (home && !home->empty())
    fnm = fs::path(*home) / ".local/share/fnm";
  if (fnm)
    if (auto p = highest_version(*fnm / "node-versions", fs::path("installation/bin/node"))) return p;
  std::optional<fs::path> nvm;
  if (auto d = env("NVM_DIR"); d && !d->empty())
    nvm = fs::path(*d);
  else if (home && !home->empty())
    nvm = fs::path(*home) / ".nvm";
  if (nvm)
    if (auto p = highest_version(*nvm / "versions/node", fs::path("bin/node"))) return p;
  if (is_file("/usr/local/bin/node")) return fs::path("/usr/local/bin/node");
  return std::nullopt;
}

}  // namespace tavix::indicators
