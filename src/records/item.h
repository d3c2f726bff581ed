// One dock item: a tile of the dock. Nineteen fields in declaration order,
// the order of every text writer and of the positional (array) form.
//
// Only `name` is required on reading; every other absent key takes the
// default below (`kind` "website", `size` "large"). A key that is present
// keeps its text, even an empty one: normalising kinds and sizes is the
// store's work when an item is saved, not the record's.
//
// Read and write with records/codec.h: read_json_text<Item>,
// read_json_value<Item>, write_compact, write_pretty, write_value; the same
// for std::vector<Item> (items.json, `list_items`, `apply_sync_state`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/codec.h"

namespace tavix {

// The texts that an item without `kind` or `size` takes.
std::string default_item_kind();  // "website"
std::string default_item_size();  // "large"

struct Item {
  std::string id;
  std::string name;  // required
  std::string url;
  std::string color;
  std::string size = "large";
  std::string icon;
  std::string kind = "website";
  std::string command;
  std::string cwd;
  std::string host;
  std::string repo;
  std::string entry;
  std::uint16_t port = 0;
  std::string urlHint;
  std::string script;
  std::string market;
  bool hidden = false;
  std::string badge;
  std::string badgeColor;

  friend bool operator==(const Item&, const Item&) = default;
};

}  // namespace tavix
