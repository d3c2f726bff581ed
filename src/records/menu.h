// The menus' records: rows of the dock menu and of the context menu, the
// context menu's payload with its size-preset strip, the select menu's
// cards, and the editor's prefill. All are written compact and never read.
//
// Codecs (records/codec.h): write_compact / write_pretty / write_value for
// each record and for std::vector<MenuEntry>.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/generic.h"
#include "records/codec.h"

namespace tavix {

// One row of a webview menu: picking it runs `command` with `args`.
struct MenuEntry {
  std::string label;
  std::string command;  // "" makes the row a disabled hint
  GenericJson args;     // an empty object when the command takes none
  bool danger = false;
  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// The size-preset strip of a context menu over an item's site window.
struct SizeStrip {
  std::string label;  // the site window's label, sent back to ctx_site_size
  std::string size;   // "phone", "small", "medium" or "large"
  friend bool operator==(const SizeStrip&, const SizeStrip&) = default;
};

// The middle-click menu: its rows and, for a site window of a dock item, the
// strip (written as null otherwise).
struct CtxPayload {
  std::vector<MenuEntry> rows;
  std::optional<SizeStrip> strip;
  friend bool operator==(const CtxPayload&, const CtxPayload&) = default;
};

// One action card of the select menu. `accent` is left out when empty.
struct SelectCard {
  std::string source;
  std::string label;
  std::string kind;
  std::string value;
  std::string accent;
  friend bool operator==(const SelectCard&, const SelectCard&) = default;
};

struct SelectPayload {
  std::string text;
  std::vector<SelectCard> cards;
  friend bool operator==(const SelectPayload&, const SelectPayload&) = default;
};

// The fields a new item starts with when the editor opens to add one.
struct EditorPrefill {
  std::string kind;
  std::string name;
  std::string url;
  std::string entry;
  std::string command;
  std::string cwd;
  friend bool operator==(const EditorPrefill&, const EditorPrefill&) = default;
};

}  // namespace tavix
