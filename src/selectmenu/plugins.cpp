/*
 * Loads the plug-in manifests and turns a selection into their cards. cards() compares the
 * folder's modification time with the cached one, calls reload() when they differ, then runs each
 * loaded pattern on the text and fills in the item templates of those that match. reload() does
 * the checking up front and drops what fails it, so cards() meets only compiled patterns and items
 * of the two known kinds. The list and the time it belongs to are shared under mu_ and replaced
 * together.
 */
#include "selectmenu/plugins.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/log.h"
#include "records/schema.h"
#include "text/trim.h"
#include "text/utf8.h"
#include "websearch/search_url.h"

namespace tavix::selectmenu {

// The manifest's records, read with the program's strict reader.
struct ManifestAction {
  // Decides which of the other two fields reload() reads: text for "copy", url for "url", "open"
  // and "open_url".
  std::string type;
  std::string url;
  std::string text;
};
struct ManifestItem {
  std::string label;
  ManifestAction action;
};
struct ManifestMatch {
  // Compiled once per reload; the mode below chooses how it is applied. "find" accepts a match
  // anywhere in the selection, while no mode or any other value asks for a match of the whole
  // selection.
  std::string pattern;
  std::optional<std::string> mode;
  bool caseInsensitive = false;
};
struct Manifest {
  // Only a fallback for an empty name. Ids are not compared, so two manifests with the same id are
  // both loaded.
  std::string id;
  std::string name;
  std::int32_t priority = 0;
  ManifestMatch match;
  std::vector<ManifestItem> items;
};

}  // namespace tavix::selectmenu

namespace tavix::rec {
using namespace tavix::selectmenu;
template <>
struct Schema<ManifestAction> {
  static constexpr std::string_view name = "ManifestAction";
  static constexpr auto fields = std::make_tuple(field("type", &ManifestAction::type, kRequired),
                                                 field("url", &ManifestAction::url),
                                                 field("text", &ManifestAction::text));
  static ManifestAction base() { return {}; }
};
template <>
struct Schema<ManifestItem> {
  static constexpr std::string_view name = "ManifestItem";
  static constexpr auto fields = std::make_tuple(field("label", &ManifestItem::label, kRequired),
                                                 field("action", &ManifestItem::action, kRequired));
  static ManifestItem base() { return {}; }
};
template <>
struct Schema<ManifestMatch> {
  static constexpr std::string_view name = "Matcher";
  static constexpr auto fields = std::make_tuple(field("pattern", &ManifestMatch::pattern, kRequired),
                                                 field("mode", &ManifestMatch::mode),
                                                 field("caseInsensitive", &ManifestMatch::caseInsensitive));
  static ManifestMatch base() { return {}; }
};
// Only the match is required. A manifest without items still reads without error, and reload()
// then leaves it out of the list.
template <>
struct Schema<Manifest> {
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields = std::make_tuple(
      field("id", &Manifest::id), field("name", &Manifest::name), field("priority", &Manifest::priority),
      field("match", &Manifest::match, kRequired), field("items", &Manifest::items));
  static Manifest base() { return {}; }
};
}  // namespace tavix::rec

namespace tavix {
TAVIX_RECORD_CODECS(selectmenu::Manifest)
}

