/*
 * Sorts a selected text into classes by regular expression and turns each class that matches into
 * action cards. The patterns are compiled on first use and shared after that. build_select_cards()
 * adds the built-in cards in table order, then the plug-ins' cards, and only then sorts by weight
 * and cuts the list. A pattern match alone is not enough for paths and web addresses, which must
 * also exist on disk or pass url_candidate().
 */
#include "selectmenu/cards.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/log.h"
#include "i18n/i18n.h"
#include "selectmenu/matcher.h"
#include "url/url.h"

namespace tavix::selectmenu {
namespace {

enum class TextClass { Plate, Email, Path, Color, Url, Any };

struct Builtin {
  TextClass cls;
  const char* tag;
  const char* pattern;
  bool case_insensitive;
};

// The row's position sets the weight of its cards, so moving or inserting a row changes the
// ranking. More than one row can match a text: "example.com" fits both the web address row and the
// last one, and gets cards from each.
constexpr Builtin kBuiltins[] = {
    {TextClass::Plate, "车牌号",
     "^[京津沪渝冀豫云辽黑湘皖鲁新苏浙赣鄂桂甘晋蒙陕吉闽贵粤青藏川宁琼使领][A-Z][A-Z0-9]{5,6}[学警挂港澳]?$", true},
    {TextClass::Email, "邮箱", "^[A-Za-z0-9._%+\\-]+@[A-Za-z0-9.\\-]+\\.[A-Za-z]{2,}$", false},
    // The Windows forms as the stored patterns know them, and an absolute
    // POSIX path: "/" and at least one more character.
    {TextClass::Path, "文件路径", "^(?:[A-Za-z]:[\\\\/]|\\\\\\\\|%[A-Za-z0-9_.() ]+%[\\\\/]|/).+$", false},
    {TextClass::Color, "颜色", "^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$", false},
    {TextClass::Url, "网址",
     "^(?:[A-Za-z][A-Za-z0-9+.\\-]*://)?(?:[A-Za-z0-9](?:[A-Za-z0-9\\-]*[A-Za-z0-9])?\\.)+[A-Za-z]{2,}(?::[0-9]{1,5})?(?:[/?#][^\\s]*)?$",
     false},
    {TextClass::Any, "网页搜索", "^.+$", false},
};

struct Compiled {
  const Builtin* def;
  std::int32_t weight;
  std::shared_ptr<const Matcher> matcher;
};

const std::vector<Compiled>& builtin_matchers() {
  static const std::vector<Compiled> table = [] {
    std::vector<Compiled> out;
    std::int32_t order = 0;
    for (const Builtin& b : kBuiltins) {
      auto m = compile_matcher(b.pattern, b.case_insensitive);
      // A pattern that fails to compile is logged and left out, but order still advances, so the
      // other rows keep their weights. The colour row, at index 3, gets 30 - 5 * 3 = 15 either
      // way. Keeping &b is fine because kBuiltins has static storage.
      if (m.ok())
        out.push_back({&b, 30 - 5 * order, m.value()});
      else
        log_line("sel", std::string("built-in pattern ") + b.tag + ": " + m.error());
      ++order;
    }
    return out;
  }();
  return table;
}

// Changes only the bytes a to z, so the UTF-8 bytes of a plate's leading Chinese character come
// through untouched.
std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool exists_on_disk(const std::string& text) {
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(text, ec);
  return !ec && std::filesystem::exists(st);
}

// The accent is not compared: two cards that differ only in accent count as duplicates.
bool same_card(const SelectCard& a, const SelectCard& b) {
  return a.source == b.source && a.label == b.label && a.kind == b.kind && a.value == b.value;
}

// The first of two equal cards stays with its own weight, even when the later one weighs more.
// Built-in cards are added first, so they win over a plug-in's copy.
void add(std::vector<WeightedCard>& list, std::int32_t weight, SelectCard c) {
  for (const auto& w : list)
    if (same_card(w.card, c)) return;
  list.push_back({weight, std::move(c)});
}

}  // namespace

// The prefix goes on before parsing, so "example.com:8080/x" is read as a host with a port and not
// as a scheme named "example.com". The result is the candidate string itself, not the parser's
// form of it.
std::optional<std::string> url_candidate(const std::string& text) {
  std::string cand = text.find("://") != std::string::npos ? text : "https://" + text;
  auto u = url::parse(cand);
  if (!u.ok()) return std::nullopt;
  const auto& scheme = u.value().scheme();
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (!u.value().has_host() || u.value().hostname.empty()) return std::nullopt;
  return cand;
}

std::vector<SelectCard> build_select_cards(const std::string& text, CardInputs in) {
  std::vector<WeightedCard> list;
  list.reserve(8 + in.plugins.size());
  for (const Compiled& c : builtin_matchers()) {
    if (!c.matcher->whole(text, false)) continue;
    std::string tag = tr(c.def->tag);
    auto card = [&](const char* label, const char* kind, std::string value, std::string accent = {}) {
      add(list, c.weight, SelectCard{tag, tr(label), kind, std::move(value), std::move(accent)});
    };
    switch (c.def->cls) {
      case TextClass::Plate: {
        std::string up = ascii_upper(text);
        card("复制车牌号", "copy", up);
        // The label names the engine, so this card needs one to be known. The upper-case plate is
        // used for the label and the value alike.
        if (in.engine)
          add(list, c.weight,
              SelectCard{tag, tr_fmt("用 {engine} 搜索「{text}」", {{"engine", *in.engine}, {"text", up}}),
                         "search_builtin", up, ""});
        break;
      }
      case TextClass::Email:
        card("复制邮箱", "copy", text);
        card("写邮件", "mailto", "mailto:" + text);
        break;
      case TextClass::Path: {
        bool exists = in.path_exists ? in.path_exists(text) : exists_on_disk(text);
        if (!exists) break;
        card("在资源管理器中显示", "reveal_path", text);
        card("用默认程序打开", "open_path", text);
        card("复制路径", "copy", text);
        break;
      }
      case TextClass::Color:
        card("复制颜色值", "copy", text, text);
        break;
      case TextClass::Url:
        // Opening uses the candidate with its scheme, while copying gives back the text as it was
        // selected.
        if (auto cand = url_candidate(text)) {
          card("用默认浏览器打开", "open_url", *cand);
          card("复制网址", "copy", text);
        }
        break;
      case TextClass::Any:
        card("用浏览器搜", "search_builtin", text);
        card("使用 Chrome 搜索", "search_chrome", text);
        card("使用 Edge 搜索", "search_edge", text);
        break;
    }
  }
  for (auto& p : in.plugins) add(list, p.weight, std::move(p.card));
  // The order by weight over positions, so the cards themselves move once.
  std::vector<std::size_t> order(list.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Has to be stable, as equal weights keep the order they were added in. For an existing path
  // with three cards at 20, three searches at 5 and one new plug-in card at 20, the positions come
  // out as 0, 1, 2, 6, 3, 4, 5, and the limit of six drops the Edge search.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return list[a].weight > list[b].weight; });
  std::vector<SelectCard> out;
  out.reserve(std::min(kMaxCards, order.size()));
  for (std::size_t i : order) {
    if (out.size() == kMaxCards) break;
    out.push_back(std::move(list[i].card));
  }
  return out;
}

}  // namespace tavix::selectmenu
