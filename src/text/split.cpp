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

}  // namespace tavix::text
