// The search engine as the search thread drives it: fifteen operations in
// the shape of a stateful query API (set the search and its options, run
// it, read the rows by index, release). The file index puts its table
// behind this interface; tests and the end-to-end build put a scripted one.
//
// Threads: an engine is used by the search thread alone, one query at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::filesearch {

// What the bridge asks for with set_request_flags: name, folder, full path,
// size and date modified.
inline constexpr std::uint32_t kRequestFlags = 0x57;
// set_sort: path, ascending.
inline constexpr std::uint32_t kSortPathAscending = 3;
// last_error after a failed query: nothing answers the query.
inline constexpr std::uint32_t kErrorNotRunning = 2;

class SearchEngine {
 public:
  virtual ~SearchEngine() = default;
  virtual void set_search(std::string_view query) = 0;
  virtual void set_max(std::uint32_t max) = 0;
  virtual void set_request_flags(std::uint32_t flags) = 0;
  virtual void set_sort(std::uint32_t sort) = 0;
  virtual void set_match_path(bool on) = 0;
  // Runs the search set above, waiting for its rows when `wait`; false on
  // failure (then last_error says why).
  virtual bool query(bool wait) = 0;
  virtual std::uint32_t num_results() = 0;  // rows readable
  virtual std::uint32_t tot_results() = 0;  // all matches
  virtual std::uint32_t last_error() = 0;
  // A row's name and the folder that holds it; none reads as empty.
  virtual std::optional<std::string> result_file_name(std::uint32_t row) = 0;
  virtual std::optional<std::string> result_path(std::uint32_t row) = 0;
  // Size in bytes and the last-write time in 100-nanosecond units since
  // 1601-01-01 UTC, written into the caller's value (left as it is when the
  // row has none).
  virtual void result_size(std::uint32_t row, std::int64_t& size) = 0;
  virtual void result_date_modified(std::uint32_t row, std::uint64_t& filetime) = 0;
  virtual bool is_folder_result(std::uint32_t row) = 0;
  virtual void clean_up() = 0;
};

// Makes the engine, once, on the search thread; null when there is none.
using EngineFactory = std::function<std::unique_ptr<SearchEngine>()>;

}  // namespace tavix::filesearch
