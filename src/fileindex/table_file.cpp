/*
 * Turns the table into one flat byte string and back. encode_table writes each parent as its place
 * in the path order; decode_table reads entries in that same order and maps each place to the id
 * the new table gives out, so ids need not survive a save. Field order and widths in the two
 * functions must change together. Decoding ends with an error at the first value that breaks a
 * rule.
 */
#include "fileindex/table_file.h"

#include <algorithm>
#include <cstring>

#include "core/fileio.h"

namespace tavix::fileindex {
namespace {

constexpr std::string_view kMagic = "TAVIXFIDX1\n";
constexpr std::string_view kEnd = "END.";
// Bounds on what a file may claim, so a damaged count never sizes a buffer.
constexpr std::uint32_t kMaxRoots = 4096;
constexpr std::uint32_t kMaxEntries = 200'000'000;
constexpr std::uint8_t kFlagFolder = 1;

// Copies the value in the machine's own byte order, with no padding between fields. Callers spell
// out T, which fixes the width in the file whatever the argument's type.
template <typename T>
void put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

// A cursor over bytes it does not own: views from bytes() last only as long as the input. at_
// never passes the end, so the subtraction in the length checks cannot wrap, and a failed read
// leaves the cursor in place.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  template <typename T>
  bool get(T& v) {
    if (b_.size() - at_ < sizeof(T)) return false;
    std::memcpy(&v, b_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool bytes(std::size_t n, std::string_view& v) {
    if (b_.size() - at_ < n) return false;
    v = b_.substr(at_, n);
    at_ += n;
    return true;
  }
  bool done() const { return at_ == b_.size(); }

 private:
  std::string_view b_;
  std::size_t at_ = 0;
};

}  // namespace

std::string encode_table(Table& table) {
  std::vector<std::uint32_t> order = table.path_order();
  std::string out;
  out.reserve(order.size() * 40 + 64);
  out.append(kMagic);
  // The roots as the order has them: their places in the file name them.
  std::vector<std::uint32_t> roots;
  for (auto id : order)
    if (table.parent_of(id) == kNoEntry) roots.push_back(id);
  put<std::uint32_t>(out, static_cast<std::uint32_t>(roots.size()));
  for (auto id : roots) {
    std::string p = table.path_of(id);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(p.size()));
    out.append(p);
  }
  put<std::uint32_t>(out, static_cast<std::uint32_t>(order.size()));
  // Table id to place in the file, sized by the largest id. With order {5, 2, 9} it has 10 slots:
  // place[5] = 0, place[2] = 1, place[9] = 2.
  std::vector<std::uint32_t> place(order.empty() ? 0 : *std::max_element(order.begin(), order.end()) + 1, kNoEntry);
  for (std::uint32_t i = 0; i < order.size(); ++i) place[order[i]] = i;
  std::uint32_t root_no = 0;
  for (auto id : order) {
    EntryMeta m = table.meta(id);
    std::uint32_t parent = table.parent_of(id);
    // A root is written as kNoEntry followed by its number in the list above.
    put<std::uint32_t>(out, parent == kNoEntry ? kNoEntry : place[parent]);
    // This count agrees with the root list because both loops go through the same order.
    if (parent == kNoEntry) put<std::uint32_t>(out, root_no++);
    put<std::uint8_t>(out, m.folder ? kFlagFolder : 0);
    put<std::int64_t>(out, m.size);
    put<std::uint64_t>(out, m.filetime);
    std::string_view name = table.name_of(id);
    put<std::uint8_t>(out, static_cast<std::uint8_t>(name.size()));
    out.append(name);
  }
  out.append(kEnd);
  return out;
}

Result<Table> decode_table(std::string_view bytes) {
  Reader r(bytes);
  std::string_view magic;
  if (!r.bytes(kMagic.size(), magic) || magic != kMagic) return err("not a saved file index");
  std::uint32_t nroots = 0;
  if (!r.get(nroots) || nroots > kMaxRoots) return err("bad root count");
  std::vector<std::string> roots;
  for (std::uint32_t i = 0; i < nroots; ++i) {
    std::uint32_t len = 0;
    std::string_view p;
    if (!r.get(len) || !r.bytes(len, p) || p.empty() || p[0] != '/') return err("bad root");
    roots.emplace_back(p);
  }
  std::uint32_t count = 0;
  if (!r.get(count) || count > kMaxEntries) return err("bad entry count");
  Table t;
  // Each entry takes 22 bytes besides its name of one byte or more: room
  // for what the file can hold, whatever its count claims.
  const std::size_t fits = std::min<std::size_t>(count, bytes.size() / 23);
  // For 2300 bytes fits is at most 100, which leaves 2300 - 2200 = 100. The subtraction cannot
  // wrap, as fits is at most a 23rd of the size.
  t.reserve(fits, bytes.size() - 22 * fits);
  std::vector<std::uint32_t> ids;
  ids.reserve(count);
  std::vector<bool> is_folder;
  is_folder.reserve(count);
  std::vector<bool> root_used(nroots, false);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t parent = 0, root_no = 0;
    std::uint8_t flags = 0, len = 0;
    EntryMeta m;
    if (!r.get(parent)) return err("cut short");
    if (parent == kNoEntry && (!r.get(root_no) || root_no >= nroots || root_used[root_no])) return err("bad root entry");
    std::string_view name;
    if (!r.get(flags) || !r.get(m.size) || !r.get(m.filetime) || !r.get(len) || !r.bytes(len, name))
      return err("cut short");
    m.folder = (flags & kFlagFolder) != 0;
    std::uint32_t id;
    if (parent == kNoEntry) {
      root_used[root_no] = true;
      // The path comes from the root list; the name stored with a root entry is read but not used.
      id = t.add_root(roots[root_no], m);
    } else {
      // The test of parent against i comes first: it keeps the lookup inside is_folder, and with
      // parents strictly earlier no chain can loop.
      if (parent >= i || !is_folder[parent]) return err("an entry's folder is not an earlier folder");
      if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
        return err("bad name");
      id = t.add(ids[parent], name, m);
    }
    if (id == kNoEntry) return err("bad entry");
    // Grows in step with is_folder, so index i in both is the entry's place in the file.
    ids.push_back(id);
    is_folder.push_back(m.folder);
  }
  std::string_view end;
  if (!r.bytes(kEnd.size(), end) || end != kEnd || !r.done()) return err("bad end");
  t.finish_bulk();
  return t;
}

Status save_table(Table& table, const std::filesystem::path& file) {
  std::string bytes = encode_table(table);
  WriteOptions o;
  o.mode = 0600;
  return write_file_atomic(file, bytes, o);
}

}  // namespace tavix::fileindex
