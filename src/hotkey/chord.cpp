/*
 * Turns chord text into modifier bits plus at most one key, and turns that value back into
 * canonical text or into key codes to inject. Chord::parse holds the grammar; parse_opt and
 * parse_full build on it, the latter adding the rules for registered and held chords. For
 * injection, chord_to_inputs lists the codes, press_keys sends them in order and release_keys
 * sends them backwards. Named keys are stored as an index shared by kNamedKeys and kNamedVk, so
 * both tables must change together.
 */
#include "hotkey/chord.h"

#include "i18n/i18n.h"
#include "text/ascii.h"
#include "text/trim.h"

namespace tavix::hotkey {
namespace {

// Virtual-key codes of the named keys, in kNamedKeys order.
constexpr std::array<uint8_t, 26> kNamedVk = {32, 13, 9,   8,   46,  45,  36,  35,  33,
                                              34, 38, 40,  37,  39,  27,  192, 189, 187,
                                              219, 221, 220, 186, 222, 188, 190, 191};
// Index of the first named key that types a character (Backquote); Space types too.
constexpr uint8_t kFirstTypingNamed = 15;
constexpr uint8_t kSpace = 0;
constexpr uint8_t kEsc = 14;
constexpr unsigned kMaxFunctionKey = 11;

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<uint8_t> modifier_bit(std::string_view lower) {
  if (lower == "ctrl" || lower == "control") return kCtrl;
  if (lower == "alt") return kAlt;
  if (lower == "shift") return kShift;
  if (lower == "win" || lower == "meta" || lower == "super") return kWin;
  return std::nullopt;
}

// Shift is left out because Shift with a letter still types a character.
constexpr uint8_t kNonShift = kCtrl | kAlt | kWin;

}  // namespace

// Case is folded first, then the forms are tried in turn. A lone "f" is a letter; "f" followed
// only by digits is settled as a function key, so "f5" gives index 5 while "f0" and "f12" give
// nothing.
std::optional<Key> Key::parse(std::string_view piece) {
  const std::string p = text::ascii_lower(piece);
  if (p.size() == 1 && is_ascii_alpha(p[0])) return Key{Kind::Letter, static_cast<uint8_t>(p[0] - 'a')};
  if (p.size() == 1 && is_ascii_digit(p[0])) return Key{Kind::Digit, static_cast<uint8_t>(p[0] - '0')};
  if (p.size() > 1 && p[0] == 'f') {
    bool digits = true;
    for (size_t i = 1; i < p.size(); ++i) digits = digits && is_ascii_digit(p[i]);
    if (digits) {
      unsigned n = 0;
      for (size_t i = 1; i < p.size(); ++i) {
        n = n * 10 + static_cast<unsigned>(p[i] - '0');
        // Checked after each digit, so a long digit run cannot overflow n.
        if (n > 255) return std::nullopt;  // beyond a byte: no such key
      }
      if (n >= 1 && n <= kMaxFunctionKey) return Key{Kind::Function, static_cast<uint8_t>(n)};
      return std::nullopt;
    }
  }
  // The table spells this key "Esc", so the long form needs its own case.
  if (p == "escape") return Key{Kind::Named, kEsc};
  for (size_t i = 0; i < kNamedKeys.size(); ++i)
    if (text::iequals_ascii(p, kNamedKeys[i])) return Key{Kind::Named, static_cast<uint8_t>(i)};
  return std::nullopt;
}

bool Key::typing() const {
  switch (kind) {
    case Kind::Letter:
    case Kind::Digit: return true;
    case Kind::Function: return false;
    // Relies on table order: Space is 0 and the punctuation keys start at 15. Enter, Tab and the
    // arrows lie between and do not count as typing.
    case Kind::Named: return index == kSpace || index >= kFirstTypingNamed;
  }
  return false;
}

uint32_t Key::vk() const {
  switch (kind) {
    case Kind::Letter: return 65u + index;
    case Kind::Digit: return 48u + index;
    // Function indexes start at 1, so F1 is 112 and F5 is 116.
    case Kind::Function: return 111u + index;
    case Kind::Named: return kNamedVk[index];
  }
  return 0;
}

std::string Key::name() const {
  switch (kind) {
    case Kind::Letter: return std::string(1, static_cast<char>('A' + index));
    case Kind::Digit: return std::string(1, static_cast<char>('0' + index));
    case Kind::Function: return "F" + std::to_string(index);
    case Kind::Named: return std::string(kNamedKeys[index]);
  }
  return {};
}

std::string ChordError::message() const {
  switch (kind) {
    case Kind::NoSuchKey:
      return tr_fmt("认不出「{t}」这个键：可以写 A–Z、0–9、F1–F11，或 Space、Enter、Up、Left、PageUp 这类名字，中间用 + 连接。",
                    {{"t", piece}});
    case Kind::TwoMainKeys: return tr("一个组合键只能有一个主键（比如 Ctrl+Alt+K 里的 K）。");
    case Kind::TypingKeyAlone: return tr("单独用这个键会在所有程序里抢走输入，请加上 Ctrl、Alt 或 Win。");
    case Kind::NoModifier: return tr("这个组合键至少要含 Ctrl、Alt 或 Win 中的一个：Shift 单独不算修饰键。");
  }
  return {};
}

// Splits at each "+" and trims the pieces, in any order and case. Empty pieces are skipped and a
// repeated modifier changes nothing, so "Ctrl++K" equals "Ctrl+K". Empty text ends as NoModifier.
std::variant<Chord, ChordError> Chord::parse(std::string_view text) {
  Chord c;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t plus = text.find('+', pos);
    if (plus == std::string_view::npos) plus = text.size();
    std::string_view piece = text::trim(text.substr(pos, plus - pos));
    pos = plus + 1;
    if (piece.empty()) continue;
    if (auto bit = modifier_bit(text::ascii_lower(piece))) {
      c.mods |= *bit;
      continue;
    }
    if (c.key) return ChordError{ChordError::Kind::TwoMainKeys, {}};
    auto key = Key::parse(piece);
    if (!key) return ChordError{ChordError::Kind::NoSuchKey, std::string(piece)};
    c.key = key;
  }
  const bool strong = (c.mods & kNonShift) != 0;
  if (!c.key && !strong) return ChordError{ChordError::Kind::NoModifier, {}};
  // "Shift+K" is refused here, while "F5" and "Shift+F5" pass because function keys type nothing.
  if (c.key && c.key->typing() && !strong) return ChordError{ChordError::Kind::TypingKeyAlone, {}};
  return c;
}