namespace tavix::selectmenu {
namespace {

// Upper and lower case are equal, so "a.JSON" counts. "a.json.bak" does not, and neither does
// ".json", whose only dot is its first character.
bool json_extension(const std::filesystem::path& p) {
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  if (ext.size() != 4) return false;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "json";
}

// Cuts at the last dot: "tools.v2.json" gives "tools.v2". A name whose only dot comes first is
// kept whole.
std::string stem_of(const std::filesystem::path& p) {
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// None when the time cannot be read, as for a folder that does not exist.
std::optional<std::filesystem::file_time_type> folder_time(const std::filesystem::path& dir) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(dir, ec);
  if (ec) return std::nullopt;
  return t;
}

// The digits of a placeholder that names a group ("1" of "{1}" or "{+1}");
// none for any other name.
std::optional<std::string_view> group_digits(std::string_view name) {
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return name;
}

// Whether `tmpl` names a group, its placeholders read as expand_template
// reads them.
bool names_a_group(std::string_view tmpl) {
  std::size_t i = 0;
  while (true) {
    std::size_t open = tmpl.find('{', i);
    if (open == std::string_view::npos) return false;
    std::size_t close = tmpl.find('}', open + 1);
    // An unclosed brace ends the search, because expand_template() copies everything from there on
    // literally.
    if (close == std::string_view::npos) return false;
    if (group_digits(tmpl.substr(open + 1, close - open - 1))) return true;
    i = close + 1;
  }
}

}  // namespace

// Scans left to right and never rescans what it has put in, so braces inside the selection stay
// literal. With two groups and group 1 being "ab", "{1}-{7}" gives "ab-{7}".
std::string expand_template(std::string_view tmpl, std::string_view text, const Match& m, bool encode) {
  // Most items are the selection itself (a copy item without a text of its own).
  if (tmpl == "{text}") return encode ? websearch::percent_encode(text) : std::string(text);
  std::string out;
  out.reserve(tmpl.size() + text.size());
  std::size_t i = 0;
  while (i < tmpl.size()) {
    std::size_t open = tmpl.find('{', i);
    if (open == std::string_view::npos) {
      out.append(tmpl.substr(i));
      break;
    }
    out.append(tmpl.substr(i, open - i));
    std::size_t close = tmpl.find('}', open + 1);
    if (close == std::string_view::npos) {
      out.append(tmpl.substr(open));
      break;
    }
    std::string_view name = tmpl.substr(open + 1, close - open - 1);
    std::optional<std::string> value;
    if (name == "text") {
      value = std::string(text);
    } else if (auto digits = group_digits(name)) {
      std::uint64_t n = 0;
      auto [p, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), n);
      // A number too large for 64 bits fails in from_chars, one past the last group fails the size
      // test, and a group that took no part has no value. In these cases value stays empty and the
      // placeholder is copied as written.
      if (ec == std::errc() && p == digits->data() + digits->size() && n < m.groups.size() && m.groups[n])
        value = *m.groups[n];
    }
    if (value)
      out += encode ? websearch::percent_encode(*value) : *value;
    else
      out.append(tmpl.substr(open, close - open + 1));
    i = close + 1;
  }
  return out;
}

