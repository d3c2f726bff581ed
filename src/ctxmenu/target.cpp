/*
 * Works out what a middle click is about: the program's group, a file manager's folder and
 * selection, and the usable part of a selected text. A program name is looked up in a fixed table
 * and the preference mask may then reduce its group to Generic. File-manager answers arrive
 * through futures with a bounded wait each, and a late or failed answer leaves its field absent
 * instead of failing the menu.
 */
#include "ctxmenu/target.h"

#include <array>
#include <utility>

#include "platform/uri_list.h"
#include "text/ascii.h"

namespace tavix::ctxmenu {
namespace {

// The programs that get a group of their own; every other program is Generic.
constexpr std::array<std::pair<std::string_view, Group>, 22> kKnownPrograms = {{
    {"tavixdock.exe", Group::Site},
    {"explorer.exe", Group::Explorer},
    {"chrome.exe", Group::Browser},
    {"msedge.exe", Group::Browser},
    {"brave.exe", Group::Browser},
    {"vivaldi.exe", Group::Browser},
    {"firefox.exe", Group::Browser},
    {"thunar", Group::Explorer},
    {"nautilus", Group::Explorer},
    {"nemo", Group::Explorer},
    {"caja", Group::Explorer},
    {"pcmanfm", Group::Explorer},
    {"pcmanfm-qt", Group::Explorer},
    {"dolphin", Group::Explorer},
    {"chrome", Group::Browser},
    {"chromium", Group::Browser},
    {"msedge", Group::Browser},
    {"brave", Group::Browser},
    {"vivaldi-bin", Group::Browser},
    {"firefox", Group::Browser},
    {"firefox-esr", Group::Browser},
    {"tavixdock", Group::Site},
}};

// Tests ASCII bytes only and does not depend on the locale, so the bytes of a multi-byte UTF-8
// character never match.
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string_view group_name(Group g) {
  switch (g) {
    case Group::Site: return "Site";
    case Group::Explorer: return "Explorer";
    case Group::Browser: return "Browser";
    default: return "Generic";
  }
}

// The comparison is exact, so the caller has to pass the name in lower case: "firefox" is a
// Browser, "Firefox" is Generic.
Group ctx_target_group(std::string_view exe) {
  for (const auto& [name, g] : kKnownPrograms)
    if (name == exe) return g;
  return Group::Generic;
}

Group masked_group(Group g, std::uint32_t mask) {
  // The enum value is the bit's position, so renumbering Group changes the meaning of stored
  // masks. Explorer is 2, its bit is 4: mask 15 keeps it, while mask 11 turns it into Generic.
  std::uint32_t bit = 1u << static_cast<unsigned>(g);
  return (mask & bit) ? g : Group::Generic;
}

std::string describe_ctx_target(Group g, bool has_site_label, const CtxTarget& t,
                                const std::optional<std::string>& strip_size) {
  if (has_site_label && t.site) {
    std::string s = "（站点窗口 " + t.site->label + "，" + t.site->url.value_or("拿不到网址");
    if (t.site->on_top) s += "，置顶";
    s += strip_size ? "，尺寸条 " + *strip_size : std::string("，没尺寸条");
    return s + "）";
  }
  if (t.folder) {
    if (g == Group::Explorer) {
      std::string sel = t.selected_paths ? "选中 " + std::to_string(t.selected_paths->size()) + " 项" : "没读到选中项";
      return "（文件夹 " + *t.folder + "，" + sel + "）";
    }
    return "（文件夹 " + *t.folder + "）";
  }
  return g == Group::Explorer ? "（拿不到文件夹路径）" : "";
}

std::optional<std::string> folder_of_location(std::string_view text) {
  std::string path;
  if (text::starts_with_ascii_nocase(text, "file:")) {
    auto local = platform::local_file_path(text);
    if (!local) return std::nullopt;
    path = std::move(*local);
  } else {
    path = std::string(text);
  }
  // Relative text and other schemes stop here. The loop below keeps at least one character, so
  // "/a//" becomes "/a" and "/" stays "/".
  if (path.empty() || path[0] != '/') return std::nullopt;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Takes the answers by value because get() uses a future up. With the default wait the two steps
// together take at most about 500 ms.
ExplorerInfo explorer_info(std::optional<FileManagerAnswers> answers, std::chrono::milliseconds each) {
  ExplorerInfo info;
  // Waiting on a future without shared state is undefined, hence the valid() test before each
  // wait.
  if (!answers || !answers->location.valid()) return info;
  if (answers->location.wait_for(each) != std::future_status::ready) return info;
  std::optional<std::string> location;
  try {
    location = answers->location.get();
  } catch (const std::future_error&) {
    return info;  // the sampler ended first
  }
  if (!location) return info;
  info.folder = folder_of_location(*location);
  // The selection holds bare names, which are of no use without a folder to join them to.
  if (!info.folder || !answers->selection.valid()) return info;
  if (answers->selection.wait_for(each) != std::future_status::ready) return info;
  std::optional<std::vector<std::string>> names;
  try {
    names = answers->selection.get();
  } catch (const std::future_error&) {
    return info;
  }
  if (!names) return info;
  std::vector<std::string> paths;
  // The root already ends in the separator: an empty base gives "/x" instead of "//x".
  std::string base = *info.folder == "/" ? "" : *info.folder;
  for (const auto& n : *names)
    if (!n.empty()) paths.push_back(base + "/" + n);
  // Set even when the list is empty, so that rows_for can tell "nothing selected" from "could not
  // be read".
  info.selected_paths = std::move(paths);
  return info;
}

std::optional<std::string> trimmed_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  size_t b = 0, e = text->size();
  while (b < e && is_space(static_cast<unsigned char>((*text)[b]))) ++b;
  while (e > b && is_space(static_cast<unsigned char>((*text)[e - 1]))) --e;
  // The rest is the half-open range from b to e. For " a b\n" b is 1 and e is 4, which gives "a
  // b"; the inner space stays.
  if (b == e) return std::nullopt;
  return text->substr(b, e - b);
}

}  // namespace tavix::ctxmenu
