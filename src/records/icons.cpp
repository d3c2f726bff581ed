/*
 * Maps the icon records to JSON and adds a stricter reader for the icon cache. The schemas feed
 * the codec lines at the end; read_icon_cache_text instead drives the parser and the map codec
 * itself, because it needs the parsed tree after the map has been filled.
 */
#include "records/icons.h"

#include "records/schema.h"

namespace tavix {

namespace rec {

template <>
struct Schema<IconRefreshResult> {
  static constexpr std::string_view name = "IconRefreshResult";
  static constexpr auto fields = std::make_tuple(
      field("src", &IconRefreshResult::src), field("data", &IconRefreshResult::data),
      field("hash", &IconRefreshResult::hash), field("changed", &IconRefreshResult::changed),
      field("message", &IconRefreshResult::message));
  static IconRefreshResult base() { return {}; }
};

template <>
struct Schema<IconEntry> {
  static constexpr std::string_view name = "IconEntry";
  static constexpr auto fields = std::make_tuple(
      field("sha", &IconEntry::sha), field("mime", &IconEntry::mime), field("src", &IconEntry::src),
      field("at", &IconEntry::at), field("pinned", &IconEntry::pinned));
  static IconEntry base() { return {}; }
};

template <>
struct Schema<IconData> {
  static constexpr std::string_view name = "IconData";
  static constexpr auto fields = std::make_tuple(
      field("data", &IconData::data), field("hash", &IconData::hash), field("src", &IconData::src));
  static IconData base() { return {}; }
};

// A push lacking one of the three keys fails to read, unlike the other records here, whose absent
// keys keep their defaults.
template <>
struct Schema<PhoneIconPush> {
  static constexpr std::string_view name = "PhoneIconPush";
  static constexpr auto fields = std::make_tuple(field("url", &PhoneIconPush::url, kRequired),
                                                 field("hash", &PhoneIconPush::hash, kRequired),
                                                 field("b64", &PhoneIconPush::b64, kRequired));
  static PhoneIconPush base() { return {}; }
};

template <>
struct Schema<ExtractedIcon> {
  static constexpr std::string_view name = "ExtractedIcon";
  static constexpr auto fields = std::make_tuple(
      field("src", &ExtractedIcon::src), field("data", &ExtractedIcon::data),
      field("name", &ExtractedIcon::name), field("path", &ExtractedIcon::path),
      field("sizes", &ExtractedIcon::sizes));
  static ExtractedIcon base() { return {}; }
};

}  // namespace rec

// Parses once, fills the map, then compares member counts. A text with the same site key twice
// gives a tree of 2 members but a map of 1, and is refused. The generic read_json_text<IconCache>
// makes no such comparison, so the cache should be loaded through this function.
Result<IconCache> read_icon_cache_text(std::string_view text) {
  auto tree = json::parse_text(text);
  if (!tree.ok()) return Error{tree.error()};
  // The context carries the text mode into the codec and brings the reason for a failed read back
  // out in its error member.
  rec::Ctx c;
  c.text = true;
  IconCache out;
  // The tree may be dereferenced here only because the parse result was tested above.
  if (!rec::Codec<IconCache>::read(*tree, out, c)) return err(std::move(c.error));
  // The map reader lets a repeated site key pass (last wins); the tree keeps
  // every member, so a shorter map means a key was given twice.
  if (tree->is_object() && tree->size() != out.size()) return err("duplicate key in icons.json");
  return out;
}

TAVIX_RECORD_CODECS(IconRefreshResult)
TAVIX_RECORD_CODECS(IconEntry)
TAVIX_RECORD_CODECS(IconCache)
TAVIX_RECORD_CODECS(IconData)
TAVIX_RECORD_CODECS(IconDataMap)
TAVIX_RECORD_CODECS(PhoneIconPush)
TAVIX_RECORD_CODECS(std::vector<PhoneIconPush>)
TAVIX_RECORD_CODECS(ExtractedIcon)
TAVIX_RECORD_CODECS(std::optional<ExtractedIcon>)

}  // namespace tavix
