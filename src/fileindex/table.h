// The file index's table: every entry of the walked folders with its name,
// folder flag, size and date, in memory. Names are stored once each in one
// pool (with a folded copy only when folding changes them), and paths are
// links to the holding folder; a folder keeps its children sorted by name.
// Queries answer in path order (folder by folder, names in byte order) with
// the total of all matches; the order of each entry is computed again after
// a change, at the next query.
//
// Threads: none of its own; the owner serialises every call (file_index.h).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fileindex/name_query.h"

namespace tavix::fileindex {

inline constexpr std::uint32_t kNoEntry = std::numeric_limits<std::uint32_t>::max();

struct EntryMeta {
  bool folder = false;
  std::int64_t size = 0;
  std::uint64_t filetime = 0;  // 100 ns since 1601-01-01 UTC; 0: none
};

// One row of an answer, as the engine hands it on.
struct IndexRow {
  std::string name;
  std::string dir;  // the folder that holds it ("" for "/")
  bool folder = false;
  std::int64_t size = 0;
  std::uint64_t filetime = 0;
};

struct QueryAnswer {
  std::vector<IndexRow> rows;  // the first ones in path order, at most the limit
  std::uint32_t total = 0;     // all matches
};

class Table {
 public:
  // A root folder by its full path; its entry is named by the last
  // component and held by the folder before it.
  std::uint32_t add_root(std::string_view path, const EntryMeta& meta);
  // An entry in folder `parent`; names longer than 255 bytes are refused
  // (kNoEntry): no Linux file system has them.
  std::uint32_t add(std::uint32_t parent, std::string_view name, const EntryMeta& meta);
  void set_meta(std::uint32_t id, const EntryMeta& meta);
  // Removes the entry and everything under it.
  void remove(std::uint32_t id);
  // Room for `entries` entries whose names take about `name_bytes`, before
  // a bulk load.
  void reserve(std::size_t entries, std::size_t name_bytes);
  // Sorts every folder's children (after a bulk walk) and puts the entries
  // in path order; later additions keep them sorted.
  void finish_bulk();

  std::optional<std::uint32_t> find(std::string_view path) const;
  std::optional<std::uint32_t> child(std::uint32_t folder, std::string_view name) const;
  std::vector<std::uint32_t> children(std::uint32_t folder) const;
  std::string path_of(std::uint32_t id) const;
  std::string_view name_of(std::uint32_t id) const;
  EntryMeta meta(std::uint32_t id) const;
  std::uint32_t parent_of(std::uint32_t id) const { return entries_[id].parent; }
  bool alive(std::uint32_t id) const { return id < entries_.size() && !(entries_[id].flags & kDead); }
  // The root folders' full paths, in the order they were added.
  std::vector<std::string> root_paths() const;
  std::vector<std::uint32_t> root_ids() const;

  std::size_t live() const { return live_; }
  // What the table holds in memory, in bytes (capacities, not sizes).
  std::size_t memory_bytes() const;

  // Runs a parsed query. Not const: the path order is brought up to date.
  QueryAnswer query(const ParsedQuery& q, bool match_path, std::uint32_t max);

  // Every live entry once, parents before children, in path order.
  std::vector<std::uint32_t> path_order();

 private:
  static constexpr std::uint8_t kFolder = 1, kDead = 2;
  struct Entry {
    std::int64_t size;
    std::uint64_t filetime;
    std::uint32_t parent;
    std::uint32_t name_off;
    std::uint32_t kids;  // slot in kids_ of a folder, kNoEntry for a file
    std::uint8_t name_len;
    std::uint8_t flags;
  };
  struct Root {
    std::uint32_t id;
    std::string dir;       // the folder that holds it
    std::string fold_dir;  // its folded form
  };

  std::uint32_t push(std::uint32_t parent, std::string_view name, const EntryMeta& meta);
  std::string_view name_view(const Entry& e) const { return {pool_.data() + e.name_off, e.name_len}; }
  std::string_view fold_view(std::uint32_t id) const { return {pool_.data() + fold_off_[id], fold_len_[id]}; }
  bool is_folder(std::uint32_t id) const { return (folder_bits_[id >> 6] >> (id & 63)) & 1; }
  const Root* root_of(std::uint32_t id) const;
  void insert_kid(std::uint32_t folder, std::uint32_t id);
  void rebuild_order();
  // Sets the flag of each entry whose folded name holds `text` (one pass
  // over the pool).
  void mark_names(const std::string& text, std::vector<std::uint8_t>& flags) const;
  // Sets the flag of each root whose holding folder's folded path holds `text`.
  void mark_roots(const std::string& text, std::vector<std::uint8_t>& flags) const;
  std::string_view folded_folder_path(std::uint32_t folder, std::vector<std::uint64_t>& cache, std::string& buf) const;

  std::vector<Entry> entries_;
  // Where each entry's folded name starts in the pool: rising with the
  // entry, and apart from the entries so a search of the pool reads little.
  std::vector<std::uint32_t> fold_off_;
  // The length of each folded name: beside fold_off_ rather than in the
  // entry, so a search of the pool reads nothing else.
  std::vector<std::uint16_t> fold_len_;
  // One bit per entry, set for a folder: "file:" and "folder:" read these
  // rather than the entries.
  std::vector<std::uint64_t> folder_bits_;
  // Per entry, a bit for each letter, digit, " ", ".", "-" and "_" its
  // folded name holds (and bits shared by the other bytes): a query of one
  // such character, as the first keystroke makes, reads these alone.
  std::vector<std::uint64_t> byte_sets_;
  std::string pool_;
  std::vector<std::vector<std::uint32_t>> kids_;
  std::vector<Root> roots_;
  std::vector<std::uint32_t> rank_;   // place in path order, per entry
  std::vector<std::uint32_t> order_;  // the live entries in path order
  bool order_dirty_ = true;
  bool sorted_ = false;
  std::string fold_scratch_;  // push()'s folded name, kept to spare an allocation per entry
  std::size_t live_ = 0;
};

// "dir/name", or "/name" when dir is "/", or name when dir is empty.
std::string join_path(std::string_view dir, std::string_view name);

}  // namespace tavix::fileindex
