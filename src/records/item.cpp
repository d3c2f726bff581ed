/*
 * Defines how a dock item is read and written, and the two texts that stand in for an absent kind
 * or size.
 */
#include "records/item.h"

#include "records/schema.h"

namespace tavix {

std::string default_item_kind() { return "website"; }
std::string default_item_size() { return "large"; }

namespace rec {
template <>
struct Schema<Item> {
  static constexpr std::string_view name = "Item";
  // Order matters beyond looks: in the array form "port" is position 12 counting from 0, so a
  // field inserted earlier would shift it.
  static constexpr auto fields = std::make_tuple(
      field("id", &Item::id), field("name", &Item::name, kRequired), field("url", &Item::url),
      field("color", &Item::color), field("size", &Item::size), field("icon", &Item::icon),
      field("kind", &Item::kind), field("command", &Item::command), field("cwd", &Item::cwd),
      field("host", &Item::host), field("repo", &Item::repo), field("entry", &Item::entry),
      field("port", &Item::port), field("urlHint", &Item::urlHint),
      field("script", &Item::script), field("market", &Item::market),
      field("hidden", &Item::hidden), field("badge", &Item::badge),
      field("badgeColor", &Item::badgeColor));
  // Must agree with the initialisers in item.h, or items read from JSON and items built in code
  // would differ.
  static Item base() {
    Item it;
    it.kind = default_item_kind();
    it.size = default_item_size();
    return it;
  }
};
}  // namespace rec

TAVIX_RECORD_CODECS(Item)
TAVIX_RECORD_CODECS(std::vector<Item>)

}  // namespace tavix
