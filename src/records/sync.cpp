/*
 * Ties the members of SyncMeta to their key names and places its codecs; a new member also needs
 * an entry in the tuple, and leaving it out still compiles.
 */
#include "records/sync.h"

#include "records/schema.h"

namespace tavix {

namespace rec {
template <>
struct Schema<SyncMeta> {
  static constexpr std::string_view name = "SyncMeta";
  static constexpr auto fields = std::make_tuple(
      field("updatedAt", &SyncMeta::updatedAt), field("serverRev", &SyncMeta::serverRev),
      field("lastSyncAt", &SyncMeta::lastSyncAt), field("peers", &SyncMeta::peers),
      field("status", &SyncMeta::status), field("error", &SyncMeta::error));
  static SyncMeta base() { return {}; }
};
}  // namespace rec

TAVIX_RECORD_CODECS(SyncMeta)

}  // namespace tavix
