// The file search as the program owns it: the bridge to the engine, the
// favourites and the legacy code page of the user's locale, with
// run_file_search, the one way the panel (and later the phone) searches.
//
// Threads: any; see bridge.h and favorites.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/result.h"
#include "filesearch/bridge.h"
#include "filesearch/favorites.h"
#include "records/files.h"

namespace tavix::filesearch {

struct FileSearchDeps {
  EngineFactory engine;                     // none: "Everything 未运行"
  Clock* clock = nullptr;                   // the askers' wait; null: the real clock
  std::optional<std::filesystem::path> favorites_file;
  std::string codeset = "CP1252";           // ansi_codeset() of the user's locale
  // Ends what stands behind the engine (the file index), after the search
  // thread; none: nothing to end.
  std::function<void()> engine_stop;
};

class FileSearch {
 public:
  explicit FileSearch(FileSearchDeps deps);

  // A blank query (Unicode white space only) answers no hits at once and
  // starts nothing; otherwise the query built for `cat`, path matching as
  // wants_path says, the limit clamped (absent: 200), through the bridge.
  Result<FileSearchResult> run_file_search(std::string_view query, std::string_view cat, bool match_path,
                                           std::optional<std::uint32_t> limit, Requester who);

  // The exit step: the search thread ends, then what the engine reads.
  void stop();

  SearchBridge& bridge() { return bridge_; }
  Favorites& favorites() { return favorites_; }
  const std::string& codeset() const { return codeset_; }

 private:
  SearchBridge bridge_;
  Favorites favorites_;
  std::string codeset_;
  std::function<void()> engine_stop_;
};

}  // namespace tavix::filesearch
