/*
 * Reads and rewrites the comma-separated preference texts. Group words pass through a bit mask,
 * which removes repeats and fixes their order, while program names keep the order in which they
 * were first given.
 */
#include "ctxmenu/ctx_norm.h"

#include <algorithm>
#include <array>
#include <vector>

#include "text/ascii.h"
#include "text/split.h"

namespace tavix::ctxmenu {
namespace {

// The index is the bit number, so the order must match CtxGroup: "explorer" at 2 gives 1 << 2 = 4.
constexpr std::array<std::string_view, 4> kGroupWords = {"generic", "site", "explorer", "browser"};

}  // namespace

uint8_t parse_ctx_groups(std::string_view text) {
  uint8_t mask = 0;
  for (std::string_view part : text::comma_list(text)) {
    const std::string word = text::ascii_lower(part);
    for (size_t i = 0; i < kGroupWords.size(); ++i)
      if (word == kGroupWords[i]) mask |= static_cast<uint8_t>(1u << i);
  }
  return mask ? mask : kAllGroups;
}

// "Browser,foo,site" gives mask 8 | 2 = 10 and so "site,browser"; a text with no known word comes
// back as all four.
std::string normalize_ctx_groups(std::string_view text) {
  const uint8_t mask = parse_ctx_groups(text);
  std::string out;
  for (size_t i = 0; i < kGroupWords.size(); ++i) {
    if (!(mask & (1u << i))) continue;
    if (!out.empty()) out += ',';
    out += kGroupWords[i];
  }
  return out;
}

std::string normalize_ctx_exclude(std::string_view text) {
  std::vector<std::string> kept;
  for (std::string_view part : text::comma_list(text)) {
    std::string name = text::ascii_lower(part);
    if (std::find(kept.begin(), kept.end(), name) == kept.end()) kept.push_back(std::move(name));
  }
  std::string out;
  for (const auto& k : kept) {
    if (!out.empty()) out += ',';
    out += k;
  }
  return out;
}

}  // namespace tavix::ctxmenu
