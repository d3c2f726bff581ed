/*
 * Checks the path of a key chord from typed text to key events: parsing with its refusals, the
 * canonical text, the stricter rules for hotkeys and held chords, and the key codes pressed and
 * released. The parsing tests compare canonical texts or round-trip chords built by hand. The key
 * tests start from texts that parse and look at the codes in order, with a recording sink in place
 * of real input.
 */
#include "hotkey/chord.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavix::hotkey {
namespace {

using Kind = ChordError::Kind;

// The canonical text of a chord that parses, or "!" + the failure.
std::string outcome(std::string_view text) {
  auto r = Chord::parse(text);
  if (auto* c = std::get_if<Chord>(&r)) return fmt_chord(*c);
  const auto& e = std::get<ChordError>(r);
  switch (e.kind) {
    // Carrying the piece lets a row show what was left after trimming: "Ctrl+ Foo " must report
    // Foo without its blanks.
    case Kind::NoSuchKey: return "!NoSuchKey(" + e.piece + ")";
    case Kind::TwoMainKeys: return "!TwoMainKeys";
    case Kind::TypingKeyAlone: return "!TypingKeyAlone";
    case Kind::NoModifier: return "!NoModifier";
  }
  // Reached only by a kind outside the four cases; no row expects "?", so such a kind fails the
  // table.
  return "?";
}

TEST(ChordParse, Table) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {" ctrl + alt + k ", "Ctrl+Alt+K"},
      {"K+Ctrl", "Ctrl+K"},
      {"ctrl+control+k", "Ctrl+K"},
      {"WIN+META+e", "Win+E"},
      {"super+1", "Win+1"},
      {"escape+ctrl", "Ctrl+Esc"},
      {"ESC", "Esc"},
      {"pagedown+ctrl", "Ctrl+PageDown"},
      {"Ctrl++K", "Ctrl+K"},
      {"+Ctrl+K", "Ctrl+K"},
      {"Ctrl+K+", "Ctrl+K"},
      {"\u3000Alt\u00a0+\tSpace", "Alt+Space"},  // Unicode blanks around pieces
      {"shift+win+ctrl+alt+f5", "Ctrl+Alt+Shift+Win+F5"},
      {"F11", "F11"},
      {"F05", "F5"},
      {"F12", "!NoSuchKey(F12)"},
      {"F0", "!NoSuchKey(F0)"},
      {"F256", "!NoSuchKey(F256)"},
      {"Alt+f0000000000000000001", "Alt+F1"},
      {"Ctrl+F", "Ctrl+F"},
      {"Shift+A", "!TypingKeyAlone"},
      {"Space", "!TypingKeyAlone"},
      {"Shift+Comma", "!TypingKeyAlone"},
      {"a", "!TypingKeyAlone"},
      {"Shift+Tab", "Shift+Tab"},
      {"Enter", "Enter"},
      {"Shift+F3", "Shift+F3"},
      {"Shift", "!NoModifier"},
      {"+", "!NoModifier"},
      {"", "!NoModifier"},
      {"off", "!NoSuchKey(off)"},
      {"A+B", "!TwoMainKeys"},
      {"A+Foo", "!TwoMainKeys"},
      {"Foo+A", "!NoSuchKey(Foo)"},
      {"Ctrl+ Foo ", "!NoSuchKey(Foo)"},
      {"Ctrl+Win", "Ctrl+Win"},
      {"Alt", "Alt"},
      {"Ctrl+\u00e9", "!NoSuchKey(\u00e9)"},
      {"ctrl+backquote", "Ctrl+Backquote"},
      {"Alt+slash", "Alt+Slash"},
  };
  // Some rows pin the order of the checks. "Foo+A" reports the unknown key, but "A+Foo" reports
  // two main keys, so a second main piece is refused whether or not it names a key. Empty pieces
  // are skipped, as in "Ctrl++K", and a text with nothing but empty pieces ends as NoModifier.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.want) << "text: \"" << c.text << "\"";
}

// Every key of the vocabulary, with every modifier set, survives
// canonical text -> parse -> canonical text unchanged.
TEST(ChordParse, CanonicalTextRoundTrips) {
  std::vector<Key> keys;
  for (uint8_t i = 0; i < 26; ++i) keys.push_back({Key::Kind::Letter, i});
  for (uint8_t i = 0; i < 10; ++i) keys.push_back({Key::Kind::Digit, i});
  // Function keys count from 1, unlike the other kinds, and stop at 11 because the parser refuses
  // F12.
  for (uint8_t i = 1; i <= 11; ++i) keys.push_back({Key::Kind::Function, i});
  for (uint8_t i = 0; i < 26; ++i) keys.push_back({Key::Kind::Named, i});
  int checked = 0;
  // The 16 values run through every combination of the four modifier bits, from none to all.
  for (uint8_t mods = 0; mods < 16; ++mods) {
    for (const Key& k : keys) {
      Chord c{mods, k};
      std::string text = fmt_chord(c);
      auto back = Chord::parse(text);
      // Shift does not count here: Shift+A still types a letter, so a typing key needs Ctrl, Alt
      // or Win. fmt_chord writes such a chord all the same, and the parser must then refuse its
      // text.
      bool needs_strong = k.typing() && !(mods & (kCtrl | kAlt | kWin));
      if (needs_strong) {
        EXPECT_TRUE(std::holds_alternative<ChordError>(back)) << text;
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<Chord>(back)) << text;
      EXPECT_EQ(std::get<Chord>(back), c) << text;
      ++checked;
    }
    // Chords without a main key. No modifier at all and Shift alone are left out, since the parser
    // answers NoModifier for both.
    if (mods & (kCtrl | kAlt | kWin)) {
      Chord only{mods, std::nullopt};
      auto back = Chord::parse(fmt_chord(only));
      ASSERT_TRUE(std::holds_alternative<Chord>(back)) << fmt_chord(only);
      EXPECT_EQ(std::get<Chord>(back), only);
    }
  }
  // Guards against a loop that skips nearly everything: 14 of the 16 modifier sets hold Ctrl, Alt
  // or Win, and with 73 keys that alone gives 1022 round trips.
  EXPECT_GT(checked, 500);
}

