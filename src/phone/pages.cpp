// The note and file viewer pages and the app files under /phone/app/. Only
// the token (hexadecimal) is written from the request into a page; theme and
// language are fixed choices made from raw query pieces, never request text.
#include "phone/pages.h"

#include <string>

#include "i18n/i18n.h"
#include "phone/routes.h"

namespace tavix::phone::routes {
namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kJs = "text/javascript; charset=utf-8";
constexpr std::string_view kCss = "text/css; charset=utf-8";
constexpr std::string_view kJson = "application/json; charset=utf-8";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Fills the placeholders one after the other in a fixed order.
std::string fill(std::string_view tmpl, std::string_view query, const std::string& token) {
  std::string out(tmpl);
  const bool english = has_query_piece(query, "lang=en");
  replace_all(out, "{{TOKEN}}", token);
  replace_all(out, "{{THEME}}", has_query_piece(query, "theme=light") ? "light" : "dark");
  replace_all(out, "{{LANG}}", english ? "en" : "zh-CN");
  replace_all(out, "{{LANGQ}}", lang_of(query));
  return out;
}

HttpResponse no_such_file(std::string_view which) {
  return http::json_error(404, tr_fmt("没有这个文件：{which}", {{"which", which}}));
}

HttpResponse text(std::string_view body, std::string_view type) { return HttpResponse::raw(200, std::string(body), type); }

// The command bridge the dock's translation script asks for, in one line.
// English fetches the dictionary with the token; Chinese answers at once.
// Both answer the page's own data-theme, so a page served light stays light
// once the script has booted.
std::string stub_bridge(bool english, const std::string& token) {
  std::string s =
      "window.invoke=function(c){var t=document.documentElement.getAttribute('data-theme');"
      "var b=function(l,d){var o={lang:l,dict:d};if(t)o.theme=t;return o;};";
  if (english) {
    s += "if(c!=='i18n_boot')return Promise.resolve(null);"
         "return fetch('/phone/app/i18n.json?token=" +
         token +
         "',{cache:'no-store'}).then(function(r){if(!r.ok)throw new Error('status');return r.json();})"
         ".then(function(d){return d&&typeof d==='object'?b('en',d):b('zh',{});},function(){return b('zh',{});});};";
  } else {
    s += "return Promise.resolve(b('zh',{}));};";
  }
  s += "\n";
  return s;
}

}  // namespace

HttpResponse note_view(std::string_view query, const std::string& token) {
  return text(fill(embedded::phone_notes_view_html(), query, token), kHtml);
}

HttpResponse files_view(std::string_view query, const std::string& token) {
  return text(fill(embedded::phone_files_view_html(), query, token), kHtml);
}

HttpResponse note_view_asset(std::string_view name) {
  if (name == "view.js") return text(embedded::phone_notes_view_js(), kJs);
  if (name == "view.css") return text(embedded::phone_notes_view_css(), kCss);
  return no_such_file(name);
}

HttpResponse files_view_asset(std::string_view name) {
  if (name == "view.js") return text(embedded::phone_files_view_js(), kJs);
  if (name == "view.css") return text(embedded::phone_files_view_css(), kCss);
  return no_such_file(name);
}

HttpResponse app_file(std::string_view name, std::string_view query, const std::string& token) {
  if (name == "md.js") return text(embedded::ui_md_js(), kJs);
  if (name == "styles.css") return text(embedded::ui_styles_css(), kCss);
  if (name == "i18n.json") return text(embedded::en_json(), kJson);
  if (name == "i18n.js") {
    std::string body = stub_bridge(has_query_piece(query, "lang=en"), token);
    body += embedded::ui_i18n_js();
    return HttpResponse::raw(200, std::move(body), kJs);
  }
  return no_such_file(name);
}

}  // namespace tavix::phone::routes
