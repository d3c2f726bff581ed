#include "fileindex/table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "fileindex/fold.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavix::fileindex {
namespace {

constexpr std::size_t kMaxName = 255;
constexpr std::uint64_t kUnset = ~std::uint64_t{0};

// The bit of each byte in an entry's byte set: one of its own for the
// characters of names (below kSharedBits), the other bytes sharing the rest.
constexpr int kSharedBits = 40;
constexpr auto kByteBit = [] {
  std::array<std::uint8_t, 256> bit{};
  for (int c = 0; c < 256; ++c) bit[c] = static_cast<std::uint8_t>(kSharedBits + c % (64 - kSharedBits));
  for (int c = 'a'; c <= 'z'; ++c) bit[c] = static_cast<std::uint8_t>(c - 'a');
  for (int c = '0'; c <= '9'; ++c) bit[c] = static_cast<std::uint8_t>(26 + c - '0');
  bit[' '] = 36;
  bit['.'] = 37;
  bit['-'] = 38;
  bit['_'] = 39;
  return bit;
}();

std::uint64_t byte_set(std::string_view text) {
  std::uint64_t set = 0;
  for (char c : text) set |= std::uint64_t{1} << kByteBit[static_cast<unsigned char>(c)];
  return set;
}

}  // namespace

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (!dir.empty() && dir.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::uint32_t Table::push(std::uint32_t parent, std::string_view name, const EntryMeta& meta) {
  Entry e{};
  e.size = meta.size;
  e.filetime = meta.filetime;
  e.parent = parent;
  e.name_off = static_cast<std::uint32_t>(pool_.size());
  e.name_len = static_cast<std::uint8_t>(name.size());
  pool_.append(name);
  // Most names are plain ASCII without capitals: folding leaves them as
  // they are, and is not run for them.
  const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z');
  });
  fold_scratch_.clear();
  if (!plain) fold_into(name, fold_scratch_);
  const std::string& folded = fold_scratch_;
  if (plain || folded == name || folded.size() > 0xFFFF) {
    // Folding changed nothing: the name is its own folded form.
    fold_off_.push_back(e.name_off);
    fold_len_.push_back(e.name_len);
  } else {
    fold_off_.push_back(static_cast<std::uint32_t>(pool_.size()));
    fold_len_.push_back(static_cast<std::uint16_t>(folded.size()));
    pool_.append(folded);
  }
  e.flags = meta.folder ? kFolder : 0;
  byte_sets_.push_back(byte_set(plain || fold_off_.back() == e.name_off ? name : std::string_view(folded)));
  const std::size_t id = entries_.size();
  if (id % 64 == 0) folder_bits_.push_back(0);
  if (meta.folder) folder_bits_[id / 64] |= std::uint64_t{1} << (id % 64);
  e.kids = kNoEntry;
  if (meta.folder) {
    e.kids = static_cast<std::uint32_t>(kids_.size());
    kids_.emplace_back();
  }
  entries_.push_back(e);
  ++live_;
  order_dirty_ = true;
  return static_cast<std::uint32_t>(entries_.size() - 1);
}

std::uint32_t Table::add_root(std::string_view path, const EntryMeta& meta) {
  std::string_view dir, name;
  if (path == "/") {
    name = path;
  } else {
    auto slash = path.rfind('/');
    name = path.substr(slash + 1);
    dir = slash == 0 ? std::string_view("/") : path.substr(0, slash);
  }
  if (name.empty() || name.size() > kMaxName) return kNoEntry;
  std::uint32_t id = push(kNoEntry, name, meta);
  roots_.push_back({id, std::string(dir), fold(dir)});
  return id;
}

std::uint32_t Table::add(std::uint32_t parent, std::string_view name, const EntryMeta& meta) {
  if (name.empty() || name.size() > kMaxName || !alive(parent) || !(entries_[parent].flags & kFolder)) return kNoEntry;
  std::uint32_t id = push(parent, name, meta);
  insert_kid(parent, id);
  return id;
}

void Table::insert_kid(std::uint32_t folder, std::uint32_t id) {
  auto& kids = kids_[entries_[folder].kids];
  if (!sorted_) {
    kids.push_back(id);
    return;
  }
  std::string_view name = name_view(entries_[id]);
  auto at = std::lower_bound(kids.begin(), kids.end(), name,
                             [this](std::uint32_t k, std::string_view n) { return name_view(entries_[k]) < n; });
  kids.insert(at, id);
}

