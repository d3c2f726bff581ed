#include "clipboard/history.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/fileio.h"
#include "core/log.h"
#include "i18n/i18n.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::clipboard {

namespace fs = std::filesystem;

namespace {

std::string hex(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string join_lines(const std::vector<std::string>& paths) {
  std::string out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out.push_back('\n');
    out += paths[i];
  }
  return out;
}

// The entry a capture makes (no id yet) and the bytes its hash covers
// (a view into the capture, or `joined` for a files capture).
ClipEntry entry_of(const ClipCapture& cap, std::uint64_t now, std::string& joined, std::string_view& content) {
  ClipEntry e;
  e.at = now;
  if (const auto* t = std::get_if<TextCapture>(&cap)) {
    e.kind = "text";
    content = t->text;
    e.text = clip_preview(t->text);
    e.size = text::utf8_count(t->text);
  } else if (const auto* img = std::get_if<ImageCapture>(&cap)) {
    e.kind = "image";
    content = img->dib;  // a view: a 16 MiB picture is not copied
    e.size = img->dib.size();
    e.w = img->info.width;
    e.h = img->info.height;
    e.fmt = img->format;
  } else {
    const auto& f = std::get<FilesCapture>(cap);
    e.kind = "files";
    joined = join_lines(f.paths);
    content = joined;
    e.text = clip_preview(content);
    e.files = f.paths;
    e.size = f.paths.size();
  }
  const auto* made = std::get_if<ImageCapture>(&cap);
  e.hash = made && !made->hash.empty() ? made->hash : clip_content_hash(e.kind, content);
  return e;
}

const ClipEntry* find_in(const std::vector<ClipEntry>& list, std::string_view id) {
  for (const ClipEntry& e : list)
    if (e.id == id) return &e;
  return nullptr;
}

// Ids become file names: an entry whose id is not one, or repeats an
// earlier entry's id (two entries would share one set of files), is dropped.
std::vector<ClipEntry> well_formed(std::vector<ClipEntry> list) {
  std::set<std::string> seen;
  std::vector<ClipEntry> kept;
  kept.reserve(list.size());
  for (ClipEntry& e : list) {
    if (!is_clip_id(e.id)) {
      log_line("clip", "dropped an entry with the malformed id " + nlohmann::json(e.id).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
      continue;
    }
    if (!seen.insert(e.id).second) {
      log_line("clip", "dropped a second entry with the id " + e.id);
      continue;
    }
    kept.push_back(std::move(e));
  }
  return kept;
}

// Another instance on the same folder changed clipboard.json from `base`
// (what this one last read or wrote) to `disk`; `mine` is this one's list.
// Entries are matched by id. What this one changed since `base` wins, and
// so does an entry it made; everything else is taken as the file has it:
// the other's new entries, its pins and favourites, its order, and the
// entries it removed stay removed. An entry this one removed stays removed.
std::vector<ClipEntry> merge_lists(const std::vector<ClipEntry>& base, const std::vector<ClipEntry>& disk,
                                   const std::vector<ClipEntry>& mine) {
  std::vector<ClipEntry> out;
  out.reserve(disk.size() + mine.size());
  for (const ClipEntry& m : mine)
    if (!find_in(base, m.id) && !find_in(disk, m.id)) out.push_back(m);
  for (const ClipEntry& d : disk) {
    const ClipEntry* m = find_in(mine, d.id);
    const ClipEntry* b = find_in(base, d.id);
    if (!m) {
      if (!b) out.push_back(d);  // the other's new entry
      continue;                  // else: removed here
    }
    out.push_back(b && *b == *m ? d : *m);
  }
  return out;
}

}  // namespace

std::uint64_t system_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string clip_preview(std::string_view text) {
  std::string out;
  std::size_t emitted = 0;
  int feeds = 0;
  for (std::size_t i = 0; i < text.size() && emitted < kClipPreviewChars;) {
    text::Utf8Step s = text::utf8_decode_at(text, i);
    i += s.len;
    if (s.cp == U'\r') continue;
    if (s.cp == U'\n') {
      if (++feeds > 2) continue;
    } else if (s.cp != U'\t' && s.cp != U' ') {
      feeds = 0;
    }
    text::utf8_append(out, s.cp);
    ++emitted;
  }
  return std::string(text::trim(out));
}

std::vector<ClipEntry> trim_clip_history(std::vector<ClipEntry>& list) {
  std::vector<ClipEntry> removed;
  while (list.size() > kClipMaxEntries) {
    auto it = list.end();
    while (it != list.begin() && std::prev(it)->fav) --it;
    if (it == list.begin()) break;  // every entry is pinned
    --it;
    removed.push_back(std::move(*it));
    list.erase(it);
  }
  std::size_t images = 0;
  for (const ClipEntry& e : list)
    if (e.kind == "image" && !e.fav) ++images;
  for (std::size_t i = list.size(); i-- > 0 && images > kClipMaxImages;) {
    if (list[i].kind == "image" && !list[i].fav) {
      removed.push_back(std::move(list[i]));
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      --images;
    }
  }
  return removed;
}

ClipHistory::ClipHistory(ClipHistoryOptions opts) : opts_(std::move(opts)), files_(opts_.config_dir) {}

std::optional<fs::path> ClipHistory::json_path() const {
  if (opts_.config_dir.empty()) return std::nullopt;
  return opts_.config_dir / "clipboard.json";
}

void ClipHistory::ensure_loaded() {
  std::call_once(loaded_, [this] { load(); });
}

void ClipHistory::load() {
  std::vector<ClipEntry> list;
  bool sweep = true;
  // Held through the sweep: another instance writes an entry's files and
  // the list naming them under this lock, so a file not named here is no
  // one's.
  Turn turn = begin_turn(/*merge=*/false);
  if (auto path = json_path()) {
    FileRead r = read_file(*path);
    std::optional<std::string> damage;
    if (r.status == ReadStatus::Ok) {
      auto parsed = read_json_text<std::vector<ClipEntry>>(r.bytes);
      if (parsed.ok())
        list = std::move(parsed).value();
      else
        damage = parsed.error();
    } else if (r.status != ReadStatus::NotFound) {
      damage = r.error.empty() ? std::string("not readable") : r.error;
    }
    if (damage) {
      // The entry files of a history that did not load are not orphans:
      // keep both until someone looks at the damaged file.
      sweep = false;
      if (!keep_aside_bad(*path, "clip", *damage)) json_frozen_ = true;
    }
    std::error_code ec;
    fs::path bad = *path;
    bad += ".bad";
    if (fs::exists(bad, ec)) sweep = false;
    stamp_ = file_stamp(*path);
  }

  std::vector<ClipEntry> kept = well_formed(std::move(list));
  base_ = kept;
  std::vector<ClipEntry> removed = trim_clip_history(kept);
  std::set<std::string> image_ids, text_ids;
  for (const ClipEntry& e : kept) (e.kind == "image" ? image_ids : text_ids).insert(e.id);
  {
    std::lock_guard g(mu_);
    list_ = std::move(kept);
    ++gen_;
    if (removed.empty() && !json_frozen_) written_gen_ = gen_;
  }
  files_.remove(removed, &thumbs_);
  // Temp files of writes cut short by a crash (a picture staged before its
  // entry was filed) are no entry's: they go even when the sweep does not.
  for (const auto& dir : {files_.dir_img(), files_.dir_txt()})
    if (dir) remove_stale_temp_files(*dir);
  if (sweep) {
    // An empty keep-set would delete every file; with no entries of a kind
    // there is nothing of that kind to keep, which is the same.
    sweep_clip_files(files_.dir_img(), ".bmp", image_ids, true);
    sweep_clip_files(files_.dir_txt(), ".txt", text_ids, false);
  }
  if (!removed.empty()) write_locked();
}

ClipHistory::Turn ClipHistory::begin_turn(bool merge) {
  Turn t{std::unique_lock<RankedMutex>(write_mu_), FileLock()};
  if (auto path = json_path()) {
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    t.file = FileLock::acquire(*path);
    if (merge) merge_from_disk(*path);
  }
  return t;
}

void ClipHistory::merge_from_disk(const fs::path& path) {
  std::optional<FileStamp> now = file_stamp(path);
  // Gone: the next write puts the list back. Unchanged: nothing to read.
  if (!now || now == stamp_ || json_frozen_) return;
  FileRead r = read_file(path);
  if (r.status != ReadStatus::Ok) return;
  auto parsed = read_json_text<std::vector<ClipEntry>>(r.bytes);
  if (!parsed.ok()) {
    // Not ours to mend: kept aside before this instance writes its list.
    if (!keep_aside_bad(path, "clip", parsed.error())) json_frozen_ = true;
    stamp_.reset();
    return;
  }
  stamp_ = now;
  std::vector<ClipEntry> disk = well_formed(std::move(parsed).value());
  std::vector<ClipEntry> removed;
  {
    std::lock_guard g(mu_);
    std::vector<ClipEntry> merged = merge_lists(base_, disk, list_);
    removed = trim_clip_history(merged);
    if (merged != list_) {
      list_ = std::move(merged);
      ++gen_;
    }
    if (list_ == disk) written_gen_ = gen_;
  }
  base_ = std::move(disk);
  // Trimmed here, named in no list once this instance writes its own.
  files_.remove(removed, &thumbs_);
}

std::string ClipHistory::new_id_locked(std::uint64_t now) {
  // A clock set back can meet an id the loaded history already has: take
  // the next counter value until the id is free.
  for (;;) {
    std::string id = hex(now) + "-" + hex(counter_.fetch_add(1));
    if (!find_in(list_, id)) return id;
  }
}

bool ClipHistory::same_content_locked(const ClipEntry& stored, const ClipEntry& fresh, std::string_view content) {
  if (stored.kind != fresh.kind || stored.hash != fresh.hash) return false;
  auto old = files_.read_content(stored);
  if (!old) return false;
  return clip_same_content(stored.kind, stored.hash, *old, fresh.kind, fresh.hash, content);
}

std::string ClipHistory::store(const ClipCapture& cap) {
  ensure_loaded();
  const std::uint64_t now = opts_.now_ms ? opts_.now_ms() : system_ms();
  const auto* img = std::get_if<ImageCapture>(&cap);
  // A picture is three jobs over the same bytes that need nothing of each
  // other: its thumbnail and its .bmp (under a temp name) on helper threads,
  // its content hash on this one, which costs as much as the other two (a
  // copied PNG's was made while it was decoded). All end before the lock is
  // taken; the .bmp gets its name under the lock,
  // once the id is known, and a duplicate drops it.
  std::future<std::optional<std::string>> thumb_job;
  std::future<StagedFile> bmp_job;
  if (img) {
    thumb_job = std::async(std::launch::async, [img] { return dib_thumbnail(img->dib, img->info); });
    bmp_job = std::async(std::launch::async, [this, img] { return files_.stage_image(img->dib, img->info); });
  }
  std::string joined;
  std::string_view content;
  ClipEntry e = entry_of(cap, now, joined, content);
  std::optional<std::string> thumb;
  StagedFile bmp;  // outlives the lock: an unused one is removed after it
  if (img) {
    thumb = thumb_job.get();
    bmp = bmp_job.get();
  }
  std::vector<ClipEntry> removed;
  std::string id;
  // The entry's files and the list naming them are written in one turn, so
  // another instance starting meanwhile never takes them for orphans.
  Turn turn = begin_turn();
  {
    std::lock_guard g(mu_);
    if (!list_.empty() && same_content_locked(list_.front(), e, content)) return list_.front().id;
    bool moved = false;
    for (auto it = list_.begin(); it != list_.end(); ++it) {
      if (same_content_locked(*it, e, content)) {
        e.id = it->id;
        e.fav = it->fav;
        list_.erase(it);
        moved = true;
        break;
      }
    }
    if (!moved) e.id = new_id_locked(now);
    id = e.id;
    list_.insert(list_.begin(), e);
    removed = trim_clip_history(list_);
    ++gen_;
    if (img)
      files_.commit_image(id, bmp, img->info, thumb);
    else
      files_.write_text(id, content);
  }
  write_locked();
  files_.remove(removed, &thumbs_);
  turn = {};
  push();
  return id;
}

std::vector<ClipRow> ClipHistory::rows() {
  ensure_loaded();
  std::lock_guard g(mu_);
  std::vector<ClipRow> out;
  out.reserve(list_.size());
  for (const ClipEntry& e : list_) out.push_back(clip_row(e));
  return out;
}

ClipStatus ClipHistory::status(bool enabled) {
  ensure_loaded();
  ClipStatus s;
  s.enabled = enabled;
  s.listening = listening_.load();
  std::lock_guard g(mu_);
  s.count = list_.size();
  for (const ClipEntry& e : list_) {
    if (e.kind != "image") continue;
    ++s.images;
    s.bytes += e.size;
  }
  return s;
}

Status ClipHistory::set_fav(std::string_view id, bool fav) {
  ensure_loaded();
  Turn turn = begin_turn();
  {
    std::lock_guard g(mu_);
    ClipEntry* hit = nullptr;
    for (ClipEntry& e : list_)
      if (e.id == id) {
        hit = &e;
        break;
      }
    if (!hit) return err(tr("这条记录已经不在了"));
    if (hit->fav == fav) return {};
    hit->fav = fav;
    ++gen_;
  }
  write_locked();
  turn = {};
  push();
  return {};
}

void ClipHistory::remove(std::string_view id) {
  ensure_loaded();
  std::vector<ClipEntry> removed;
  Turn turn = begin_turn();
  {
    std::lock_guard g(mu_);
    for (auto it = list_.begin(); it != list_.end(); ++it) {
      if (it->id == id) {
        removed.push_back(std::move(*it));
        list_.erase(it);
        ++gen_;
        break;
      }
    }
  }
  if (removed.empty()) return;
  write_locked();
  files_.remove(removed, &thumbs_);
  turn = {};
  push();
}

void ClipHistory::clear() {
  ensure_loaded();
  // The sweep below runs in a turn: every file another instance's list
  // names is in the list merged here, and goes with it.
  Turn turn = begin_turn();
  {
    std::lock_guard g(mu_);
    list_.clear();
    ++gen_;
    // Swept before a store can add files again: a clip stored right after
    // the clear keeps its files.
    sweep_clip_files(files_.dir_img(), ".bmp", {}, true);
    sweep_clip_files(files_.dir_txt(), ".txt", {}, false);
  }
  thumbs_.clear();
  write_locked();
  turn = {};
  push();
}

void ClipHistory::move_to_top(std::string_view id) {
  ensure_loaded();
  Turn turn = begin_turn();
  {
    std::lock_guard g(mu_);
    auto it = list_.begin();
    while (it != list_.end() && it->id != id) ++it;
    if (it == list_.end() || it == list_.begin()) return;
    ClipEntry e = std::move(*it);
    list_.erase(it);
    list_.insert(list_.begin(), std::move(e));
    ++gen_;
  }
  write_locked();
  turn = {};
  push();
}

std::optional<ClipEntry> ClipHistory::find(std::string_view id) {
  ensure_loaded();
  std::lock_guard g(mu_);
  const ClipEntry* e = find_in(list_, id);
  if (!e) return std::nullopt;
  return *e;
}

std::optional<std::string> ClipHistory::full_text(std::string_view id) {
  auto e = find(id);
  if (!e) return std::nullopt;
  if (e->kind == "image") return std::string();
  return files_.read_text(*e);
}

std::optional<ClipEditTarget> ClipHistory::target(std::string_view id) {
  auto e = find(id);  // copied: no file is read under the lock
  if (!e) return std::nullopt;
  ClipEditTarget t;
  t.id = e->id;
  t.kind = e->kind;
  t.files = e->files;
  if (e->kind == "image") {
    t.w = e->w;
    t.h = e->h;
    t.editable = false;
    if (auto path = files_.image_path(e->id, false)) {
      FileRead r = read_file(*path);
      if (r.status == ReadStatus::Ok && r.bytes.size() >= kBmpFileHeaderBytes) {
        std::string_view dib = std::string_view(r.bytes).substr(kBmpFileHeaderBytes);
        if (auto info = parse_dib(dib)) {
          t.w = info->width;
          t.h = info->height;
          t.editable = dib_to_bgra(dib, *info).has_value();
        }
      }
    }
  } else {
    t.text = files_.read_text(*e);
    t.editable = true;
  }
  return t;
}

void ClipHistory::save_json() {
  Turn turn = begin_turn();
  write_locked();
}

void ClipHistory::write_locked() {
  auto path = json_path();
  if (!path || json_frozen_) return;
  std::vector<ClipEntry> copy;
  std::uint64_t gen = 0;
  {
    std::lock_guard g(mu_);
    if (gen_ == written_gen_) return;  // this list is on disk
    copy = list_;
    gen = gen_;
  }
  std::string text = write_pretty(copy);
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  WriteOptions o;
  o.fsync = false;
  if (auto f = write_file_atomic_os(*path, text, o)) {
    log_raw("[clip] could not write clipboard.json: " + std::error_code(f->code, std::generic_category()).message());
    return;
  }
  written_gen_ = gen;
  base_ = std::move(copy);
  stamp_ = file_stamp(*path);
}

void ClipHistory::push() {
  if (!opts_.push_rows) return;
  opts_.push_rows(write_compact(rows()));
}

}  // namespace tavix::clipboard
