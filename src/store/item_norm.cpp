/*
 * Brings an item into the one form the store keeps. normalize_item first settles the fields shared
 * by the kinds, then takes the branch of its kind, which checks the required fields and empties
 * those that belong to other kinds. It works on its own copy, so a refused item leaves the
 * caller's data alone.
 */
#include "store/item_norm.h"

#include "i18n/i18n.h"
#include "icon/local_ref.h"
#include "text/ascii.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::store {
namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

bool is_one_of(const std::string& v, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (v == w) return true;
  return false;
}

// The optional address of local, remote and extension items.
Status optional_url(Item& it) {
  // Blank means no address and is accepted; other text must pass normalize_url, whose error goes
  // back to the user.
  std::string u = trimmed(it.url);
  if (u.empty()) {
    it.url.clear();
    return {};
  }
  auto n = normalize_url(u);
  if (!n.ok()) return Error{n.error()};
  it.url = std::move(n).value();
  return {};
}

}  // namespace

Result<Item> normalize_item(Item it) {
  // An unknown or empty kind becomes a website, so it then needs a valid address and loses its
  // command.
  if (!is_one_of(it.kind, {"local", "remote", "extension", "indicator"})) it.kind = "website";
  if (!is_one_of(it.size, {"phone", "small", "medium", "large"})) it.size = "large";
  if (it.color.empty()) it.color = std::string(kDefaultTileColor);
  // Trimmed before the cut, so leading spaces do not use up the limit: "  12345678" gives
  // "123456".
  it.badge = std::string(text::utf8_first_chars(text::trim(it.badge), kBadgeMaxChars));
  if (it.badgeColor.empty()) it.badgeColor = std::string(kDefaultBadgeColor);
  it.icon = icon::normalize_icon_ref(it.icon);

  if (it.kind == "website") {
    auto u = normalize_url(it.url);
    if (!u.ok()) return Error{u.error()};
    it.url = std::move(u).value();
    // Emptied so that an item switched from another kind carries no leftover command, script or
    // host.
    for (auto* f : {&it.command, &it.cwd, &it.host, &it.repo, &it.entry, &it.urlHint, &it.script}) f->clear();
    it.port = 0;
  } else if (it.kind == "local") {
    it.command = trimmed(it.command);
    // Tested after trimming, so a command of spaces counts as missing.
    if (it.command.empty()) return err(tr("本地运行需要填写启动命令"));
    TAVIX_TRY(optional_url(it));
    for (auto* f : {&it.host, &it.repo, &it.entry, &it.script}) f->clear();
  } else if (it.kind == "remote") {
    it.host = trimmed(it.host);
    it.command = trimmed(it.command);
    if (it.host.empty()) return err(tr("远程运行需要填写 SSH 主机"));
    if (it.command.empty()) return err(tr("远程运行需要填写启动命令"));
    TAVIX_TRY(optional_url(it));
    for (auto* f : {&it.cwd, &it.repo, &it.entry, &it.script}) f->clear();
  } else if (it.kind == "extension") {
    it.repo = trimmed(it.repo);
    it.entry = trimmed(it.entry);
    // Only the entry is required; repo may stay empty.
    if (it.entry.empty()) return err(tr("扩展需要填写运行入口"));
    TAVIX_TRY(optional_url(it));
    for (auto* f : {&it.host, &it.command, &it.script}) f->clear();
  } else {  // indicator: an address it cannot use is dropped, not refused
    std::string u = trimmed(it.url);
    // The empty Error only stands for "no address", so blank and invalid text both end as an empty
    // url. script and cwd are kept.
    auto n = u.empty() ? Result<std::string>(Error{}) : normalize_url(u);
    it.url = n.ok() ? std::move(n).value() : std::string();
    for (auto* f : {&it.command, &it.host, &it.repo, &it.entry, &it.urlHint}) f->clear();
    it.port = 0;
  }
  return it;
}

}  // namespace tavix::store
