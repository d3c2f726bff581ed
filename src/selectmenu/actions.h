// Running a card: the closed set of eight verbs, checked again here
// whatever the card came from, so a plug-in's card can never do more than
// these allow.
//
// Threads: run_select_action() runs on the asynchronous runtime (a card
// click) or the worker (a guided confirm); the ports it calls reach the
// main thread themselves where they need it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavix::selectmenu {

struct ActionPorts {
  std::function<void(const std::string& target)> open;     // the opener port's open
  std::function<void(const std::string& path)> reveal;     // the opener port's reveal
  std::function<Status(const std::string& text)> copy;     // ClipWriter::set_text
  // The default engine's address for the text and its display name; none
  // when no usable engine is configured.
  std::function<std::optional<std::pair<std::string, std::string>>(const std::string& text)> search;
  std::function<Status(const std::string& browser, const std::string& url)> browser;  // open_in_browser
  std::function<Status(const std::string& url, const std::string& title)> site;     // open_url_in_site_window
  std::function<bool(const std::string& path)> exists;  // null: the file system, links followed
};

bool is_plausible_email(std::string_view text);

Status run_select_action(const ActionPorts& ports, const std::string& kind, const std::string& value);

}  // namespace tavix::selectmenu
