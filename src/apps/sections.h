// The heading an application is listed under: "A" to "Z" for a Latin
// letter or a level-1 hanzi of GB2312 (by its reading), "#" for digits,
// punctuation, symbols and other characters without the Alphabetic
// property, "其他" for any other letter (accented Latin, Greek, kana,
// characters outside GB2312's first level).
//
// Threads: safe from any thread; the boundary table is built once.
#pragma once

#include <string>
#include <string_view>

namespace tavix::apps {

inline constexpr std::string_view kOtherSection = "其他";

std::string section_of(std::string_view name);

// 0 to 25 for "A" to "Z", 26 for "#", 27 for any other.
int section_rank(std::string_view section);

}  // namespace tavix::apps
