/*
 * Turns folder trees of desktop entries into one sorted list without duplicates. application_roots
 * makes the roots from the environment in order of priority; scan_applications walks each root and
 * filters what it found by ID, by what the entry reader says and by name, so the order of the
 * roots decides which entry wins. The sets of seen IDs and names live for one call, so a scan does
 * not depend on an earlier one.
 */
#include "apps/scan.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "apps/sections.h"
#include "text/ascii.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::apps {
namespace {

namespace fs = std::filesystem;

struct Found {
  fs::path file;
  std::string id;
};

// The extension matches in any ASCII case, so "Mail.DESKTOP" passes; a file named just ".desktop"
// has its last dot at 0 and does not.
bool desktop_extension(const fs::path& p) {
  std::string name = p.filename().string();
  std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && text::iequals_ascii(std::string_view(name).substr(dot + 1), "desktop");
}

// The ID grows on the way down: "kde/mail.desktop" gets the prefix "kde-" and becomes
// "kde-mail.desktop". A folder that cannot be opened is skipped without an error. Because linked
// folders are followed, the depth limit is what ends a link pointing back to its parent.
void walk(const fs::path& dir, const std::string& id_prefix, int depth, std::vector<Found>& out) {
  if (depth > kMaxWalkDepth) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& e = *it;
    std::string name = e.path().filename().string();
    std::error_code kind_ec;
    if (e.is_directory(kind_ec)) {  // follows links
      walk(e.path(), id_prefix + name + "-", depth + 1, out);
      continue;
    }
    // Only regular files (links followed) are entries: opening a named pipe
    // that no one writes to would wait for good.
    if (!e.is_regular_file(kind_ec) || kind_ec) continue;
    if (desktop_extension(e.path())) out.push_back({e.path(), id_prefix + name});
  }
}

// Full Unicode lower case, one code point at a time (the fixed C.UTF-8
// tables, whatever the user's locale).
std::string lower_key(std::string_view s) {
  // Without this locale the code points stay unchanged, and names that differ only in case count
  // as different.
  static locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    text::Utf8Step st = text::utf8_decode_at(s, i);
    char32_t cp = st.cp;
    if (loc) cp = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), loc));
    text::utf8_append(out, cp);
    i += st.len;
  }
  return out;
}

}  // namespace

std::string apps_json(const std::vector<AppEntry>& apps) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& a : apps) {
    nlohmann::ordered_json o;
    o["name"] = a.name;
    o["path"] = a.path;
    o["section"] = a.section;
    arr.push_back(std::move(o));
  }
  // With the replace handler, invalid UTF-8 in a path becomes U+FFFD; the default handler would
  // throw.
  return arr.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<fs::path> application_roots(const EnvLookup& env) {
  std::vector<fs::path> roots;
  auto get = [&](std::string_view k) -> std::string {
    auto v = env ? env(k) : std::nullopt;
    return v ? *v : std::string();
  };
  std::string home = get("XDG_DATA_HOME");
  // A relative value counts as unset. With HOME empty too, there is no user root at all.
  if (home.empty() || home[0] != '/') {
    std::string h = get("HOME");
    home = h.empty() ? std::string() : h + "/.local/share";
  }
  if (!home.empty()) roots.push_back(fs::path(home) / "applications");
  std::string dirs = get("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::size_t start = 0;
  // Empty and relative parts are dropped: "/a::b:/c" gives "/a/applications" and
  // "/c/applications".
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    std::string d = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!d.empty() && d[0] == '/') roots.push_back(fs::path(d) / "applications");
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return roots;
}

std::vector<AppEntry> scan_applications(const std::vector<fs::path>& roots, platform::DesktopApps& desktop) {
  std::set<std::string> ids;
  std::set<std::string> names;
  std::vector<AppEntry> out;
  for (const auto& root : roots) {
    std::vector<Found> found;
    walk(root, "", 0, found);
    for (const auto& f : found) {
      if (!ids.insert(f.id).second) continue;  // an earlier root's entry hides this one
      auto entry = desktop.read_entry(f.file);
      // Tested after the ID is taken but before the name is: a hidden entry leaves its name free
      // for another one.
      if (!entry || !entry->shown) continue;
      std::string name(text::trim(entry->name));
      if (name.empty() || !text::utf8_valid(name)) continue;
      if (!names.insert(lower_key(name)).second) continue;
      out.push_back({name, text::utf8_lossy(f.file.string()), section_of(name)});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const AppEntry& a, const AppEntry& b) {
    int ra = section_rank(a.section), rb = section_rank(b.section);
    if (ra != rb) return ra < rb;
    return a.name < b.name;  // bytes: upper case before lower case
  });
  return out;
}

}  // namespace tavix::apps
