/*
 * Turns entry ids into paths in two folders under the configuration directory, and writes, reads
 * and deletes the content stored there. Each id passes is_clip_id before it becomes a path, and an
 * empty path makes the calling method give up early, so a malformed id or an unknown folder
 * touches no disk. A picture needs stage_image first and commit_image second, with the same
 * DibInfo. The class holds nothing but the directory, while sweep_clip_files works from the names
 * found on disk and not from entries.
 */
#include "clipboard/entry_files.h"

#include <initializer_list>
#include <system_error>

#include "image/bmp_file.h"
#include "clipboard/thumb_cache.h"
#include "core/fileio.h"
#include "core/log.h"
#include "i18n/i18n.h"
#include "text/utf8.h"

namespace tavix::clipboard {

namespace fs = std::filesystem;

namespace {
// ClipHistory builds ids as hex milliseconds, a hyphen and a hex counter: 11 digits for a
// present-day clock, 1, and at most 16 make 28 bytes, which fits.
constexpr std::size_t kMaxIdBytes = 32;

// Entry files are rewritten whenever their entry moves up, like items.json:
// atomic, but not flushed to disk.
WriteOptions entry_write() {
  WriteOptions o;
  o.fsync = false;
  return o;
}

// The system's text for a failed write.
std::optional<std::string> write_error(const fs::path& path, std::initializer_list<std::string_view> pieces) {
  // The pieces land in the file in list order; an empty result means the write succeeded.
  auto f = write_file_atomic_os(path, pieces, entry_write());
  if (!f) return std::nullopt;
  return std::error_code(f->code, std::generic_category()).message();
}

// The path comes back even if creating the folder failed, so the failure shows up later, when the
// file is written or read.
std::optional<fs::path> sub_dir(const fs::path& config, std::string_view name) {
  if (config.empty()) return std::nullopt;
  fs::path dir = config / name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

void remove_quietly(const std::optional<fs::path>& p) {
  if (!p) return;
  std::error_code ec;
  // A file that is already missing is no error here, so callers may name files that were never
  // written.
  fs::remove(*p, ec);
}
}  // namespace

bool is_clip_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  for (char c : id) {
    // Dots and slashes are refused, so an id cannot lead out of its folder. The letter t is
    // refused too, which keeps "-t" free to mark thumbnails.
    bool ok = c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

EntryFiles::EntryFiles(fs::path config_dir) : config_dir_(std::move(config_dir)) {}

std::optional<fs::path> EntryFiles::dir_img() const { return sub_dir(config_dir_, "clipimg"); }
std::optional<fs::path> EntryFiles::dir_txt() const { return sub_dir(config_dir_, "cliptxt"); }

std::optional<fs::path> EntryFiles::text_path(std::string_view id) const {
  if (!is_clip_id(id)) return std::nullopt;
  auto dir = dir_txt();
  if (!dir) return std::nullopt;
  return *dir / (std::string(id) + ".txt");
}

std::optional<fs::path> EntryFiles::image_path(std::string_view id, bool thumbnail) const {
  if (!is_clip_id(id)) return std::nullopt;
  auto dir = dir_img();
  if (!dir) return std::nullopt;
  return *dir / (std::string(id) + (thumbnail ? "-t.bmp" : ".bmp"));
}

void EntryFiles::write_text(std::string_view id, std::string_view text) const {
  auto path = text_path(id);
  if (!path) return;
  if (auto e = write_error(*path, {text})) log_raw(tr_fmt("[clip] 文本没能存下来：{e}", {{"e", *e}}));
}

std::string EntryFiles::read_text(const ClipEntry& e) const {
  auto path = text_path(e.id);
  if (!path) return e.text;
  FileRead r = read_file(*path);
  if (r.status != ReadStatus::Ok || !text::utf8_valid(r.bytes)) return e.text;
  // The move is needed because a member of a local is not moved implicitly: a plain return would
  // copy the whole text.
  return std::move(r.bytes);
}

std::optional<std::string> EntryFiles::read_content(const ClipEntry& e) const {
  const bool image = e.kind == "image";
  auto path = image ? image_path(e.id, false) : text_path(e.id);
  if (!path) return std::nullopt;
  FileRead r = read_file(*path);
  if (r.status != ReadStatus::Ok) return std::nullopt;
  if (!image) return std::move(r.bytes);
  // Exactly 14 bytes still passes and gives empty content; anything shorter counts as unreadable,
  // and substr would throw on it.
  if (r.bytes.size() < kBmpFileHeaderBytes) return std::nullopt;
  return r.bytes.substr(kBmpFileHeaderBytes);
}

StagedFile EntryFiles::stage_image(std::string_view dib, const DibInfo& info) const {
  auto dir = dir_img();
  if (!dir) return {};
  // The header and the picture go to the file one after the other: a
  // 16 MiB picture is not copied to join them.
  std::string header = bmp_file_header(dib.size(), info.pixel_offset);
  return StagedFile(*dir, {header, dib}, entry_write());
}

void EntryFiles::commit_image(std::string_view id, StagedFile& bmp, const DibInfo& info,
                              const std::optional<std::string>& thumb) const {
  auto path = image_path(id, false);
  std::optional<std::string> failure;
  if (!path) {
    failure = tr("找不到配置目录");
  } else if (auto f = bmp.commit(*path)) {
    failure = std::error_code(f->code, std::generic_category()).message();
  }
  if (failure) {
    log_raw(tr_fmt("[clip] 图片没能存下来：{e}", {{"e", *failure}}));
    // Leaving here means no thumbnail is written for a picture that was not stored.
    return;
  }
  if (!thumb) return;  // a layout without a converter: no thumbnail
  // These must be the dimensions dib_thumbnail used, as the pixels carry none: 4000 x 1000 becomes
  // 128 x 32, so thumb holds 128 * 32 * 4 = 16384 bytes.
  const Size small = thumb_size(info.width, info.height);
  auto thumb_path = image_path(id, true);
  if (!thumb_path) return;
  std::string bmp_small =
      image::bmp_file(static_cast<std::int32_t>(small.w), static_cast<std::int32_t>(small.h), *thumb);
  if (auto e = write_error(*thumb_path, {bmp_small})) log_raw(tr_fmt("[clip] 缩略图没能存下来：{e}", {{"e", *e}}));
}

void EntryFiles::remove(const std::vector<ClipEntry>& removed, ThumbCache* thumbs) const {
  for (const ClipEntry& e : removed) {
    remove_quietly(text_path(e.id));
    if (e.kind == "image") {
      remove_quietly(image_path(e.id, false));
      remove_quietly(image_path(e.id, true));
    }
    if (thumbs) thumbs->drop(e.id);
  }
}

void sweep_clip_files(const std::optional<fs::path>& folder, std::string_view ext,
                      const std::set<std::string>& keep, bool strip_thumb) {
  if (!folder) return;
  std::error_code ec;
  fs::directory_iterator it(*folder, ec);
  if (ec) return;
  // Paths are gathered first and deleted after the loop, because whether a directory iterator
  // notices removals made during the walk is unspecified.
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = text::utf8_lossy(it->path().filename().native());
    // The length test comes first: for a name shorter than ext the unsigned subtraction would wrap
    // and substr would throw.
    if (name.size() < ext.size() || std::string_view(name).substr(name.size() - ext.size()) != ext) continue;
    std::string stem = name.substr(0, name.size() - ext.size());
    // "18f-3-t.bmp" gives the stem "18f-3-t" and then "18f-3", so a thumbnail stays or goes with
    // its entry's id.
    if (strip_thumb && stem.size() >= 2 && stem.ends_with("-t")) stem.resize(stem.size() - 2);
    if (keep.empty() || !keep.contains(stem)) doomed.push_back(it->path());
  }
  for (const fs::path& p : doomed) remove_quietly(p);
}

}  // namespace tavix::clipboard
