// The icon features' records: the site-icon cache (icons.json), the answers
// of the icon commands, and the phone's tile pictures.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "records/codec.h"

namespace tavix {

struct IconRefreshResult {
  std::string src;
  std::string data;
  std::string hash;
  bool changed = false;
  std::string message;
  friend bool operator==(const IconRefreshResult&, const IconRefreshResult&) = default;
};

// One cached site icon; icons.json maps normalised page addresses to these.
struct IconEntry {
  std::string sha;
  std::string mime;
  std::string src;
  std::uint64_t at = 0;  // seconds since the Unix epoch
  bool pinned = false;
  friend bool operator==(const IconEntry&, const IconEntry&) = default;
};
using IconCache = std::map<std::string, IconEntry>;

// icons.json's text read strictly (read_json_text's rules) with one more: a
// site key given twice makes the whole text unreadable. One parse.
Result<IconCache> read_icon_cache_text(std::string_view text);

struct IconData {
  std::string data;
  std::string hash;
  std::string src;
  friend bool operator==(const IconData&, const IconData&) = default;
};
using IconDataMap = std::map<std::string, IconData>;

// One tile picture rendered by the dock page for the phone; all required.
struct PhoneIconPush {
  std::string url;
  std::string hash;
  std::string b64;
  friend bool operator==(const PhoneIconPush&, const PhoneIconPush&) = default;
};

struct ExtractedIcon {
  std::string src;
  std::string data;
  std::string name;
  std::string path;
  std::string sizes;
  friend bool operator==(const ExtractedIcon&, const ExtractedIcon&) = default;
};

// Answers of clip_thumbs and app_icons: key to "data:" URL.
using DataUrlMap = std::map<std::string, std::string>;

}  // namespace tavix