void TextActions::reload(std::optional<std::filesystem::file_time_type> mtime) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // A missing folder sets ec at once, so the loop is skipped and an empty list is stored. An error
  // on the way ends the loop with the files found so far.
  for (std::filesystem::directory_iterator it(*dir_, ec), end; !ec && it != end; it.increment(ec)) {
    if (json_extension(it->path())) files.push_back(it->path());
  }
  // Component by component, each name by its bytes: "B.json" before "a.json".
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
  std::vector<Loaded> list;
  for (const auto& path : files) {
    const std::string shown = path.string();
    std::ifstream f(path, std::ios::binary);
    std::string body;
    if (f) {
      std::ostringstream ss;
      ss << f.rdbuf();
      if (!f.bad()) body = ss.str();
    }
    std::error_code fe;
    // Opening a folder for reading succeeds on some systems, so a folder named like "x.json" needs
    // its own test.
    if (!f || std::filesystem::is_directory(path, fe)) {
      log_line("sel", "插件 " + shown + " 读不了：" +
                          (std::filesystem::is_directory(path, fe) ? std::string("Is a directory") : "cannot open"));
      continue;
    }
    auto parsed = read_json_text<Manifest>(body);
    if (!parsed.ok()) {
      log_line("sel", "插件 " + shown + " 读不了：" + parsed.error());
      continue;
    }
    Manifest& mf = parsed.value();
    Loaded l;
    std::string_view nm = text::trim(mf.name), id = text::trim(mf.id);
    // The first that is not blank wins: the name, the id, then the file name without its
    // extension.
    l.name = !nm.empty() ? std::string(nm) : !id.empty() ? std::string(id) : stem_of(path);
    if (l.name.empty() || !text::utf8_valid(l.name)) l.name = "plugin";
    l.find = mf.match.mode && *mf.match.mode == "find";
    l.priority = mf.priority;
    auto m = compile_matcher(mf.match.pattern, mf.match.caseInsensitive);
    if (!m.ok()) {
      log_line("sel", "插件 " + shown + " 读不了：正则不成立（" + m.error() + "）");
      continue;
    }
    l.matcher = m.value();
    for (const auto& item : mf.items) {
      const std::string& type = item.action.type;
      if (type == "copy") {
        l.items.push_back({item.label, "copy", item.action.text.empty() ? "{text}" : item.action.text});
      } else if (type == "url" || type == "open" || type == "open_url") {
        std::string url(text::trim(item.action.url));
        if (url.empty()) continue;
        // Tested on the template, before anything is filled in. The scheme must therefore be
        // written out in lower case, and a url that begins with "{text}" is dropped even when the
        // selection is itself a web address.
        if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
          log_line("sel", "插件「" + l.name + "」的链接不是 http/https：" + url);
          continue;
        }
        l.items.push_back({item.label, "open_url", url});
      } else {
        log_line("sel", "插件「" + l.name + "」的动作类型不支持：" + type);
      }
    }
    // Looks at the kept items only. When none of their templates names a group, cards() can match
    // without copying group texts.
    for (const Item& it : l.items) l.groups = l.groups || names_a_group(it.label) || names_a_group(it.value);
    if (!l.items.empty()) list.push_back(std::move(l));
  }
  std::size_t kept = list.size();
  {
    // List and time change under one lock, so a reader cannot pair the new time with the old list.
    // The time was taken before the folder was read, so a file added meanwhile normally shows as a
    // different time on the next call and causes another reload.
    std::unique_lock lk(mu_);
    list_ = std::move(list);
    mtime_ = mtime;
  }
  log_line("sel", "读到 " + std::to_string(kept) + " 个划词插件");
}

std::vector<WeightedCard> TextActions::cards(const std::string& text) {
  if (!dir_) return {};
  auto mtime = folder_time(*dir_);
  bool current;
  {
    // This shared lock must end with its block: reload() takes mu_ exclusively and would deadlock
    // if this thread still held it.
    std::shared_lock lk(mu_);
    current = mtime_ == mtime;  // both none (no folder yet) counts as current
  }
  if (!current) reload(mtime);
  std::vector<WeightedCard> out;
  // Held through matching and template filling, because l refers into list_, which a reload on
  // another thread would replace.
  std::shared_lock lk(mu_);
  for (const Loaded& l : list_) {
    auto m = l.find ? l.matcher->find(text, l.groups) : l.matcher->whole(text, l.groups);
    if (!m) continue;
    if (out.empty()) out.reserve(8);  // room for a few matches without moving the cards
    for (const Item& it : l.items) {
      // Labels take their values unencoded. One that is too long keeps its first 120 characters
      // and gains an ellipsis, 121 characters in all.
      std::string label = expand_template(it.label, text, *m, false);
      // A label of no more bytes than the limit has no more characters either.
      if (label.size() > kPluginLabelMax && text::utf8_count(label) > kPluginLabelMax)
        label = std::string(text::utf8_first_chars(label, kPluginLabelMax)) + "…";
      // Only addresses are percent-encoded; a copied value keeps the characters of the selection.
      std::string value = expand_template(it.value, text, *m, it.kind == "open_url");
      out.push_back({l.priority, SelectCard{l.name, std::move(label), it.kind, std::move(value), ""}});
    }
  }
  return out;
}

}  // namespace tavix::selectmenu
