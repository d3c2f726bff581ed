#include "ctxmenu/ctx_norm.h"

#include <array>
#include <vector>

#include "http/text.h"

namespace tavix::ctxmenu {
namespace {

constexpr std::array<std::string_view, 4> kGroupWords = {"generic", "site", "explorer", "browser"};

template <typename F>
void for_each_part(std::string_view text, F&& f) {
  size_t pos = 0;
  for (;;) {
    size_t end = text.find(',', pos);
    f(http::trim_ws(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos)));
    if (end == std::string_view::npos) return;
    pos = end + 1;
  }
}

}  // namespace

uint8_t parse_ctx_groups(std::string_view text) {
  uint8_t mask = 0;
  for_each_part(text, [&](std::string_view part) {
    const std::string word = http::ascii_lower(part);
    for (size_t i = 0; i < kGroupWords.size(); ++i)
      if (word == kGroupWords[i]) mask |= static_cast<uint8_t>(1u << i);
  });
  return mask ? mask : kAllGroups;
}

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
  for_each_part(text, [&](std::string_view part) {
    if (part.empty()) return;
    std::string name = http::ascii_lower(part);
    for (const auto& k : kept)
      if (k == name) return;
    kept.push_back(std::move(name));
  });
  std::string out;
  for (const auto& k : kept) {
    if (!out.empty()) out += ',';
    out += k;
  }
  return out;
}

}  // namespace tavix::ctxmenu
