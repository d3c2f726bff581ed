#include "notes/search.h"

#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/owned_threads.h"
#include "i18n/i18n.h"
#include "notes/folder.h"
#include "notes/note_files.h"
#include "notes/tree.h"
#include "text/trim.h"
#include "text/utf8.h"
#include "vault/text.h"

namespace tavix::notes {

namespace {

// The characters a note's text can be cut at for lower-casing (of those
// written in one or three bytes): neither cased nor case-ignorable, and
// mapping to themselves. The one mapping that looks at its neighbours, the
// final sigma, looks through case-ignorable characters to the nearest cased
// one, so no such character lets the context pass.
//
// One bit a character: 8 KiB, which stays in the first-level cache while a
// note streams past.
struct CutTable {
  std::array<std::uint64_t, 0x10000 / 64> bits{};
  bool operator[](std::size_t c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
};

const CutTable& lower_cuts() {
  static const CutTable cuts = [] {
    CutTable t;
    for (UChar32 c = 0; c < 0x10000; ++c) {
      if ((c >= 0x80 && c < 0x800) || (c >= 0xD800 && c <= 0xDFFF)) continue;
      if (!u_hasBinaryProperty(c, UCHAR_CASED) && !u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE) &&
          !u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED)) {
        t.bits[static_cast<std::size_t>(c) >> 6] |= std::uint64_t{1} << (c & 63);
      }
    }
    return t;
  }();
  return cuts;
}

// The length of the three-byte cut character at `i`, or 0. Only a
// well-formed sequence counts; anything else is left to the full mapping.
inline std::size_t cut3_at(const CutTable& cuts, const unsigned char* p, std::size_t n, std::size_t i) {
  if ((p[i] & 0xF0) != 0xE0 || i + 2 >= n || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) return 0;
  std::size_t cp = (std::size_t{p[i] & 0x0Fu} << 12) | (std::size_t{p[i + 1] & 0x3Fu} << 6) | (p[i + 2] & 0x3Fu);
  return cp >= 0x800 && cuts[cp] ? 3 : 0;
}

// Whether a cut character starts at `i`, and its length.
inline bool cut_at(const CutTable& cuts, const unsigned char* p, std::size_t n, std::size_t i, std::size_t& len) {
  if (p[i] < 0x80) {
    len = 1;
    return cuts[p[i]];
  }
  len = cut3_at(cuts, p, n, i);
  return len != 0;
}

// Whether the text holds anything but ASCII and cut characters. Text that
// holds nothing else is well-formed UTF-8 by the program's one rule
// (text/utf8.h), since the three-byte forms taken here are exactly the
// shortest forms of values outside the surrogates.
bool needs_full_mapping(const CutTable& cuts, const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      // An ASCII byte; English lines go on eight bytes at a time.
      ++i;
      std::uint64_t w;
      while (i + 8 <= n && (std::memcpy(&w, p + i, 8), (w & 0x8080808080808080ull) == 0)) i += 8;
      continue;
    }
    std::size_t len = cut3_at(cuts, p, n, i);
    if (len == 0) return true;
    i += len;
  }
  return false;
}

// Eight bytes at a time: most of a note goes through here. In each byte
// with its top bit clear, bit 5 is set when the byte is in 'A'..'Z'; bytes
// of multi-byte characters stay as they are.
void append_ascii_lower(std::string& out, std::string_view s) {
  std::size_t at = out.size();
  out.append(s);
  auto* p = reinterpret_cast<unsigned char*>(out.data()) + at;
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    std::uint64_t low7 = w & 0x7f7f7f7f7f7f7f7full;
    std::uint64_t from_a = low7 + 0x3f3f3f3f3f3f3f3full;  // top bit: >= 'A'
    std::uint64_t past_z = low7 + 0x2525252525252525ull;  // top bit: > 'Z'
    std::uint64_t upper = ~w & (from_a ^ past_z) & 0x8080808080808080ull;
    w |= upper >> 2;
    std::memcpy(p + i, &w, 8);
  }
  for (; i < n; ++i) p[i] = static_cast<unsigned char>(p[i] + ((static_cast<unsigned char>(p[i] - 'A') < 26) << 5));
}

