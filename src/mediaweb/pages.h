// The web app's pages, scripts, style sheet and dictionary, compiled into the
// program from web/media/ and ui/i18n/en.json. Any thread.
#pragma once

#include <string_view>

namespace tavix::embedded {
std::string_view media_app_html();
std::string_view media_login_html();
std::string_view media_app_js();
std::string_view media_login_js();
std::string_view media_app_css();
std::string_view en_json();
}  // namespace tavix::embedded
