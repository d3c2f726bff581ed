/*
 * Gives the download record its JSON keys and the codecs for one download and for the list.
 */
#include "records/downloads.h"

#include "records/schema.h"

namespace tavix {

namespace rec {
template <>
struct Schema<Download> {
  static constexpr std::string_view name = "Download";
  // No key is required, so an entry lacking "endedAt" still reads, with 0. Renaming a key would
  // make stored values under the old one go unread.
  static constexpr auto fields = std::make_tuple(
      field("id", &Download::id), field("url", &Download::url), field("name", &Download::name),
      field("path", &Download::path), field("received", &Download::received),
      field("total", &Download::total), field("state", &Download::state),
      field("startedAt", &Download::startedAt), field("endedAt", &Download::endedAt),
      field("error", &Download::error));
  static Download base() { return {}; }
};
}  // namespace rec

TAVIX_RECORD_CODECS(Download)
TAVIX_RECORD_CODECS(std::vector<Download>)

}  // namespace tavix