bool contains(std::string_view hay, std::string_view needle) {
  return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

inline unsigned char fold_ascii(unsigned char c) {
  return static_cast<unsigned char>(c | ((static_cast<unsigned char>(c - 'A') < 26) << 5));
}

// Whether `needle` occurs in `hay` with A–Z lowered, as it would in the
// lowered copy. Sixteen places at a time are tested on their first and last
// byte; only where both agree are the bytes between compared.
bool contains_ascii_folded(std::string_view hay, std::string_view needle) {
  const std::size_t n = hay.size(), m = needle.size();
  const auto* h = reinterpret_cast<const unsigned char*>(hay.data());
  const auto* nd = reinterpret_cast<const unsigned char*>(needle.data());
  bool letters = false;
  for (std::size_t k = 0; k < m; ++k) {
    if (static_cast<unsigned>(nd[k] - 'A') < 26u) return false;  // never in a lowered text
    letters = letters || static_cast<unsigned>(nd[k] - 'a') < 26u;
  }
  if (!letters) return contains(hay, needle);  // lowering changes none of its bytes
  if (m > n) return false;
  auto same = [&](std::size_t at) {
    for (std::size_t k = 0; k < m; ++k) {
      if (fold_ascii(h[at + k]) != nd[k]) return false;
    }
    return true;
  };
  using V = unsigned char __attribute__((vector_size(16)));
  const std::size_t starts = n - m + 1;
  const unsigned char first = nd[0], last = nd[m - 1];
  std::size_t i = 0;
  for (; i + 16 <= starts; i += 16) {
    V a, b;
    std::memcpy(&a, h + i, 16);
    std::memcpy(&b, h + i + m - 1, 16);
    a |= (V)(a - 'A' < 26) & 0x20;
    b |= (V)(b - 'A' < 26) & 0x20;
    V both = (V)(a == first) & (V)(b == last);
    std::uint64_t lo, hi;
    std::memcpy(&lo, &both, 8);
    std::memcpy(&hi, reinterpret_cast<const unsigned char*>(&both) + 8, 8);
    if ((lo | hi) == 0) continue;
    for (std::size_t k = 0; k < 16; ++k) {
      if (both[k] && same(i + k)) return true;
    }
  }
  for (; i < starts; ++i) {
    if (fold_ascii(h[i]) == first && same(i)) return true;
  }
  return false;
}

// Whether the note's lower-cased text holds `term`.
bool text_contains(const NoteCacheEntry& e, std::string_view text, std::string_view term) {
  return e.lower_is_ascii ? contains_ascii_folded(text, term) : contains(text, term);
}

// A note read and ready for the cache: its text as read_note decodes it,
// its name's full lower-case mapping, and its text's where that mapping
// does more than lower A–Z.
NoteCacheEntry make_entry(const std::string& book, std::string_view stem, std::string bytes, std::string_view codeset) {
  NoteCacheEntry e;
  e.book = book;
  e.name = std::string(stem);
  e.name_lower = lower_note_text(e.name);
  // The usual note, Chinese and English lines, is well-formed by the scan
  // that finds it needs nothing but ASCII lowering: it is taken as it is,
  // and a match lowers A–Z as it compares instead of keeping a copy (half
  // the memory a first search fills, and one pass over each note fewer).
  if (!needs_full_mapping(lower_cuts(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) {
    e.text = std::move(bytes);
    e.lower_is_ascii = true;
  } else {
    e.text = decode_note_bytes(std::move(bytes), codeset);
    e.text_lower = lower_note_text(e.text);
  }
  return e;
}

// The notes of one folder whose time or size moved, to be read through
// the folder's own descriptor (the one the walk listed, so a folder renamed
// or swapped meanwhile is never read in its place).
struct PendingNote {
  std::string path, file;
  std::uint64_t mtime = 0, size = 0;
  bool read = false;
  NoteCacheEntry entry;
};
struct FolderReads {
  UniqueFd dir;
  std::string book;
  std::vector<PendingNote> notes;
};

void read_folder(FolderReads& job, std::string_view codeset) {
  std::string bytes;
  for (auto& n : job.notes) {
    if (read_regular_at(job.dir.get(), n.file, bytes, kMaxSearchedNote) != 0) continue;
    n.entry = make_entry(job.book, note_stem(n.file), std::move(bytes), codeset);
    n.entry.mtime = n.mtime;
    n.entry.size = n.size;
    n.read = true;
    bytes = std::string();
  }
  job.dir = UniqueFd();
}

// Reading is most of a first search: 10,000 notes are 10,000 opens and
// reads, and each text is then scanned for what lowering it needs. The
// worker hands each folder with notes to read to this pool as the walk
// finds it; when more than one folder waits, up to a few helper threads
// (started for this refresh only, joined at its end) read beside the
// worker, which goes on walking. A refresh that finds one changed note starts none. The cache is
// not touched here: the worker moves the entries in after finish().
class FolderReadPool {
 public:
  explicit FolderReadPool(std::string_view codeset) : codeset_(codeset) {
    long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    helpers_max_ = static_cast<std::size_t>(std::clamp(cpus - 1, 0L, static_cast<long>(kMaxHelpers)));
  }
  FolderReadPool(const FolderReadPool&) = delete;
  FolderReadPool& operator=(const FolderReadPool&) = delete;
  ~FolderReadPool() { (void)finish(); }

  // Worker only.
  void add(FolderReads job) {
    bool start_helper = false;
    std::size_t open_folders = 0;
    {
      std::lock_guard lk(mu_);
      queue_.push_back(std::move(job));
      open_folders = queue_.size() + busy_;
      start_helper = queue_.size() > 1 && helpers_started_ < helpers_max_;
      if (start_helper) ++helpers_started_;
    }
    cv_.notify_one();
    if (start_helper && !helpers_.start([this] { help(); }).ok()) {
      std::lock_guard lk(mu_);
      helpers_max_ = helpers_started_ = helpers_started_ - 1;
    }
    // Each waiting folder holds a descriptor: past a bound the worker reads
    // one itself before it walks on.
    if (open_folders >= kMaxOpenFolders) run_one();
  }

  // Worker only: reads what is left beside the helpers, waits for them and
  // gives every folder back.
  std::vector<FolderReads> finish() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    while (run_one()) {
    }
    helpers_.join();
    std::lock_guard lk(mu_);
    return std::move(done_);
  }

 private:
  // On a busy eight-core machine five beside the worker read a first
  // index clearly faster than three did; one CPU is always left over.
  static constexpr std::size_t kMaxHelpers = 5;
  static constexpr std::size_t kMaxOpenFolders = 256;

  bool run_one() {
    FolderReads job;
    {
      std::lock_guard lk(mu_);
      if (queue_.empty()) return false;
      job = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
    }
    read_folder(job, codeset_);
    std::lock_guard lk(mu_);
    done_.push_back(std::move(job));
    --busy_;
    return true;
  }

  void help() {
    // Told apart from the one "note-search" thread that answers.
    ::pthread_setname_np(::pthread_self(), "note-read");
    while (true) {
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
      }
      run_one();
    }
  }

  std::string codeset_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<FolderReads> queue_;
  std::vector<FolderReads> done_;
  std::size_t busy_ = 0;
  bool closed_ = false;
  std::size_t helpers_max_ = 0, helpers_started_ = 0;
  OwnedThreads helpers_{kMaxHelpers};  // last: joined before the rest goes
};

// `path` is a buffer the refresh lends every folder, so a listing that
// finds nothing changed allocates nothing per note.
void visit_folder(std::string& path, NoteCache& cache, int dir_fd, const std::string& folder, const std::string& book,
                  FolderReadPool& reads) {
  if (dir_fd < 0) return;
  int dup = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = dup >= 0 ? ::fdopendir(dup) : nullptr;
  if (!dir) {
    if (dup >= 0) ::close(dup);
    return;
  }
  ::rewinddir(dir);
  FolderReads job;
  while (struct dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (!is_markdown_ext(name)) continue;
    if (d->d_type == DT_DIR || d->d_type == DT_LNK) continue;
    struct stat st{};
    if (!stat_at(dir_fd, name, st) || !S_ISREG(st.st_mode)) continue;
    path.assign(folder).append("/").append(name);
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (size > kMaxSearchedNote) {
      cache.notes.erase(path);
      continue;
    }
    std::uint64_t mtime = mtime_ms(st);
    auto it = cache.notes.find(path);
    // Seen: an entry stays even when its file cannot be read again now.
    if (it != cache.notes.end()) it->second.seen_in = cache.refreshes;
    if (it != cache.notes.end() && it->second.mtime == mtime && it->second.size == size) continue;
    if (!text::utf8_valid(note_stem(name))) continue;
    PendingNote n;
    n.path = path;
    n.file = std::move(name);
    n.mtime = mtime;
    n.size = size;
    job.notes.push_back(std::move(n));
  }
  ::closedir(dir);
  if (job.notes.empty()) return;
  job.dir = UniqueFd(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (!job.dir.ok()) return;
  job.book = book;
  reads.add(std::move(job));
}

std::string snippet_of(const NoteCacheEntry& e, const std::vector<std::string>& terms) {
  std::string_view text = e.text, lower = e.lower_is_ascii ? e.text : e.text_lower;
  std::string_view first;
  bool have_first = false;
  std::size_t ti = 0, li = 0;
  std::string_view found;
  bool have_found = false;
  while (ti <= text.size() && li <= lower.size()) {
    std::size_t tn = text.find('\n', ti), ln = lower.find('\n', li);
    std::string_view tl = text.substr(ti, tn == text.npos ? text.npos : tn - ti);
    std::string_view ll = lower.substr(li, ln == lower.npos ? lower.npos : ln - li);
    if (tn != text.npos && tl.ends_with('\r')) tl.remove_suffix(1);
    if (ln != lower.npos && ll.ends_with('\r')) ll.remove_suffix(1);
    if (!have_first && !text::trim(tl).empty()) {
      first = text::trim(tl);
      have_first = true;
    }
    bool hit = false;
    for (const auto& t : terms) hit = hit || text_contains(e, ll, t);
    if (hit) {
      found = text::trim(tl);
      have_found = true;
      break;
    }
    if (tn == text.npos || ln == lower.npos) break;
    ti = tn + 1;
    li = ln + 1;
  }
  std::string_view line = have_found ? found : first;
  std::string_view cut = text::utf8_first_chars(line, 120);
  std::string out(cut);
  if (cut.size() < line.size()) out += "…";
  return out;
}

}  // namespace

std::string lower_note_text(std::string_view s) {
  const auto& cuts = lower_cuts();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::string out;
  if (!needs_full_mapping(cuts, p, n)) {
    append_ascii_lower(out, s);
    return out;
  }
  std::string piece;
  out.reserve(n + 16);
  std::size_t done = 0;     // bytes already in `out`
  std::size_t stretch = 0;  // where the stretch since the last cut begins
  for (std::size_t i = 0, len = 0; i < n;) {
    if (cut_at(cuts, p, n, i, len)) {
      i += len;
      stretch = i;
      continue;
    }
    if (p[i] < 0x80) {  // a letter or case-ignorable
      ++i;
      continue;
    }
    // Anything else: its stretch, up to the next cut, takes the full mapping.
    std::size_t end = i + 1;
    while (end < n && !cut_at(cuts, p, n, end, len)) ++end;
    append_ascii_lower(out, s.substr(done, stretch - done));
    vault::lower_unicode(s.substr(stretch, end - stretch), piece);
    out += piece;
    done = stretch = i = end;
  }
  append_ascii_lower(out, s.substr(done));
  return out;
}

std::vector<std::string> search_terms(std::string_view query) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < query.size();) {
    auto step = text::utf8_decode_at(query, i);
    if (step.ok && text::is_white_space(step.cp)) {
      if (!cur.empty()) out.push_back(vault::lower_unicode(cur));
      cur.clear();
    } else {
      cur.append(query.substr(i, step.len));
    }
    i += step.len;
  }
  if (!cur.empty()) out.push_back(vault::lower_unicode(cur));
  return out;
}

