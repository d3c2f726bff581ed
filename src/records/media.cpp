/*
 * Gives the media library's rows and pages and the playback state their JSON keys, and builds the
 * message that carries that state to phones. A MediaPage is written through the schemas of
 * MediaRootInfo and MediaItem, so their keys are part of the page's format as well. The push text
 * reuses MediaState's codec and so follows its schema without further work.
 */
#include "records/media.h"

#include "records/schema.h"

namespace tavix {

namespace rec {

template <>
struct Schema<MediaItem> {
  static constexpr std::string_view name = "MediaItem";
  static constexpr auto fields = std::make_tuple(
      field("root", &MediaItem::root), field("rel", &MediaItem::rel),
      field("name", &MediaItem::name), field("kind", &MediaItem::kind),
      field("size", &MediaItem::size), field("mtime", &MediaItem::mtime),
      field("path", &MediaItem::path));
  static MediaItem base() { return {}; }
};

template <>
struct Schema<MediaRootInfo> {
  static constexpr std::string_view name = "MediaRootInfo";
  static constexpr auto fields = std::make_tuple(
      field("index", &MediaRootInfo::index), field("name", &MediaRootInfo::name),
      field("path", &MediaRootInfo::path), field("count", &MediaRootInfo::count));
  static MediaRootInfo base() { return {}; }
};

template <>
struct Schema<MediaPage> {
  static constexpr std::string_view name = "MediaPage";
  static constexpr auto fields = std::make_tuple(
      field("roots", &MediaPage::roots), field("total", &MediaPage::total),
      field("offset", &MediaPage::offset), field("items", &MediaPage::items),
      field("truncated", &MediaPage::truncated), field("scannedAt", &MediaPage::scannedAt));
  static MediaPage base() { return {}; }
};

// No key is required: a state given as an empty object reads as 0, with empty texts and zero
// times.
template <>
struct Schema<MediaState> {
  static constexpr std::string_view name = "MediaState";
  static constexpr auto fields = std::make_tuple(
      field("state", &MediaState::state), field("title", &MediaState::title),
      field("artist", &MediaState::artist), field("album", &MediaState::album),
      field("source", &MediaState::source), field("positionMs", &MediaState::positionMs),
      field("durationMs", &MediaState::durationMs), field("atEpochMs", &MediaState::atEpochMs),
      field("artRev", &MediaState::artRev));
  static MediaState base() { return {}; }
};

}  // namespace rec

// The envelope is fixed text and needs no escaping; titles and other free texts are escaped inside
// write_compact. A default state gives {"t":"media","now":{"state":0,"title":"", and so on to
// "artRev":0}}. The compact form keeps the schema's order, where the value form would put "album"
// first.
std::string media_push_text(const MediaState& s) {
  return "{\"t\":\"media\",\"now\":" + write_compact(s) + "}";
}

TAVIX_RECORD_CODECS(MediaItem)
TAVIX_RECORD_CODECS(std::vector<MediaItem>)
TAVIX_RECORD_CODECS(MediaRootInfo)
TAVIX_RECORD_CODECS(std::vector<MediaRootInfo>)
TAVIX_RECORD_CODECS(MediaState)
TAVIX_RECORD_CODECS(MediaPage)

}  // namespace tavix
