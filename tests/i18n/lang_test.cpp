#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "i18n/boot.h"
#include "i18n/dictionary.h"
#include "i18n/i18n.h"
#include "i18n/lang.h"
#include "i18n/theme.h"
#include "platform/fake_shell.h"

namespace tavix {
namespace {

// Keeps the process-wide flags and the locale variables as they were.
class Flags : public ::testing::Test {
 protected:
  void SetUp() override {
    en_ = IS_ENGLISH;
    pref_ = THEME_PREF;
    light_ = SYSTEM_LIGHT;
    for (const char* n : kVars) {
      const char* v = getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(n);
    }
  }
  void TearDown() override {
    IS_ENGLISH = en_;
    THEME_PREF = pref_;
    SYSTEM_LIGHT = light_;
    for (auto& [n, v] : saved_) {
      if (v)
        setenv(n, v->c_str(), 1);
      else
        unsetenv(n);
    }
  }
  static constexpr const char* kVars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  bool en_ = false, light_ = false;
  uint8_t pref_ = 2;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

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
  EXPECT_EQ(system_ui_locale(), "");
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(system_ui_locale(), "de_DE.UTF-8");
  setenv("LC_MESSAGES", "zh_TW.UTF-8", 1);
  EXPECT_EQ(system_ui_locale(), "zh_TW.UTF-8");
  setenv("LC_ALL", "", 1);  // empty counts as unset
  EXPECT_EQ(system_ui_locale(), "zh_TW.UTF-8");
  setenv("LC_ALL", "en_GB.UTF-8", 1);
  EXPECT_EQ(system_ui_locale(), "en_GB.UTF-8");
}

TEST_F(Flags, SetLanguageReportsAChange) {
  setenv("LANG", "zh_CN.UTF-8", 1);
  IS_ENGLISH = false;
  EXPECT_FALSE(set_language_from_pref("system"));
  EXPECT_FALSE(IS_ENGLISH);
  EXPECT_TRUE(set_language_from_pref("en"));
  EXPECT_TRUE(IS_ENGLISH);
  EXPECT_FALSE(set_language_from_pref("en"));
  setenv("LANG", "fr_FR.UTF-8", 1);
  EXPECT_FALSE(set_language_from_pref("system"));
  EXPECT_TRUE(set_language_from_pref("zh"));
  EXPECT_FALSE(IS_ENGLISH);
}

TEST_F(Flags, ThemeResolution) {
  EXPECT_EQ(theme_pref_from("dark"), 0);
  EXPECT_EQ(theme_pref_from("light"), 1);
  EXPECT_EQ(theme_pref_from("system"), 2);
  EXPECT_EQ(theme_pref_from("Light"), 2);
  EXPECT_EQ(theme_pref_from(""), 2);
  struct Case {
    uint8_t pref;
    bool light;
    const char* want;
  };
  for (auto c : {Case{0, true, "dark"}, Case{1, false, "light"}, Case{2, false, "dark"},
                 Case{2, true, "light"}}) {
    THEME_PREF = c.pref;
    SYSTEM_LIGHT = c.light;
    EXPECT_STREQ(resolved_theme(), c.want);
  }
}

TEST_F(Flags, BootAnswersLangThemeDictInThatOrder) {
  IS_ENGLISH = false;
  THEME_PREF = 2;
  SYSTEM_LIGHT = false;
  EXPECT_EQ(i18n_boot(), R"({"lang":"zh","theme":"dark","dict":{}})");
  SYSTEM_LIGHT = true;
  EXPECT_EQ(i18n_boot(), R"({"lang":"zh","theme":"light","dict":{}})");

  IS_ENGLISH = true;
  THEME_PREF = 0;
  const std::string boot = i18n_boot();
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
  shell.fail_eval("settings", "page gone");
  IS_ENGLISH = true;
  apply_lang(&shell);
  EXPECT_TRUE(shell.evals("dock").empty()) << "told on the main thread, later";
  IS_ENGLISH = false;  // the script was made when the switch was asked for
  shell.run_posted();
  for (const char* label : {"dock", "search"})
    EXPECT_EQ(shell.evals(label), std::vector<std::string>{"window.__applyLang && window.__applyLang(\"en\");"})
        << label;
  apply_lang(&shell);
  shell.run_posted();
  EXPECT_EQ(shell.evals("search").back(), "window.__applyLang && window.__applyLang(\"zh\");");
  EXPECT_EQ(shell.evals("dock").size(), 2u);
}

}  // namespace
}  // namespace tavix
