// Keyboard chords as the preferences write them ("Ctrl+Alt+K", "Alt+Space",
// "Ctrl+Win"; "off" is no chord): the grammar, the canonical text, the
// settings page's acceptance check and the key codes a chord stands for.
//
// Two kinds of chords use this: the panel hotkeys, which the system
// registers and which therefore need a main key, and the edge and
// long-press chords, which the program presses itself and which may be
// modifiers only.
//
// Pure functions and plain values; safe from any thread. Injecting key
// presses goes through a KeySink the caller provides.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavix::hotkey {

// Modifier bits; left and right keys are not told apart.
enum Mod : uint8_t { kCtrl = 1, kAlt = 2, kShift = 4, kWin = 8 };

struct Key {
  enum class Kind : uint8_t { Letter, Digit, Function, Named };
  Kind kind = Kind::Letter;
  uint8_t index = 0;  // letter 0..25, digit 0..9, function 1..11, named 0..25

  static std::optional<Key> parse(std::string_view piece);
  // The key types a character by itself, so a hotkey on it needs Ctrl, Alt or Win.
  bool typing() const;
  uint32_t vk() const;         // virtual-key code
  std::string name() const;    // "K", "7", "F5", "PageUp"
  friend bool operator==(const Key&, const Key&) = default;
};

// Names of the named keys in table order (index = position).
inline constexpr std::array<std::string_view, 26> kNamedKeys = {
    "Space",     "Enter",       "Tab",          "Backspace", "Delete",    "Insert", "Home",
    "End",       "PageUp",      "PageDown",     "Up",        "Down",      "Left",   "Right",
    "Esc",       "Backquote",   "Minus",        "Equal",     "BracketLeft", "BracketRight",
    "Backslash", "Semicolon",   "Quote",        "Comma",     "Period",    "Slash"};

struct ChordError {
  enum class Kind : uint8_t { NoSuchKey, TwoMainKeys, TypingKeyAlone, NoModifier };
  Kind kind;
  std::string piece;  // NoSuchKey: the piece as written, trimmed
  // The message the settings page shows (through tr).
  std::string message() const;
  friend bool operator==(const ChordError&, const ChordError&) = default;
};

struct Chord {
  uint8_t mods = 0;
  std::optional<Key> key;  // none: a modifier-only chord

  // Parses a chord text; never fails in any other way.
  static std::variant<Chord, ChordError> parse(std::string_view text);
  // parse() as an optional, for readers that treat a bad chord as none.
  static std::optional<Chord> parse_opt(std::string_view text);

  // The settings page's check: the canonical text (ok), or the message
  // saying why the chord cannot be used. hold=false: as a registered hotkey
  // (needs a main key); hold=true: as a chord the program holds down itself.
  struct Check {
    bool ok = false;
    std::string text;
  };
  static Check parse_full(std::string_view text, bool hold);

  friend bool operator==(const Chord&, const Chord&) = default;
};

// The canonical text: modifiers in the order Ctrl, Alt, Shift, Win, then the key.
std::string fmt_chord(const Chord& c);

// Ctrl+Win, Alt+Win or Shift+Win without a key: pairs the system tends to
// deliver only half of when they are injected.
bool win_pair(const Chord& c);

// The key codes of a chord: the modifiers (Ctrl 17, Alt 18, Shift 16, Win
// 91), then the key. At most five.
struct ChordKeys {
  std::array<uint32_t, 5> codes{};
  uint8_t len = 0;
  friend bool operator==(const ChordKeys&, const ChordKeys&) = default;
};
ChordKeys chord_to_inputs(const Chord& c);

// Where injected key events go (the platform layer provides the real one).
class KeySink {
 public:
  virtual ~KeySink() = default;
  virtual void key(uint32_t vk, bool down) = 0;
};

// Key-downs in list order; key-ups in reverse order.
void press_keys(const ChordKeys& keys, KeySink& sink);
void release_keys(const ChordKeys& keys, KeySink& sink);

// A chord a poller holds down; released when its thread ends.
struct HeldChord {
  bool held = false;
  ChordKeys keys;
};
// When held: clears the flag and releases the keys; otherwise nothing.
void release_chord_keys(HeldChord& held, KeySink& sink);

}  // namespace tavix::hotkey
