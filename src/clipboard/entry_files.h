// The files beside clipboard.json that hold each entry's bulky content:
//   cliptxt/{id}.txt    the full text of a text entry, or a files entry's
//                       paths joined by line feeds (UTF-8, no byte-order mark)
//   clipimg/{id}.bmp    the captured DIB behind a 14-byte BMP file header,
//                       so the file minus 14 bytes is the clipboard DIB again
//   clipimg/{id}-t.bmp  the thumbnail, a bmp_file picture of at most 128
//                       pixels a side
// Paths are only ever built from well-formed ids (1 to 32 bytes of "-",
// 0-9, a-f, A-F); any other id has no path. Every file is written
// atomically (a temp file renamed over it), so a crash leaves the old or the
// new content, never a cut file.
//
// Threads: no lock of its own. The history store stages a bitmap before it
// takes its lock, writes (or renames) entry files under it, and removes and
// sweeps them after releasing it.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/dib.h"
#include "core/fileio.h"
#include "records/clip.h"

namespace tavix::clipboard {

class ThumbCache;

// 1 to 32 bytes, each "-", a digit or a letter a-f / A-F.
bool is_clip_id(std::string_view id);

class EntryFiles {
 public:
  // `config_dir` empty: the configuration folder is unknown and no path exists.
  explicit EntryFiles(std::filesystem::path config_dir);

  // The folders, created (with parents) every time they are asked for; a
  // failure to create is ignored.
  std::optional<std::filesystem::path> dir_img() const;
  std::optional<std::filesystem::path> dir_txt() const;
  std::optional<std::filesystem::path> text_path(std::string_view id) const;
  std::optional<std::filesystem::path> image_path(std::string_view id, bool thumbnail) const;

  // "[clip] 文本没能存下来：{e}" on failure; nothing without a folder.
  void write_text(std::string_view id, std::string_view text) const;
  // The file's content, else (no path, missing, unreadable, not UTF-8) the
  // entry's preview.
  std::string read_text(const ClipEntry& e) const;
  // The stored content the entry's hash was made of: the text file, or the
  // bitmap without its file header. None when it cannot be read.
  std::optional<std::string> read_content(const ClipEntry& e) const;
  // A bitmap file is written in two steps, so that a store writes the 16 MiB
  // while it still hashes the picture and names the file once it holds the
  // lock and knows the id: stage_image writes the file under a temp name in
  // clipimg (nothing without a folder); commit_image renames it to the
  // entry's .bmp, then writes the thumbnail when the DIB converts. `thumb`
  // is dib_thumbnail(dib, info), made by the caller before the lock.
  // Failures are logged ("[clip] 图片没能存下来：{e}",
  // "[clip] 缩略图没能存下来：{e}"). A staged file never committed is removed
  // when its value is dropped.
  StagedFile stage_image(std::string_view dib, const DibInfo& info) const;
  void commit_image(std::string_view id, StagedFile& bmp, const DibInfo& info,
                    const std::optional<std::string>& thumb) const;
  // Deletes each entry's files (errors ignored) and drops its thumbnail
  // from the cache.
  void remove(const std::vector<ClipEntry>& removed, ThumbCache* thumbs) const;

 private:
  std::filesystem::path config_dir_;
};

// Deletes the files in `folder` named <stem><ext> (`ext` compared byte for
// byte) whose stem is not in `keep` (an empty keep-set deletes them all).
// With `strip_thumb`, a stem ending in "-t" counts as the stem before it.
// Other names are left alone; errors are ignored.
void sweep_clip_files(const std::optional<std::filesystem::path>& folder, std::string_view ext,
                      const std::set<std::string>& keep, bool strip_thumb);

}  // namespace tavix::clipboard
