/*
 * Turns typed text into the URL parser's form of an http or https address, or a translated error.
 */
#include "weburl/weburl.h"

#include "i18n/i18n.h"
#include "text/trim.h"
#include "url/url.h"

namespace tavix::weburl {

Result<std::string> normalize_url(std::string_view text) {
  std::string_view t = text::trim(text);
  if (t.empty()) return err(tr("网址不能为空"));
  std::string full = t.find("://") == std::string_view::npos ? "https://" + std::string(t) : std::string(t);
  auto parsed = url::parse(full);
  if (!parsed.ok()) return err(tr_fmt("网址无效: {e}", {{"e", parsed.error()}}));
  if (parsed->scheme() != "http" && parsed->scheme() != "https")
    return err(tr_fmt("暂只支持 http/https，当前: {other}", {{"other", parsed->scheme()}}));
  return parsed->href;
}

}  // namespace tavix::weburl
