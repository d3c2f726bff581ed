/*
 * Checks how a program's language and theme are chosen and how its pages learn of them. A stored
 * preference and the user's locale decide the english flag in UiState, and the theme preference
 * and the system's light flag decide the theme. i18n_boot() turns that state into the JSON a page
 * starts with, and apply_lang() sends a later switch to the open windows. The tests set the state
 * by hand and compare exact text, since the pages receive these strings as they are.
 */
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "i18n/boot.h"
#include "i18n/dictionary.h"
#include "i18n/i18n.h"
#include "i18n/lang.h"
#include "i18n/theme.h"
#include "platform/fake_shell.h"

namespace tavix {
namespace {

// A program's language and theme flags, as a test sets them.
class Flags : public ::testing::Test {
 protected:
  // The framework builds a new fixture for each test, so flags set in one test do not reach the
  // next.
  UiState ui_;
};

// The exact codes "zh" and "en" beat the locale, and other values fall back to it. {"ZH", "de_DE"}
// is therefore English: the capitals are not a code, and the locale is German. "zhx_CN" shows that
// starting with "zh" is not enough.
TEST_F(Flags, LanguageTable) {
  struct Case {
    const char* lang;
    const char* locale;
    bool english;
  };
  const Case cases[] = {
      {"zh", "de_DE.UTF-8", false}, {"en", "zh_CN.UTF-8", true},
      // Anything else follows the locale: every Chinese locale is Chinese.
      {"system", "zh_CN.UTF-8", false}, {"system", "zh_TW.UTF-8", false},
      {"system", "zh_HK", false},       {"system", "zh", false},
      {"system", "zh_SG.GB2312@stroke", false},
      {"system", "de_DE.UTF-8", true},  {"system", "C", true},
      {"system", "POSIX", true},        {"system", "", true},
      {"system", "zhx_CN", true},       {"system", "en_US.UTF-8", true},
      // Only the exact lower-case codes count.
      {"", "zh_CN.UTF-8", false},       {"ZH", "de_DE", true},
      {"english", "zh_TW", false},      {"EN", "zh_CN", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " / " + c.locale);
    EXPECT_EQ(english_for_pref(c.lang, c.locale), c.english);
  }
}

TEST_F(Flags, LocaleVariablesInPosixOrder) {
  std::map<std::string, std::string, std::less<>> vars;
  // Holds vars by reference, so each change below is seen by the next call.
  EnvLookup env = [&vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  EXPECT_EQ(system_ui_locale(env), "");
  // Variables are added from the weakest to the strongest, so each new value has to displace the
  // answer before it.
  vars["LANG"] = "de_DE.UTF-8";
  EXPECT_EQ(system_ui_locale(env), "de_DE.UTF-8");
  vars["LC_MESSAGES"] = "zh_TW.UTF-8";
  EXPECT_EQ(system_ui_locale(env), "zh_TW.UTF-8");
  vars["LC_ALL"] = "";  // empty counts as unset
  EXPECT_EQ(system_ui_locale(env), "zh_TW.UTF-8");
  vars["LC_ALL"] = "en_GB.UTF-8";
  EXPECT_EQ(system_ui_locale(env), "en_GB.UTF-8");
}

// The result says whether the english flag changed, not whether the preference was accepted.
// Repeating "en" therefore gives false.
TEST_F(Flags, SetLanguageReportsAChange) {
  UiState chinese_user("zh_CN.UTF-8");
  EXPECT_FALSE(set_language_from_pref(chinese_user, "system"));
  EXPECT_FALSE(chinese_user.english);
  EXPECT_TRUE(set_language_from_pref(chinese_user, "en"));
  EXPECT_TRUE(chinese_user.english);
  EXPECT_FALSE(set_language_from_pref(chinese_user, "en"));
  UiState french_user("fr_FR.UTF-8");
  // Set by hand so that "system", which means English for a French locale, is no change.
  french_user.english = true;
  EXPECT_FALSE(set_language_from_pref(french_user, "system"));
  EXPECT_TRUE(set_language_from_pref(french_user, "zh"));
  EXPECT_FALSE(french_user.english);
  EXPECT_TRUE(set_language_from_pref(chinese_user, "system"));  // each follows its own user's locale
  EXPECT_FALSE(chinese_user.english);
}

TEST_F(Flags, ThemeResolution) {
  EXPECT_EQ(theme_pref_from("dark"), 0);
  EXPECT_EQ(theme_pref_from("light"), 1);
  EXPECT_EQ(theme_pref_from("system"), 2);
  // Names are case-sensitive, and an unknown one means following the system.
  EXPECT_EQ(theme_pref_from("Light"), 2);
  EXPECT_EQ(theme_pref_from(""), 2);
  struct Case {
    uint8_t pref;
    bool light;
    const char* want;
  };
  // The first two cases set the system flag against the preference to show that it is ignored.
  // Only preference 2 reads it.
  for (auto c : {Case{0, true, "dark"}, Case{1, false, "light"}, Case{2, false, "dark"},
                 Case{2, true, "light"}}) {
    ui_.theme_pref = c.pref;
    ui_.system_light = c.light;
    EXPECT_STREQ(resolved_theme(ui_), c.want);
  }
}

TEST_F(Flags, BootAnswersLangThemeDictInThatOrder) {
  EXPECT_EQ(i18n_boot(ui_), R"({"lang":"zh","theme":"dark","dict":{}})");
  ui_.system_light = true;
  EXPECT_EQ(i18n_boot(ui_), R"({"lang":"zh","theme":"light","dict":{}})");

  ui_.english = true;
  ui_.theme_pref = 0;
  const std::string boot = i18n_boot(ui_);
  // The key order is checked on the raw text, because nlohmann::json sorts its keys when parsing
  // and would hide a wrong order.
  ASSERT_EQ(boot.rfind(R"({"lang":"en","theme":"dark","dict":{)", 0), 0u) << boot.substr(0, 80);
  auto j = nlohmann::json::parse(boot);
  EXPECT_EQ(j["dict"].size(), i18n::dictionary().size());
  EXPECT_EQ(j["dict"]["设置"], "Settings");
  EXPECT_EQ(j["dict"]["版本 {v}（{kind}）"], "Version {v} ({kind})");
  EXPECT_EQ(boot.find('\n'), std::string::npos);  // compact
}

TEST_F(Flags, ApplyLangReachesEveryWindowAndIgnoresFailures) {
  platform::FakeShell shell;
  for (const char* label : {"dock", "settings", "search"}) {
    platform::WindowOptions o;
    o.label = label;
    ASSERT_TRUE(shell.create_window(o).ok());
  }
  // One window's evaluation fails, and the other two must still get their script.
  shell.fail_eval("settings", "page gone");
  ui_.english = true;
  apply_lang(&shell, ui_);
  EXPECT_TRUE(shell.evals("dock").empty()) << "told on the main thread, later";
  ui_.english = false;  // the script was made when the switch was asked for
  shell.run_posted();
  for (const char* label : {"dock", "search"})
    EXPECT_EQ(shell.evals(label), std::vector<std::string>{"window.__applyLang && window.__applyLang(\"en\");"})
        << label;
  apply_lang(&shell, ui_);
  shell.run_posted();
  EXPECT_EQ(shell.evals("search").back(), "window.__applyLang && window.__applyLang(\"zh\");");
  // One evaluation for each of the two switches.
  EXPECT_EQ(shell.evals("dock").size(), 2u);
}

}  // namespace
}  // namespace tavix