void Table::set_meta(std::uint32_t id, const EntryMeta& meta) {
  if (!alive(id)) return;
  entries_[id].size = meta.size;
  entries_[id].filetime = meta.filetime;
}

void Table::remove(std::uint32_t id) {
  if (!alive(id)) return;
  std::uint32_t parent = entries_[id].parent;
  std::vector<std::uint32_t> stack{id};
  while (!stack.empty()) {
    std::uint32_t k = stack.back();
    stack.pop_back();
    Entry& e = entries_[k];
    if (e.flags & kDead) continue;
    e.flags |= kDead;
    --live_;
    if (e.kids != kNoEntry) {
      auto& kids = kids_[e.kids];
      stack.insert(stack.end(), kids.begin(), kids.end());
      std::vector<std::uint32_t>().swap(kids);
    }
  }
  if (parent != kNoEntry && alive(parent)) {
    auto& kids = kids_[entries_[parent].kids];
    kids.erase(std::remove(kids.begin(), kids.end(), id), kids.end());
  } else if (parent == kNoEntry) {
    roots_.erase(std::remove_if(roots_.begin(), roots_.end(), [id](const Root& r) { return r.id == id; }), roots_.end());
  }
  order_dirty_ = true;
}

void Table::reserve(std::size_t entries, std::size_t name_bytes) {
  entries_.reserve(entries);
  fold_off_.reserve(entries);
  fold_len_.reserve(entries);
  folder_bits_.reserve(entries / 64 + 1);
  byte_sets_.reserve(entries);
  pool_.reserve(name_bytes);
}

void Table::finish_bulk() {
  const auto by_name = [this](std::uint32_t a, std::uint32_t b) {
    return name_view(entries_[a]) < name_view(entries_[b]);
  };
  // A saved table comes in path order: its folders are sorted already.
  for (auto& kids : kids_)
    if (!std::is_sorted(kids.begin(), kids.end(), by_name)) std::sort(kids.begin(), kids.end(), by_name);
  sorted_ = true;
  // A walk grows these by doubling: give back what it will not use.
  entries_.shrink_to_fit();
  fold_off_.shrink_to_fit();
  fold_len_.shrink_to_fit();
  folder_bits_.shrink_to_fit();
  byte_sets_.shrink_to_fit();
  pool_.shrink_to_fit();
  kids_.shrink_to_fit();
  // The path order now, by whoever built the table, rather than by its
  // first query.
  rebuild_order();
}

std::optional<std::uint32_t> Table::child(std::uint32_t folder, std::string_view name) const {
  if (!alive(folder) || entries_[folder].kids == kNoEntry) return std::nullopt;
  const auto& kids = kids_[entries_[folder].kids];
  if (sorted_) {
    auto at = std::lower_bound(kids.begin(), kids.end(), name,
                               [this](std::uint32_t k, std::string_view n) { return name_view(entries_[k]) < n; });
    if (at != kids.end() && name_view(entries_[*at]) == name) return *at;
    return std::nullopt;
  }
  for (auto k : kids)
    if (name_view(entries_[k]) == name) return k;
  return std::nullopt;
}

std::vector<std::uint32_t> Table::children(std::uint32_t folder) const {
  if (!alive(folder) || entries_[folder].kids == kNoEntry) return {};
  return kids_[entries_[folder].kids];
}

const Table::Root* Table::root_of(std::uint32_t id) const {
  for (const auto& r : roots_)
    if (r.id == id) return &r;
  return nullptr;
}

std::optional<std::uint32_t> Table::find(std::string_view path) const {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  for (const auto& r : roots_) {
    std::string rp = join_path(r.dir, name_view(entries_[r.id]));
    if (path == rp) return r.id;
    std::string prefix = rp == "/" ? rp : rp + "/";
    if (path.substr(0, prefix.size()) != prefix) continue;
    std::uint32_t at = r.id;
    std::string_view rest = path.substr(prefix.size());
    while (!rest.empty()) {
      auto slash = rest.find('/');
      std::string_view part = rest.substr(0, slash);
      if (!part.empty()) {
        auto next = child(at, part);
        if (!next) return std::nullopt;
        at = *next;
      }
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    return at;
  }
  return std::nullopt;
}

std::string Table::path_of(std::uint32_t id) const {
  std::vector<std::string_view> parts;
  std::uint32_t at = id;
  while (entries_[at].parent != kNoEntry) {
    parts.push_back(name_view(entries_[at]));
    at = entries_[at].parent;
  }
  const Root* r = root_of(at);
  std::string out = join_path(r ? std::string_view(r->dir) : std::string_view(), name_view(entries_[at]));
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) out = join_path(out, *it);
  return out;
}

