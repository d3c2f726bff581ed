// Splitting of the small separated lists that preferences hold ("a, b,c").
// Pure functions, any thread.
#pragma once

#include <string_view>
#include <vector>

namespace tavix::text {

// Calls f with every part between separators, as written: blanks and empty
// parts included, one call for an empty text.
template <typename F>
void for_each_part(std::string_view text, char sep, F&& f) {
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = text.find(sep, pos);
    f(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    if (end == std::string_view::npos) return;
    pos = end + 1;
  }
}

// The parts of a comma-separated list, each trimmed of Unicode white space,
// blank ones left out, in order (repeats kept).
std::vector<std::string_view> comma_list(std::string_view text);

// Whether the comma-separated list holds `name` as one of its parts (each
// part trimmed as above; exact, case-sensitive).
bool comma_list_has(std::string_view list, std::string_view name);

}  // namespace tavix::text
