// The viewer pages and app files the phone server hands out, compiled into
// the program from web/phone/ and ui/ (the dock's own Markdown engine,
// shared style sheet, translation script and English dictionary, byte for
// byte). Any thread.
#pragma once

#include <string_view>

namespace tavix::embedded {
std::string_view phone_notes_view_html();
std::string_view phone_notes_view_js();
std::string_view phone_notes_view_css();
std::string_view phone_files_view_html();
std::string_view phone_files_view_js();
std::string_view phone_files_view_css();
std::string_view ui_md_js();
std::string_view ui_styles_css();
std::string_view ui_i18n_js();
std::string_view en_json();
}  // namespace tavix::embedded
