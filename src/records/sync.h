// sync.json: the small record tying the dock page's sync client to the
// native side. No field is required; its file is read without dropping a
// byte-order mark.
#pragma once

#include <cstdint>
#include <string>

#include "records/codec.h"

namespace tavix {

struct SyncMeta {
  std::string updatedAt;
  std::int64_t serverRev = 0;
  std::string lastSyncAt;
  std::int64_t peers = 0;
  std::string status;
  std::string error;
  friend bool operator==(const SyncMeta&, const SyncMeta&) = default;
};

}  // namespace tavix
