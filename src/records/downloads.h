// One download of a site window; downloads.json holds the list, pretty.
#pragma once

#include <cstdint>
#include <string>

#include "records/codec.h"

namespace tavix {

struct Download {
  std::string id;
  std::string url;
  std::string name;
  std::string path;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::string state;  // "active", "done", "failed" or "cancelled"
  std::uint64_t startedAt = 0;
  std::uint64_t endedAt = 0;
  std::string error;
  friend bool operator==(const Download&, const Download&) = default;
};

}  // namespace tavix
