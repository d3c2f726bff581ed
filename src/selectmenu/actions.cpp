/*
 * Carries out one card: run_select_action() picks a branch by the kind string, checks the value
 * again and hands it to a port. The search kinds go through searched(), which first turns the text
 * into an engine address and then calls the branch's own continuation with it. Nothing is kept
 * between calls; the outcome is the returned Status, and an unknown kind is an error.
 */
#include "selectmenu/actions.h"

#include <filesystem>

#include "i18n/i18n.h"
#include "text/trim.h"
#include "text/utf8.h"
#include "url/url.h"

namespace tavix::selectmenu {
namespace {

// Bytes that do not decode are stepped over, not counted as white space. The loop needs st.len to
// be at least 1 for them too, or it would not end.
bool has_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto st = text::utf8_decode_at(s, i);
    if (st.ok && text::is_white_space(st.cp)) return true;
    i += st.len;
  }
  return false;
}

bool path_there(const ActionPorts& p, const std::string& path) {
  if (p.exists) return p.exists(path);
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(st);
}

Status searched(const ActionPorts& p, const std::string& value,
                const std::function<Status(const std::string& url, const std::string& name)>& then) {
  auto s = p.search ? p.search(value) : std::nullopt;
  if (!s) return err(tr("没有可用的搜索引擎"));
  return then(s->first, s->second);
}

}  // namespace

bool is_plausible_email(std::string_view text) {
  auto at = text.find('@');
  if (at == std::string_view::npos || at == 0 || at == text.size() - 1) return false;
  if (has_white_space(text)) return false;
  std::string_view domain = text.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.front() == '.') return false;
  return text.back() != '.';
}

Status run_select_action(const ActionPorts& p, const std::string& kind, const std::string& value) {
  if (kind == "copy") return p.copy ? p.copy(value) : err("no clipboard");
  if (kind == "mailto") {
    std::string_view address = value;
    while (address.rfind("mailto:", 0) == 0) address.remove_prefix(7);
    if (!is_plausible_email(address)) return err(tr("认不出这个邮箱地址"));
    if (p.open) p.open(value);
    return {};
  }
  if (kind == "open_url") {
    auto u = url::parse(value);
    if (!u.ok()) return err(u.error());  // the parser's own words, never translated
    const auto& scheme = u.value().scheme();
    if (scheme != "http" && scheme != "https") return err(tr("只支持 http/https 链接"));
    if (p.open) p.open(value);
    return {};
  }
  if (kind == "open_path" || kind == "reveal_path") {
    // Looked up again at run time, since the entry may have gone after the card was built.
    if (!path_there(p, value)) return err(tr("文件不存在"));
    if (kind == "open_path") {
      if (p.open) p.open(value);
    } else if (p.reveal) {
      p.reveal(value);
    }
    return {};
  }
  if (kind == "search_edge" || kind == "search_chrome") {
    return searched(p, value, [&](const std::string& url, const std::string&) -> Status {
      if (!p.browser) return err("no browser");
      return p.browser(kind == "search_edge" ? "edge" : "chrome", url);
    });
  }
  if (kind == "search_builtin") {
    return searched(p, value, [&](const std::string& url, const std::string& name) -> Status {
      if (!p.site) return err("no site window");
      return p.site(url, std::string(text::trim(name)));
    });
  }
  return err(tr_fmt("认不出的动作：{kind}", {{"kind", kind}}));
}

}  // namespace tavix::selectmenu