std::optional<Chord> Chord::parse_opt(std::string_view text) {
  auto r = parse(text);
  if (auto* c = std::get_if<Chord>(&r)) return *c;
  return std::nullopt;
}

Chord::Check Chord::parse_full(std::string_view text, bool hold) {
  auto r = parse(text);
  if (auto* e = std::get_if<ChordError>(&r)) return {false, e->message()};
  const Chord& c = std::get<Chord>(r);
  if (!hold && !c.key) return {false, tr("这个组合键只有修饰键，系统注册需要一个主键（比如 K）")};
  // Only held chords get this check; without a key, a registered one has already been turned down
  // above.
  if (hold && win_pair(c))
    return {false, tr("Windows 常常只送出一个键（本机实测时好时坏），只有修饰键的组合没有退路：请加一个主键，比如 Ctrl+Win+K")};
  return {true, fmt_chord(c)};
}

std::string fmt_chord(const Chord& c) {
  std::string out;
  auto add = [&out](std::string_view part) {
    if (!out.empty()) out += '+';
    out += part;
  };
  if (c.mods & kCtrl) add("Ctrl");
  if (c.mods & kAlt) add("Alt");
  if (c.mods & kShift) add("Shift");
  if (c.mods & kWin) add("Win");
  if (c.key) add(c.key->name());
  return out;
}

bool win_pair(const Chord& c) {
  if (c.key || !(c.mods & kWin)) return false;
  int bits = 0;
  // Each step clears the lowest set bit: Ctrl+Win is 9, then 8, then 0, so two bits. Win alone or
  // Win with two other modifiers is not a pair.
  for (uint8_t m = c.mods; m; m &= static_cast<uint8_t>(m - 1)) ++bits;
  return bits == 2;
}

ChordKeys chord_to_inputs(const Chord& c) {
  ChordKeys k;
  // No bounds check is needed: four modifiers and one key fill the five slots exactly.
  auto push = [&k](uint32_t code) { k.codes[k.len++] = code; };
  if (c.mods & kCtrl) push(17);
  if (c.mods & kAlt) push(18);
  if (c.mods & kShift) push(16);
  if (c.mods & kWin) push(91);
  if (c.key) push(c.key->vk());
  return k;
}

void press_keys(const ChordKeys& keys, KeySink& sink) {
  for (uint8_t i = 0; i < keys.len && i < keys.codes.size(); ++i) sink.key(keys.codes[i], true);
}

void release_keys(const ChordKeys& keys, KeySink& sink) {
  // Counts from len down to 1 and indexes with i - 1, since an unsigned i could never drop below
  // zero to end the loop.
  for (size_t i = std::min<size_t>(keys.len, keys.codes.size()); i > 0; --i) sink.key(keys.codes[i - 1], false);
}

void release_chord_keys(HeldChord& held, KeySink& sink) {
  if (!held.held) return;
  // Cleared before the key-ups are sent, so a repeated call does nothing.
  held.held = false;
  release_keys(held.keys, sink);
}

}  // namespace tavix::hotkey