void refresh_note_cache(NoteCache& cache, const std::filesystem::path& root, std::string_view codeset) {
  if (cache.root != root) {
    cache.notes.clear();
    cache.root = root;
  }
  auto root_fd = open_root(root, false, nullptr);
  if (!root_fd.ok()) {
    cache.notes.clear();
    return;
  }
  ++cache.refreshes;
  std::string path;
  FolderReadPool reads(codeset);
  walk_notebooks(root_fd->get(), "", 0, [&](int dir_fd, const std::string& rel, std::uint32_t) {
    visit_folder(path, cache, dir_fd, rel.empty() ? root.string() : (root / rel).string(), rel, reads);
  });
  // A note that could not be read leaves its older entry, if any, as it
  // was: seen, so it stays, and read again next time.
  for (auto& job : reads.finish()) {
    for (auto& n : job.notes) {
      if (!n.read) continue;
      n.entry.seen_in = cache.refreshes;
      cache.notes.insert_or_assign(std::move(n.path), std::move(n.entry));
    }
  }
  std::erase_if(cache.notes, [&](const auto& kv) { return kv.second.seen_in != cache.refreshes; });
}

std::vector<NoteHit> search_note_cache(const NoteCache& cache, const std::vector<std::string>& terms) {
  struct Match {
    int rank;
    const NoteCacheEntry* e;
  };
  std::vector<Match> matches;
  if (terms.empty()) return {};
  for (const auto& [path, e] : cache.notes) {
    std::size_t name_hits = 0;
    bool ok = true;
    for (const auto& t : terms) {
      if (contains(e.name_lower, t)) {
        ++name_hits;
      } else if (!text_contains(e, e.lower_is_ascii ? e.text : e.text_lower, t)) {
        ok = false;
        break;
      }
    }
    if (!ok) continue;
    matches.push_back({name_hits == terms.size() ? 2 : name_hits > 0 ? 1 : 0, &e});
  }
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    if (a.rank != b.rank) return a.rank > b.rank;
    if (a.e->mtime != b.e->mtime) return a.e->mtime > b.e->mtime;
    if (a.e->name != b.e->name) return a.e->name < b.e->name;
    return a.e->book < b.e->book;
  });
  if (matches.size() > kMaxHits) matches.resize(kMaxHits);
  std::vector<NoteHit> hits;
  for (const auto& m : matches) hits.push_back({m.e->book, m.e->name, m.e->mtime, snippet_of(*m.e, terms)});
  return hits;
}