std::string_view Table::name_of(std::uint32_t id) const { return name_view(entries_[id]); }

EntryMeta Table::meta(std::uint32_t id) const {
  const Entry& e = entries_[id];
  return {(e.flags & kFolder) != 0, e.size, e.filetime};
}

std::vector<std::string> Table::root_paths() const {
  std::vector<std::string> out;
  for (const auto& r : roots_) out.push_back(join_path(r.dir, name_view(entries_[r.id])));
  return out;
}

std::vector<std::uint32_t> Table::root_ids() const {
  std::vector<std::uint32_t> out;
  for (const auto& r : roots_) out.push_back(r.id);
  return out;
}

std::size_t Table::memory_bytes() const {
  std::size_t n = entries_.capacity() * sizeof(Entry) + fold_off_.capacity() * sizeof(std::uint32_t) +
                  fold_len_.capacity() * sizeof(std::uint16_t) + folder_bits_.capacity() * sizeof(std::uint64_t) +
                  byte_sets_.capacity() * sizeof(std::uint64_t) +
                  pool_.capacity() +
                  kids_.capacity() * sizeof(std::vector<std::uint32_t>) + rank_.capacity() * sizeof(std::uint32_t) +
                  order_.capacity() * sizeof(std::uint32_t);
  for (const auto& k : kids_) n += k.capacity() * sizeof(std::uint32_t);
  for (const auto& r : roots_) n += sizeof(Root) + r.dir.capacity() + r.fold_dir.capacity();
  return n;
}

void Table::rebuild_order() {
  rank_.assign(entries_.size(), kNoEntry);
  order_.clear();
  order_.reserve(live_);
  std::vector<std::pair<std::string, std::uint32_t>> roots;
  for (const auto& r : roots_) roots.emplace_back(join_path(r.dir, name_view(entries_[r.id])), r.id);
  std::sort(roots.begin(), roots.end());
  std::uint32_t next = 0;
  struct Frame {
    std::uint32_t folder;
    std::size_t at;
  };
  std::vector<Frame> stack;
  for (const auto& [path, id] : roots) {
    rank_[id] = next++;
    order_.push_back(id);
    stack.push_back({id, 0});
    while (!stack.empty()) {
      Frame& f = stack.back();
      const auto& kids = kids_[entries_[f.folder].kids];
      if (f.at == kids.size()) {
        stack.pop_back();
        continue;
      }
      std::uint32_t k = kids[f.at++];
      rank_[k] = next++;
      order_.push_back(k);
      if (entries_[k].kids != kNoEntry) stack.push_back({k, 0});
    }
  }
  order_dirty_ = false;
}

std::vector<std::uint32_t> Table::path_order() {
  if (order_dirty_) rebuild_order();
  return order_;
}

std::string_view Table::folded_folder_path(std::uint32_t folder, std::vector<std::uint64_t>& cache,
                                           std::string& buf) const {
  const Entry& e = entries_[folder];
  std::uint64_t& slot = cache[e.kids];
  if (slot == kUnset) {
    std::string s;
    if (e.parent == kNoEntry) {
      const Root* r = root_of(folder);
      s = join_path(r ? std::string_view(r->fold_dir) : std::string_view(), fold_view(folder));
    } else {
      s = join_path(std::string(folded_folder_path(e.parent, cache, buf)), fold_view(folder));
    }
    slot = (static_cast<std::uint64_t>(buf.size()) << 24) | (s.size() & 0xFFFFFF);
    buf.append(s);
  }
  return std::string_view(buf).substr(slot >> 24, slot & 0xFFFFFF);
}

namespace {

// How common a byte is in file names, roughly (letters by their share of
// English text): the pool is searched for the needle's rarest byte.
int commonness(unsigned char c) {
  static constexpr std::string_view kByFrequency = "etaoinsrhldcumfpgwybvkxjqz";
  if (c >= 'a' && c <= 'z') return 40 - static_cast<int>(kByFrequency.find(static_cast<char>(c)));
  if (c >= '0' && c <= '9') return 20;
  if (c == ' ' || c == '.' || c == '_' || c == '-') return 45;
  return 5;
}

}  // namespace

