// What the selected text is, and the action cards that fit it: a Chinese
// licence plate, an e-mail address, an existing file path (an absolute
// POSIX path, or a Windows form as written), a colour, a web address, and
// any text (web searches). Built-in and plug-in cards are ordered by
// weight (built-ins 30, 25, 20, 15, 10, 5 in that order; plug-ins their
// priority), equal weights in the order added, duplicates dropped, at most
// six kept.
//
// Threads: the worker's. The built-in patterns are compiled once under a
// one-time guard and shared.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/menu.h"

namespace tavix::selectmenu {

inline constexpr std::size_t kMaxCards = 6;

struct WeightedCard {
  std::int32_t weight = 0;
  SelectCard card;
};

struct CardInputs {
  // The default engine's display name (first_engine_field); none: no engine.
  std::optional<std::string> engine;
  // The plug-ins' cards for this text, in their order.
  std::vector<WeightedCard> plugins;
  // Whether a file-system entry exists at the text as written (links
  // followed); null: the file system.
  std::function<bool(const std::string&)> path_exists;
};

std::vector<SelectCard> build_select_cards(const std::string& text, CardInputs in);

// The address test of the web-address class: the candidate ("https://" put
// in front without "://") when it parses as http(s) with a host.
std::optional<std::string> url_candidate(const std::string& text);

}  // namespace tavix::selectmenu
