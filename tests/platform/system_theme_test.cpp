#include "platform/system_theme.h"

#include <gtest/gtest.h>

namespace tavix::platform {
namespace {

TEST(SystemTheme, OneRuleForStartAndChange) {
  struct Row {
    std::optional<std::string_view> scheme;
    std::string_view theme;
    bool prefer_dark;
    bool light;
  };
  const Row rows[] = {
      {std::nullopt, "Adwaita", false, true},
      {std::nullopt, "Adwaita-dark", false, false},  // a dark desktop by its theme name alone
      {std::nullopt, "Yaru-DARK", false, false},
      {std::nullopt, "Adwaita", true, false},
      {"default", "Adwaita-dark", false, false},     // no explicit scheme: the name decides
      {"default", "Adwaita", false, true},
      {"prefer-dark", "Adwaita", false, false},      // an explicit scheme wins
      {"prefer-light", "Adwaita-dark", true, true},
      {"", "", false, true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(theme_is_light(r.scheme, r.theme, r.prefer_dark), r.light)
        << (r.scheme ? *r.scheme : "(none)") << " " << r.theme << " " << r.prefer_dark;
  }
}

}  // namespace
}  // namespace tavix::platform
