// The update check's records: a published release, the update server's
// answer, and update.json. Every key is optional on reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/codec.h"

namespace tavix {

struct Release {
  std::string version;
  std::string notes;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::string publishedAt;
  friend bool operator==(const Release&, const Release&) = default;
};

// The answer to GET /api/update.
struct UpdateResp {
  std::optional<Release> update;
  std::optional<std::string> latest;
  friend bool operator==(const UpdateResp&, const UpdateResp&) = default;
};

// update.json.
struct Persisted {
  std::optional<Release> info;
  std::string latest;
  std::string path;
  std::uint64_t checkedAt = 0;  // ms since the Unix epoch
  friend bool operator==(const Persisted&, const Persisted&) = default;
};

// What the dock and settings pages receive about the updater.
struct UpdateStatus {
  std::optional<Release> info;
  std::string latest;
  std::string current;  // the running version text
  std::string path;
  bool checking = false;
  bool downloading = false;
  std::uint32_t progress = 0;  // percent, 0 to 100
  std::string error;
  std::uint64_t checkedAt = 0;
  bool devBuild = false;
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

}  // namespace tavix