TEST(ChordParseFull, HotkeyAndHeldRules) {
  struct Case {
    const char* text;
    bool hold;
    bool ok;
    const char* text_or_part;  // canonical text, or a part of the message
  } cases[] = {
      {"ctrl+alt+k", false, true, "Ctrl+Alt+K"},
      {"Ctrl+Win", false, false, "只有修饰键"},
      {"Ctrl+Win", true, false, "Windows 常常只送出一个键"},
      {"Alt+Win", true, false, "Windows 常常只送出一个键"},
      {"Ctrl+Alt+Win", true, true, "Ctrl+Alt+Win"},
      {"Win", true, true, "Win"},
      {"Ctrl+Alt", true, true, "Ctrl+Alt"},
      {"Win+K", true, true, "Win+K"},
      {"F12", false, false, "认不出「F12」这个键"},
      {"A+B", true, false, "一个组合键只能有一个主键"},
      {"Shift+A", false, false, "单独用这个键会在所有程序里抢走输入"},
      {"Shift", true, false, "Shift 单独不算修饰键"},
  };
  // The same text can fail for different reasons: Ctrl+Win is refused as a hotkey for having only
  // modifiers, and as a held chord for being a pair with Win. A third modifier lifts the second
  // refusal, so Ctrl+Alt+Win may be held.
  for (const auto& c : cases) {
    auto r = Chord::parse_full(c.text, c.hold);
    EXPECT_EQ(r.ok, c.ok) << c.text << " hold=" << c.hold << " -> " << r.text;
    // On success the text must match exactly; on failure a part is enough, so the wording around
    // it may change.
    if (c.ok)
      EXPECT_EQ(r.text, c.text_or_part);
    else
      EXPECT_NE(r.text.find(c.text_or_part), std::string::npos) << r.text;
  }
}

TEST(ChordKeys, CodesInPressOrderAndReleaseReversed) {
  auto codes = [](std::string_view text) {
    // The result is dereferenced unchecked, so each text passed in must parse.
    auto k = chord_to_inputs(*Chord::parse_opt(text));
    // Only the first len codes belong to the chord, so the rest of the array is left out of the
    // comparison.
    return std::vector<uint32_t>(k.codes.begin(), k.codes.begin() + k.len);
  };
  // Modifiers come in the fixed order Ctrl 17, Alt 18, Shift 16, Win 91, whatever their numeric
  // order, and the main key follows them.
  EXPECT_EQ(codes("Ctrl+Shift+Win+F5"), (std::vector<uint32_t>{17, 16, 91, 116}));
  EXPECT_EQ(codes("Alt+Space"), (std::vector<uint32_t>{18, 32}));
  EXPECT_EQ(codes("Ctrl+Win"), (std::vector<uint32_t>{17, 91}));
  EXPECT_EQ(codes("Ctrl+Alt+Shift+Win+Z"), (std::vector<uint32_t>{17, 18, 16, 91, 90}));
  EXPECT_EQ(codes("Alt+7"), (std::vector<uint32_t>{18, 55}));
  EXPECT_EQ(codes("Ctrl+Slash"), (std::vector<uint32_t>{17, 191}));

  struct Rec : KeySink {
    std::vector<std::pair<uint32_t, bool>> events;
    void key(uint32_t vk, bool down) override { events.emplace_back(vk, down); }
  } rec;
  // Starts out marked as held, because release_chord_keys sends key-ups only for a held chord and
  // clears the mark afterwards.
  HeldChord held{true, chord_to_inputs(*Chord::parse_opt("Ctrl+Alt+K"))};
  press_keys(held.keys, rec);
  release_chord_keys(held, rec);
  release_chord_keys(held, rec);  // no longer held: nothing more
  EXPECT_FALSE(held.held);
  // Three presses, then the same keys let go in reverse, so the modifiers are still down when K is
  // released. The second release call adds no events.
  std::vector<std::pair<uint32_t, bool>> want = {{17, true}, {18, true}, {75, true},
                                                 {75, false}, {18, false}, {17, false}};
  EXPECT_EQ(rec.events, want);
}

// A pair is Win with exactly one other modifier and no main key; Win alone, a third modifier or a
// K makes it false.
TEST(ChordKeys, WinPair) {
  EXPECT_TRUE(win_pair(*Chord::parse_opt("Ctrl+Win")));
  EXPECT_TRUE(win_pair(*Chord::parse_opt("Shift+Win")));
  EXPECT_FALSE(win_pair(*Chord::parse_opt("Win")));
  EXPECT_FALSE(win_pair(*Chord::parse_opt("Ctrl+Alt")));
  EXPECT_FALSE(win_pair(*Chord::parse_opt("Ctrl+Alt+Win")));
  EXPECT_FALSE(win_pair(*Chord::parse_opt("Ctrl+Win+K")));
}

}  // namespace
}  // namespace tavix::hotkey
