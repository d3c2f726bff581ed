/*
 * Declares the JSON form of small command results: undo history, monitors, brightness probes, dock
 * position and about information. Each record has a Schema, and the codec lines at the end
 * generate its functions, along with those for plain texts, text lists and text maps used directly
 * as answers or arguments.
 */
#include "records/results.h"

#include "records/dock_schema.h"
#include "records/schema.h"

namespace tavix {

namespace rec {

// Compact text gives at, label, actor, count; the generic value sorts the same keys as actor, at,
// count, label.
template <>
struct Schema<HistoryRow> {
  static constexpr std::string_view name = "HistoryRow";
  static constexpr auto fields =
      std::make_tuple(field("at", &HistoryRow::at), field("label", &HistoryRow::label),
                      field("actor", &HistoryRow::actor), field("count", &HistoryRow::count));
  static HistoryRow base() { return {}; }
};

// The positions are signed, so a negative x or y is written with its minus sign.
template <>
struct Schema<ScreenRow> {
  static constexpr std::string_view name = "ScreenRow";
  static constexpr auto fields = std::make_tuple(
      field("index", &ScreenRow::index), field("primary", &ScreenRow::primary),
      field("x", &ScreenRow::x), field("y", &ScreenRow::y), field("w", &ScreenRow::w),
      field("h", &ScreenRow::h));
  static ScreenRow base() { return {}; }
};

template <>
struct Schema<BrightnessRow> {
  static constexpr std::string_view name = "BrightnessRow";
  static constexpr auto fields = std::make_tuple(
      field("name", &BrightnessRow::name), field("left", &BrightnessRow::left),
      field("top", &BrightnessRow::top), field("width", &BrightnessRow::width),
      field("height", &BrightnessRow::height), field("primary", &BrightnessRow::primary),
      field("ok", &BrightnessRow::ok), field("note", &BrightnessRow::note));
  static BrightnessRow base() { return {}; }
};

// The edge is written as a word, not a number, so EnumWords<DockEdge> has to be visible before the
// codecs are instantiated.
template <>
struct Schema<DockTarget> {
  static constexpr std::string_view name = "DockTarget";
  static constexpr auto fields =
      std::make_tuple(field("edge", &DockTarget::edge), field("monitor", &DockTarget::monitor));
  static DockTarget base() { return {}; }
};

template <>
struct Schema<AboutInfo> {
  static constexpr std::string_view name = "AboutInfo";
  static constexpr auto fields = std::make_tuple(
      field("name", &AboutInfo::name), field("version", &AboutInfo::version),
      field("devBuild", &AboutInfo::devBuild), field("site", &AboutInfo::site),
      field("exe", &AboutInfo::exe));
  static AboutInfo base() { return {}; }
};

}  // namespace rec

// None gives the text null, while an empty string gives a pair of quotes, so the receiver can tell
// the two apart.
std::string option_string_to_json(const std::optional<std::string>& text) {
  return write_compact(text);
}

// The macro takes a variable number of arguments, so the comma inside std::map<std::string,
// std::string> below does not split the type in two.
TAVIX_RECORD_CODECS(HistoryRow)
TAVIX_RECORD_CODECS(std::vector<HistoryRow>)
TAVIX_RECORD_CODECS(ScreenRow)
TAVIX_RECORD_CODECS(std::vector<ScreenRow>)
TAVIX_RECORD_CODECS(BrightnessRow)
TAVIX_RECORD_CODECS(std::vector<BrightnessRow>)
TAVIX_RECORD_CODECS(DockTarget)
TAVIX_RECORD_CODECS(AboutInfo)
TAVIX_RECORD_CODECS(std::optional<std::string>)
TAVIX_RECORD_CODECS(std::string)
TAVIX_RECORD_CODECS(std::vector<std::string>)
// sync_state_arg: `blobs` of apply_sync_state, an object of texts.
TAVIX_RECORD_CODECS(std::map<std::string, std::string>)

}  // namespace tavix
