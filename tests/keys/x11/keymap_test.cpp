// Every key the chord vocabulary can name has an X keysym, and the X
// server's default keymap has a key code for it, so every chord can be
// grabbed and injected. Needs a display: tests/e2e/keys.sh runs it under Xvfb.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hotkey/chord.h"
#include "platform/gtk/keys_x11.h"

#include <X11/Xlib.h>

namespace {

using tavix::hotkey::Chord;

// Every key of the vocabulary, as chord texts (Ctrl keeps the typing keys legal).
std::vector<std::string> vocabulary() {
  std::vector<std::string> out = {"Ctrl", "Alt", "Shift+Ctrl", "Win"};
  for (char c = 'A'; c <= 'Z'; ++c) out.push_back(std::string("Ctrl+") + c);
  for (char c = '0'; c <= '9'; ++c) out.push_back(std::string("Ctrl+") + c);
  for (int f = 1; f <= 11; ++f) out.push_back("Ctrl+F" + std::to_string(f));
  for (std::string_view name : tavix::hotkey::kNamedKeys) out.push_back("Ctrl+" + std::string(name));
  return out;
}

TEST(Keymap, EveryVocabularyKeyHasAKeysymWithAKeyCode) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr) << "needs an X display";
  int checked = 0;
  for (const std::string& text : vocabulary()) {
    auto chord = Chord::parse_opt(text);
    ASSERT_TRUE(chord) << text;
    auto keys = tavix::hotkey::chord_to_inputs(*chord);
    for (uint8_t i = 0; i < keys.len; ++i) {
      unsigned long sym = tavix::platform::gtk::keysym_for_vk(keys.codes[i]);
      EXPECT_NE(sym, 0u) << text << ": code " << keys.codes[i];
      EXPECT_NE(XKeysymToKeycode(dpy, sym), 0) << text << ": keysym " << sym;
      ++checked;
    }
  }
  EXPECT_GE(checked, 4 + 26 + 10 + 11 + 26);
  XCloseDisplay(dpy);
}

}  // namespace