void Table::mark_names(const std::string& text, std::vector<std::uint8_t>& out) const {
  const std::size_t len = text.size();
  const char* base = pool_.data();
  const std::size_t size = pool_.size();
  const std::uint32_t n = static_cast<std::uint32_t>(entries_.size());
  if (len == 0 || n == 0 || size < len) return;
  const unsigned bit = kByteBit[static_cast<unsigned char>(text[0])];
  if (len == 1 && bit < kSharedBits) {
    // One character with a bit of its own: the byte sets answer.
    const std::uint64_t want = std::uint64_t{1} << bit;
    for (std::uint32_t id = 0; id < n; ++id) out[id] |= static_cast<std::uint8_t>((byte_sets_[id] & want) != 0);
    return;
  }
  // The pool is sifted for places holding the needle's two rarest bytes at
  // their distances (one byte for a needle of one): few false places are
  // left to compare in full.
  std::size_t ka = 0;
  for (std::size_t i = 1; i < len; ++i)
    if (commonness(static_cast<unsigned char>(text[i])) < commonness(static_cast<unsigned char>(text[ka]))) ka = i;
  std::size_t kb = ka;
  for (std::size_t i = 0; i < len; ++i)
    if (i != ka && (kb == ka || commonness(static_cast<unsigned char>(text[i])) <
                                    commonness(static_cast<unsigned char>(text[kb]))))
      kb = i;
  const char ca = text[ka], cb = text[kb];
  const std::size_t last = size - len;  // the last place a match may start
  std::uint32_t id = 0;
  // A place where both bytes agree: where to look next (past the entry's
  // name when it holds the needle, else the next place).
  auto check = [&](std::size_t off) __attribute__((always_inline)) -> std::size_t {
    // Two bytes or fewer: the sieve has compared them all.
    if (len > 2 && std::memcmp(base + off, text.data(), len) != 0) return off + 1;
    // Before the next entry's folded name: in the unfolded copy of its name.
    if (off < fold_off_[id]) return off + 1;
    // The entry holding `off`: the last whose folded name starts at or
    // before it, sought from the next one (near it when places are dense)
    // in strides doubling, then halving back.
    std::uint32_t stride = 1;
    while (id + stride < n && fold_off_[id + stride] <= off) {
      id += stride;
      stride *= 2;
    }
    const auto end = fold_off_.begin() + std::min<std::size_t>(std::size_t{id} + stride, n);
    id = static_cast<std::uint32_t>(std::upper_bound(fold_off_.begin() + id, end, off) - fold_off_.begin()) - 1;
    const std::size_t start = fold_off_[id];
    // Inside one folded name: not in the next name's unfolded copy, nor
    // across two.
    if (off + len > start + fold_len_[id]) return off + 1;
    out[id] = 1;
    if (++id == n) return size;
    return fold_off_[id];
  };
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(ca), vb = _mm_set1_epi8(cb);
  // Sixteen places at a time while all of them may hold a whole match.
  while (at + 15 <= last) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + ka));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + kb));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(y, vb))));
    std::size_t next = at + 16;
    while (mask != 0) {
      const std::size_t off = at + static_cast<std::size_t>(__builtin_ctz(mask));
      mask &= mask - 1;
      const std::size_t go = check(off);
      if (go != off + 1) {
        next = go;
        break;
      }
    }
    at = next;
  }
#endif
  while (at <= last) at = base[at + ka] == ca && base[at + kb] == cb ? check(at) : at + 1;
}

void Table::mark_roots(const std::string& text, std::vector<std::uint8_t>& flags) const {
  for (const auto& r : roots_)
    if (r.fold_dir.find(text) != std::string::npos) flags[r.id] = 1;
}

