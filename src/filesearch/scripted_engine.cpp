/*
 * Answers searches from a script: query() runs it on the stored search text and path flag and
 * keeps the whole answer, which the count and result calls read until the next query() replaces
 * it. The search text and path flag must therefore be set before query(), while the maximum is
 * applied when num_results() is asked. The setters, query(), the per-row reads and clean_up() also
 * append to a mutex-guarded record; the other state has no lock and needs a single driving thread.
 * The rest loads rows from JSON and builds a script that matches them.
 */
#include "filesearch/scripted_engine.h"

#include <nlohmann/json.hpp>

#include "core/fileio.h"
#include "filesearch/query.h"

namespace tavix::filesearch {

void ScriptedEngine::note(std::string line) {
  std::lock_guard lk(mu_);
  record_.push_back(std::move(line));
}

std::vector<std::string> ScriptedEngine::record() const {
  std::lock_guard lk(mu_);
  // Returns a copy made under the lock, so the caller can read it while further operations are
  // noted.
  return record_;
}

void ScriptedEngine::set_search(std::string_view query) {
  search_ = std::string(query);
  note("set_search " + search_);
}
void ScriptedEngine::set_max(std::uint32_t max) {
  max_ = max;
  note("set_max " + std::to_string(max));
}
void ScriptedEngine::set_request_flags(std::uint32_t flags) { note("set_request_flags " + std::to_string(flags)); }
void ScriptedEngine::set_sort(std::uint32_t sort) { note("set_sort " + std::to_string(sort)); }
void ScriptedEngine::set_match_path(bool on) {
  match_path_ = on;
  note(std::string("set_match_path ") + (on ? "1" : "0"));
}

bool ScriptedEngine::query(bool wait) {
  note(std::string("query ") + (wait ? "1" : "0"));
  // With no script set, the query fails as if the engine were not running. The wait flag is only
  // recorded.
  answer_ = script_ ? script_(search_, match_path_) : ScriptedAnswer{false, kErrorNotRunning, {}, {}};
  return answer_.ok;
}

std::uint32_t ScriptedEngine::num_results() {
  auto n = static_cast<std::uint32_t>(answer_.rows.size());
  // max_ starts at 0, so nothing is counted until set_max is called. Five rows with a maximum of 3
  // give 3 here and 5 in tot_results, unless the script names its own total.
  return n < max_ ? n : max_;
}
std::uint32_t ScriptedEngine::tot_results() {
  return answer_.total ? *answer_.total : static_cast<std::uint32_t>(answer_.rows.size());
}
std::uint32_t ScriptedEngine::last_error() { return answer_.error; }

const ScriptedRow* ScriptedEngine::row(std::uint32_t i) const {
  // Bounded by the full answer, not by max_. The pointer holds only until the next query()
  // replaces the rows.
  return i < answer_.rows.size() ? &answer_.rows[i] : nullptr;
}

std::optional<std::string> ScriptedEngine::result_file_name(std::uint32_t i) {
  note("name " + std::to_string(i));
  auto* r = row(i);
  return r ? r->name : std::nullopt;
}
std::optional<std::string> ScriptedEngine::result_path(std::uint32_t i) {
  note("path " + std::to_string(i));
  auto* r = row(i);
  return r ? r->dir : std::nullopt;
}
void ScriptedEngine::result_size(std::uint32_t i, std::int64_t& size) {
  note("size " + std::to_string(i));
  // For an index past the end the caller's value is left untouched.
  if (auto* r = row(i)) size = r->size;
}
void ScriptedEngine::result_date_modified(std::uint32_t i, std::uint64_t& filetime) {
  note("date " + std::to_string(i));
  if (auto* r = row(i)) filetime = r->filetime;
}
bool ScriptedEngine::is_folder_result(std::uint32_t i) {
  note("folder " + std::to_string(i));
  auto* r = row(i);
  return r && r->folder;
}
void ScriptedEngine::clean_up() { note("clean_up"); }

Result<std::vector<ScriptedRow>> read_scripted_rows(const std::filesystem::path& file) {
  FileRead read = read_file(file, 16u << 20);
  if (read.status != ReadStatus::Ok) return err("cannot read " + file.string());
  // The false turns parse exceptions off: malformed input gives a discarded value, which the array
  // check then rejects.
  auto doc = nlohmann::json::parse(read.bytes, nullptr, false);
  if (!doc.is_array()) return err(file.string() + " is not a JSON array");
  std::vector<ScriptedRow> rows;
  for (const auto& o : doc) {
    if (!o.is_object()) continue;
    ScriptedRow r;
    // A missing or non-string name stays absent, which result_file_name passes on as no text.
    if (o.contains("name") && o["name"].is_string()) r.name = o["name"].get<std::string>();
    if (o.contains("dir") && o["dir"].is_string()) r.dir = o["dir"].get<std::string>();
    r.size = o.value("size", std::int64_t{0});
    std::int64_t date = o.value("date", std::int64_t{0});
    // Moves the epoch from 1970 to 1601 and seconds to 100 ns units: 1 becomes 116444736010000000.
    // A date of 0 is skipped so that it keeps meaning no date.
    if (date != 0) r.filetime = static_cast<std::uint64_t>((date + 11644473600LL) * 10000000LL);
    r.folder = o.value("folder", false);
    rows.push_back(std::move(r));
  }
  return rows;
}

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool in_list(const std::string& ext, std::string_view list) {
  std::size_t start = 0;
  // The "<=" lets an empty last piece be tested: "a;" matches the extension "a" and also a name
  // without one.
  while (start <= list.size()) {
    auto end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(start, end - start) == ext) return true;
    start = end + 1;
  }
  return false;
}

bool term_matches(std::string term, const ScriptedRow& r, const std::string& name, const std::string& path,
                  bool match_path) {
  bool negate = !term.empty() && term[0] == '!';
  // A lone "!" leaves an empty term, which is found in every name, so negated it matches no row.
  if (negate) term.erase(0, 1);
  bool hit;
  if (term == "file:") {
    hit = !r.folder;
  } else if (term == "folder:") {
    hit = r.folder;
  } else if (term.rfind("ext:", 0) == 0) {
    hit = !r.folder && in_list(ext_of_name(name), term.substr(4));
  } else {
    bool whole = match_path || term.find('/') != std::string::npos;
    hit = lower(whole ? path : name).find(lower(term)) != std::string::npos;
  }
  return hit != negate;
}

}  // namespace

ScriptedEngine::Script match_rows_script(std::vector<ScriptedRow> rows) {
  return [rows = std::move(rows)](const std::string& query, bool match_path) {
    std::vector<std::string> terms;
    std::string cur;
    bool quoted = false;
    for (char c : query) {
      if (c == '"') {
        // Quotes are dropped and only switch splitting off and on, so an empty pair adds no term.
        quoted = !quoted;
      } else if ((c == ' ' || c == '\t') && !quoted) {
        if (!cur.empty()) terms.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) terms.push_back(cur);
    ScriptedAnswer a;
    for (const auto& r : rows) {
      std::string name = r.name.value_or(""), dir = r.dir.value_or("");
      // A folder that already ends in "/" gets no second one: "/" and "etc" give "/etc".
      std::string path = dir.empty() ? name : dir + (dir.back() == '/' ? "" : "/") + name;
      // Starts true, so a query without terms matches every row.
      bool all = true;
      for (const auto& t : terms) all = all && term_matches(t, r, name, path, match_path);
      if (all) a.rows.push_back(r);
    }
    return a;
  };
}

}  // namespace tavix::filesearch
