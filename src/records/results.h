// Small command results of the store, the dock bar and the about box. All are
// written compact and never read; HistoryRow also has its value form (the
// agent API's history answer, keys in byte order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "records/codec.h"
#include "records/dock.h"

namespace tavix {

// One entry of the undo history.
struct HistoryRow {
  std::uint64_t at = 0;  // seconds since the Unix epoch
  std::string label;
  std::string actor;     // "user" or "agent"
  std::uint64_t count = 0;
  friend bool operator==(const HistoryRow&, const HistoryRow&) = default;
};

// One monitor of the dock bar's list.
struct ScreenRow {
  std::uint64_t index = 0;
  bool primary = false;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t w = 0;
  std::int64_t h = 0;
  friend bool operator==(const ScreenRow&, const ScreenRow&) = default;
};

// The outcome of probing one monitor's brightness control.
struct BrightnessRow {
  std::string name;
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool primary = false;
  bool ok = false;
  std::string note;
  friend bool operator==(const BrightnessRow&, const BrightnessRow&) = default;
};

// Where the dock is now: the DockEdge word and the monitor index.
struct DockTarget {
  DockEdge edge = DockEdge::Right;
  std::uint64_t monitor = 0;
  friend bool operator==(const DockTarget&, const DockTarget&) = default;
};

struct AboutInfo {
  std::string name = "TavixDock";
  std::string version;
  bool devBuild = false;
  std::string site;
  std::string exe;
  friend bool operator==(const AboutInfo&, const AboutInfo&) = default;
};

// An optional text as a command answer: the JSON string, or null.
std::string option_string_to_json(const std::optional<std::string>& text);

}  // namespace tavix
