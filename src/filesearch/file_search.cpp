/*
 * Joins the query rules, the search bridge and the favourites behind one object, turning what the
 * user typed into an engine query before handing it on.
 */
#include "filesearch/file_search.h"

#include "filesearch/query.h"
#include "text/trim.h"

namespace tavix::filesearch {

// The bridge keeps a reference to the clock, so a clock passed in must outlive this object.
FileSearch::FileSearch(FileSearchDeps deps)
    : bridge_(std::move(deps.engine), deps.clock ? *deps.clock : real_clock()),
      favorites_(std::move(deps.favorites_file)),
      codeset_(std::move(deps.codeset)),
      engine_stop_(std::move(deps.engine_stop)) {}

void FileSearch::stop() {
  bridge_.stop();
  if (engine_stop_) engine_stop_();
}

Result<FileSearchResult> FileSearch::run_file_search(std::string_view query, std::string_view cat, bool match_path,
                                                     std::optional<std::uint32_t> limit, Requester who) {
  std::string_view trimmed = text::trim(query);
  if (trimmed.empty()) return FileSearchResult{};
  return bridge_.submit(build_query(trimmed, cat), clamp_limit(limit), wants_path(query, match_path), who);
}

}  // namespace tavix::filesearch