QueryAnswer Table::query(const ParsedQuery& q, bool match_path, std::uint32_t max) {
  if (order_dirty_) rebuild_order();
  QueryAnswer out;
  const std::uint32_t n = static_cast<std::uint32_t>(entries_.size());

  // A text term of plain alternatives (no pattern, no "/") is found in the
  // name pool (whose folded names lie in the order of the entries) and, for
  // the path, carried down from folder to child; all such terms make one
  // flag per entry. The other terms are matched entry by entry.
  struct Plain {
    std::vector<std::uint8_t> flags;
    bool path;
    std::uint8_t want;
  };
  std::vector<Plain> plains;
  ParsedQuery rest;
  bool any_path = false;
  for (const auto& t : q.terms) {
    bool plain = t.kind == QueryTerm::Kind::Text && !t.alts.empty();
    for (std::size_t ai = 0; plain && ai < t.alts.size(); ++ai) plain = !t.wild[ai] && !t.slash[ai];
    if (!plain) {
      rest.terms.push_back(t);
      continue;
    }
    Plain p{std::vector<std::uint8_t>(n, 0), t.path || match_path, static_cast<std::uint8_t>(t.negate ? 0 : 1)};
    for (const auto& a : t.alts) {
      mark_names(a, p.flags);
      // A path holds a text (which has no "/") when its root's folder
      // does, or a name along it does.
      if (p.path) mark_roots(a, p.flags);
    }
    any_path = any_path || p.path;
    plains.push_back(std::move(p));
  }
  std::vector<std::uint8_t> pass;  // empty: every entry goes on to the other terms
  if (plains.size() == 1 && !any_path) {
    pass = std::move(plains[0].flags);
    if (plains[0].want == 0)
      for (auto& f : pass) f ^= 1;
  } else if (!plains.empty()) {
    // One pass in the entries' order: parents are older than their
    // children, so each folder's path flag is final before its children
    // take it up.
    pass.assign(n, 1);
    for (std::uint32_t id = 0; id < n; ++id) {
      const std::uint32_t parent = any_path ? entries_[id].parent : kNoEntry;
      std::uint8_t ok = 1;
      for (auto& p : plains) {
        if (p.path && parent != kNoEntry) p.flags[id] |= p.flags[parent];
        ok &= static_cast<std::uint8_t>(p.flags[id] == p.want);
      }
      pass[id] = ok;
    }
  }

  const bool with_path = needs_path(rest, match_path);
  std::uint32_t current = 0;
  // Full folded paths, built only for a pattern or a text with "/".
  std::vector<std::uint64_t> cache;
  std::string buf, scratch;
  if (with_path) cache.assign(kids_.size(), kUnset);
  std::function<std::string_view()> path_fn = [&]() -> std::string_view {
    const Entry& e = entries_[current];
    if (e.parent == kNoEntry) {
      const Root* r = root_of(current);
      scratch = join_path(r ? std::string_view(r->fold_dir) : std::string_view(), fold_view(current));
    } else {
      scratch = join_path(folded_folder_path(e.parent, cache, buf), fold_view(current));
    }
    return scratch;
  };

  // The `max` first matches in path order: a max-heap of ranks.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> heap;
  heap.reserve(std::min<std::size_t>(max, 4096));
  const std::uint8_t* flags = pass.empty() ? nullptr : pass.data();
  for (std::uint32_t id = 0; id < n; ++id) {
    if (flags) {
      // Eight entries at a time through the runs that fail.
      while (id + 8 <= n) {
        std::uint64_t eight;
        std::memcpy(&eight, flags + id, sizeof eight);
        if (eight != 0) break;
        id += 8;
      }
      if (id == n) break;
      if (!flags[id]) continue;
    }
    // Only the live entries have a place in the path order: the dead are
    // told apart without reading the entry.
    const std::uint32_t r = rank_[id];
    if (r == kNoEntry) continue;
    if (!rest.terms.empty()) {
      current = id;
      MatchSubject s{fold_view(id), is_folder(id), with_path ? &path_fn : nullptr};
      if (!matches(rest, match_path, s)) continue;
    }
    ++out.total;
    if (heap.size() < max) {
      heap.emplace_back(r, id);
      std::push_heap(heap.begin(), heap.end());
    } else if (max > 0 && r < heap.front().first) {
      std::pop_heap(heap.begin(), heap.end());
      heap.back() = {r, id};
      std::push_heap(heap.begin(), heap.end());
    }
  }
  std::sort_heap(heap.begin(), heap.end());
  out.rows.reserve(heap.size());
  for (const auto& [rank, id] : heap) {
    const Entry& e = entries_[id];
    IndexRow row;
    row.name = std::string(name_view(e));
    if (e.parent == kNoEntry) {
      const Root* r = root_of(id);
      row.dir = r ? r->dir : std::string();
    } else {
      row.dir = path_of(e.parent);
    }
    row.folder = (e.flags & kFolder) != 0;
    row.size = e.size;
    row.filetime = e.filetime;
    out.rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace tavix::fileindex