std::string hits_json(const std::vector<NoteHit>& hits) { return write_compact(hits); }

NoteSearch::NoteSearch(std::string codeset, SetTimer set_timer)
    : codeset_(std::move(codeset)), set_timer_(std::move(set_timer)) {}

NoteSearch::~NoteSearch() { thread_.stop_and_join(platform::LoopThread::kDestroyWait); }

void NoteSearch::submit(std::filesystem::path root, std::vector<std::string> terms, kernel::Reply reply) {
  auto pending = std::make_shared<Pending>();
  pending->reply = std::move(reply);
  {
    std::lock_guard lk(mu_);
    if (!started_) {
      started_ = true;
      failed_ = !thread_.start("note-search", [this](const platform::StopToken& t) { run(t); }).ok();
    }
    if (failed_ || stopping_) {
      pending->reply.reject(tr("笔记搜索线程已退出"));
      return;
    }
    queue_.push_back({std::move(root), std::move(terms), pending});
  }
  cv_.notify_all();
  if (set_timer_) {
    set_timer_(std::chrono::duration_cast<std::chrono::milliseconds>(kSearchTimeout),
               [weak = std::weak_ptr<Pending>(pending)] {
                 auto p = weak.lock();
                 if (p && p->claim()) p->reply.reject(tr("笔记搜索超时"));
               });
  }
}

void NoteSearch::run(const platform::StopToken& token) {
  token.set_quit_action([this] {
    std::lock_guard lk(mu_);
    stopping_ = true;
    cv_.notify_all();
  });
  auto answer = [](const Request& r, auto&& fn) {
    if (r.pending->claim()) fn(r.pending->reply);
  };
  while (true) {
    Request req;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) {
        for (auto& r : queue_) answer(r, [](const kernel::Reply& rp) { rp.reject(tr("笔记搜索线程已退出")); });
        queue_.clear();
        return;
      }
      // Only the newest waiting request is served.
      req = std::move(queue_.back());
      queue_.pop_back();
      for (auto& old : queue_) answer(old, [](const kernel::Reply& rp) { rp.reject(tr("已被更新的输入取代")); });
      queue_.clear();
    }
    if (before_search_) before_search_();
    if (req.pending->claimed.load()) continue;
    refresh_note_cache(cache_, req.root, codeset_);
    auto hits = hits_json(search_note_cache(cache_, req.terms));
    answer(req, [&](const kernel::Reply& rp) { rp.resolve(kernel::json_text(std::move(hits))); });
  }
}

}  // namespace tavix::notes
