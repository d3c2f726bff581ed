/*
 * Builds an editor's starting values from loose arguments. One source is picked in a fixed order,
 * url, then entry, then command, and a name is derived from it by the helper for that kind: from
 * the host, the npx package or the command's file name. These helpers narrow string views and copy
 * only the result, and they return an empty string when they find no name.
 */
#include "pagewin/editor_seed.h"

#include <vector>

#include "text/trim.h"
#include "url/url.h"
#include "weburl/weburl.h"

namespace tavix::pagewin {
namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The views point into the text behind s, so they are usable only while it lives. Runs of spaces
// yield no empty words.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && ascii_space(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !ascii_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The given text trimmed, when it is present and not empty after trimming.
std::optional<std::string> non_blank(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string_view t = text::trim(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::string site_name(std::string_view normalized_url) {
  auto u = url::parse(normalized_url);
  if (!u) return {};
  std::string_view host = u->hostname;
  while (host.starts_with("www.")) host.remove_prefix(4);
  return std::string(host);
}

std::string npx_package_name(std::string_view entry) {
  auto w = words(entry);
  if (w.empty() || !(iequals(w[0], "npx") || iequals(w[0], "npx.cmd"))) return {};
  size_t i = 1;
  while (i < w.size() && w[i].starts_with('-')) ++i;
  if (i == w.size()) return {};
  std::string_view spec = w[i];
  if (size_t at = spec.find('@', 1); at != std::string_view::npos) spec = spec.substr(0, at);
  if (size_t slash = spec.rfind('/'); slash != std::string_view::npos) spec = spec.substr(slash + 1);
  return std::string(spec);
}

std::string command_file_stem(std::string_view command) {
  std::string_view path = command;
  if (command.find('"') != std::string_view::npos) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t q; (q = command.find('"', start)) != std::string_view::npos; start = q + 1)
      pieces.push_back(command.substr(start, q - start));
    pieces.push_back(command.substr(start));
    // Picks the text between the last two quotes: "C:\my app\run.exe" -v splits into an empty
    // piece, the path and -v. A lone quote still gives two pieces, so the index stays in range and
    // the text before the quote is used.
    path = pieces[pieces.size() - 2];
  }
  path = text::trim(path);
  // A trailing separator does not make an empty last component ("C:\\tools\\" is "tools").
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  // The last component: after the last separator, or after a drive's colon.
  if (size_t sep = path.find_last_of("\\/"); sep != std::string_view::npos) path = path.substr(sep + 1);
  else if (path.size() >= 2 && path[1] == ':') path = path.substr(2);
  if (path.empty() || path == "." || path == "..") return {};
  // Without its last extension; a name that is only an extension (".env") keeps it.
  if (size_t dot = path.rfind('.'); dot != std::string_view::npos && dot > 0) path = path.substr(0, dot);
  return std::string(path);
}

Result<std::optional<EditorPrefill>> editor_prefill(const EditorSeedArgs& a) {
  // With an id set the other arguments are ignored; the empty optional is a success with nothing
  // to fill in.
  if (a.id) return std::optional<EditorPrefill>{};
  EditorPrefill p;
  if (auto url = non_blank(a.url)) {
    auto n = weburl::normalize_url(*url);
    // A url that cannot be normalized ends the call with its error, while a blank one falls
    // through to entry and command.
    if (!n) return Error{n.error()};
    p.kind = "website";
    p.url = *n;
    p.name = site_name(*n);
  } else if (auto entry = non_blank(a.entry)) {
    p.kind = "extension";
    p.entry = *entry;
    p.name = npx_package_name(*entry);
  } else if (auto command = non_blank(a.command)) {
    p.kind = "local";
    p.command = *command;
    p.cwd = non_blank(a.cwd).value_or("");
    p.name = command_file_stem(*command);
  } else {
    return std::optional<EditorPrefill>{};
  }
  return std::optional<EditorPrefill>(std::move(p));
}

}  // namespace tavix::pagewin
