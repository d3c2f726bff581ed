// A search engine that answers from a script instead of an index: the
// unit tests give each query its answer (rows, an error, a wait), and the
// end-to-end build reads a list of rows from a file and matches them with a
// small reading of the query language (query.h). It keeps a record of the
// operations it was asked for, in order.
//
// Threads: driven by the search thread; the record may be read from any.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "filesearch/engine.h"

namespace tavix::filesearch {

struct ScriptedRow {
  std::optional<std::string> name, dir;  // none: the engine gives no text
  std::int64_t size = 0;
  std::uint64_t filetime = 0;  // 100 ns since 1601; 0: no date
  bool folder = false;
};

struct ScriptedAnswer {
  bool ok = true;
  std::uint32_t error = 0;               // last_error when !ok
  std::vector<ScriptedRow> rows;         // all matches, in order
  std::optional<std::uint32_t> total;    // none: the number of rows
};

class ScriptedEngine final : public SearchEngine {
 public:
  using Script = std::function<ScriptedAnswer(const std::string& query, bool match_path)>;
  explicit ScriptedEngine(Script script) : script_(std::move(script)) {}

  void set_search(std::string_view query) override;
  void set_max(std::uint32_t max) override;
  void set_request_flags(std::uint32_t flags) override;
  void set_sort(std::uint32_t sort) override;
  void set_match_path(bool on) override;
  bool query(bool wait) override;
  std::uint32_t num_results() override;
  std::uint32_t tot_results() override;
  std::uint32_t last_error() override;
  std::optional<std::string> result_file_name(std::uint32_t row) override;
  std::optional<std::string> result_path(std::uint32_t row) override;
  void result_size(std::uint32_t row, std::int64_t& size) override;
  void result_date_modified(std::uint32_t row, std::uint64_t& filetime) override;
  bool is_folder_result(std::uint32_t row) override;
  void clean_up() override;

  // "set_search <query>", "set_max 200", "query", "name 0", … in call order.
  std::vector<std::string> record() const;

 private:
  void note(std::string line);
  const ScriptedRow* row(std::uint32_t i) const;

  Script script_;
  std::string search_;
  std::uint32_t max_ = 0;
  bool match_path_ = false;
  ScriptedAnswer answer_;
  mutable std::mutex mu_;  // the record
  std::vector<std::string> record_;
};

// Rows from a JSON file: an array of {"name", "dir", "size", "date" (seconds
// since 1970), "folder"}.
Result<std::vector<ScriptedRow>> read_scripted_rows(const std::filesystem::path& file);

// A script that answers every query with the rows it matches, read as the
// query language says (terms all match, ignoring case; "!" negates; "file:",
// "folder:", "ext:a;b"; a term matches the name, or the full path when path
// matching is on or it holds "/").
ScriptedEngine::Script match_rows_script(std::vector<ScriptedRow> rows);

}  // namespace tavix::filesearch
