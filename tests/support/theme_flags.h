// Puts the process-wide theme flags back after each test that changes them.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "i18n/theme.h"

namespace tavix::testing {

class ThemeFlagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_pref_ = THEME_PREF.load();
    saved_light_ = SYSTEM_LIGHT.load();
  }
  void TearDown() override {
    THEME_PREF.store(saved_pref_);
    SYSTEM_LIGHT.store(saved_light_);
  }

 private:
  std::uint8_t saved_pref_ = 2;
  bool saved_light_ = false;
};

}  // namespace tavix::testing
