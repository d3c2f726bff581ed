/*
 * Splits comma lists into views of the caller's text, which must outlive them. Blank parts are
 * dropped before the membership test, so an empty name never matches.
 */
#include "text/split.h"

#include "text/trim.h"

namespace tavix::text {

std::vector<std::string_view> comma_list(std::string_view text) {
  std::vector<std::string_view> out;
  for_each_part(text, ',', [&](std::string_view part) {
    part = trim(part);
    if (!part.empty()) out.push_back(part);
  });
  return out;
}

bool comma_list_has(std::string_view list, std::string_view name) {
  for (std::string_view part : comma_list(list))
    if (part == name) return true;
  return false;
}

}  // namespace tavix::text
