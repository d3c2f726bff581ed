/*
 * Stores pictures in a book's "assets" folder and reads them back for display. save_note_asset()
 * names a file after the UTC date and a hash of its bytes, so storing the same picture twice on
 * one day gives one file, and existing files are not overwritten. copy_asset() loads a file from a
 * path and hands it to save_note_asset(). read_asset() takes a bare file name and answers with the
 * bytes and the MIME type of its extension. Folders are opened as descriptors, and the files in
 * them are reached relative to those.
 */
#include "notes/assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "i18n/i18n.h"
#include "notes/folder.h"
#include "notes/names.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace tavix::notes {

namespace {

struct PictureType {
  std::string_view ext, mime;
};
// Both the list of accepted extensions and the source of their MIME types. Extensions must be
// lower case here, since callers lower theirs before the look-up.
constexpr PictureType kTypes[] = {{"png", "image/png"},   {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
                                  {"gif", "image/gif"},   {"webp", "image/webp"}, {"bmp", "image/bmp"},
                                  {"avif", "image/avif"}};

std::string_view mime_of(std::string_view lower_ext) {
  for (const auto& t : kTypes)
    if (t.ext == lower_ext) return t.mime;
  return {};
}

std::string too_big(std::uint64_t size) {
  // Whole mebibytes, rounded down: 12,900,000 bytes show as 12.
  return tr_fmt("这张图太大了（{mb} MB）", {{"mb", std::to_string(size / 1'048'576)}});
}

// The text after the last "." of a file name; empty without one or when the
// only "." is the first character.
std::string_view extension_of(std::string_view file) {
  std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return file.substr(dot + 1);
}

// Returns 0 or an errno value. O_EXCL makes a taken name fail with EEXIST, even when it is a link,
// and save_note_asset() relies on that to move on to another name.
int write_new_file(int dir_fd, const std::string& name, std::string_view bytes) {
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.ok()) return errno;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

// 32-bit FNV-1a: the xor comes before the multiplication, which wraps modulo 2^32. Different
// pictures can share a hash, so save_note_asset() compares the bytes as well.
std::uint32_t fnv1a32(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  // Unsigned, so that a byte from 0x80 up is not sign-extended into the upper bits.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::string utc_date(std::int64_t unix_seconds) {
  if (unix_seconds < 0) unix_seconds = 0;
  // Days to civil date (proleptic Gregorian), after H. Hinnant.
  std::int64_t z = unix_seconds / 86400 + 719468;
  // Years are counted from 1 March, which puts the leap day last. For second 0, z is 719468, era
  // 4, doe 135080, yoe 369, y 1969, doy 306 and mp 10, giving day 1 of month 1.
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next civil year: 1969 becomes 1970 in the example above.
  if (m <= 2) ++y;
  char buf[80];  // room for any 64-bit year, which the compiler checks for
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return buf;
}

Result<std::string> save_note_asset(const std::filesystem::path& root, std::string_view book, std::string_view ext,
                                    std::string_view bytes, std::int64_t unix_seconds) {
  while (ext.starts_with('.')) ext.remove_prefix(1);
  // ".PNG" and "png" both end up as "png", which is also the extension of the stored file.
  std::string norm = text::ascii_lower(ext);
  // The format, emptiness and size are checked before any folder is created, so a refused picture
  // leaves nothing behind.
  if (mime_of(norm).empty()) return err(tr_fmt("不支持的图片格式：{ext}", {{"ext", norm}}));
  if (bytes.empty()) return err(tr("这张图是空的"));
  if (bytes.size() > kMaxPictureBytes) return err(too_big(bytes.size()));
  TAVIX_ASSIGN_OR_RETURN(place, book_name_check(root, book));
  int e = 0;
  auto root_fd = open_root(root, true, &e);
  UniqueFd dir;
  if (root_fd.ok()) {
    dir = open_folder(root_fd->get(), place.rel.empty() ? "assets" : place.rel + "/assets", true);
    e = dir.ok() ? 0 : errno;
  }
  if (!dir.ok()) return err(tr_fmt("建不了图片目录：{e}", {{"e", os_error(e)}}));
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08x", fnv1a32(bytes));
  std::string stem = utc_date(unix_seconds) + "-" + hash;
  // Tries "DATE-HASH.png", then "DATE-HASH-2.png" and so on. Each turn returns, or goes on because
  // the name holds other bytes, or breaks off when something other than a regular file is there.
  for (unsigned long long n = 1;; ++n) {
    std::string name = n == 1 ? stem + "." + norm : stem + "-" + std::to_string(n) + "." + norm;
    std::string held;
    // A failed read does not prove the name free; the exclusive creation below decides that.
    if (read_regular_at(dir.get(), name, held, kMaxPictureBytes) == 0) {
      if (held == bytes) return "assets/" + name;
      continue;
    }
    int w = write_new_file(dir.get(), name, bytes);
    if (w == 0) return "assets/" + name;
    if (w == EEXIST) {
      // Another store made this name a moment ago; the same bytes are ours
      // too. A folder or a link of that name cannot be written.
      struct stat st{};
      if (stat_at(dir.get(), name, st) && !S_ISREG(st.st_mode)) break;
      if (read_regular_at(dir.get(), name, held, kMaxPictureBytes) == 0 && held == bytes) return "assets/" + name;
      continue;
    }
    return err(tr_fmt("图片写不进去：{e}", {{"e", os_error(w)}}));
  }
  return err(tr_fmt("图片写不进去：{e}", {{"e", os_error(EEXIST)}}));
}

Result<std::string> copy_asset(const std::filesystem::path& root, std::string_view book, std::string_view path,
                               std::int64_t unix_seconds) {
  std::string p(path);
  struct stat st{};
  // Looking before opening keeps a FIFO or device from being opened at all. Links are followed.
  if (p.empty() || ::stat(p.c_str(), &st) != 0) return err(tr_fmt("读不了这个文件：{path}", {{"path", path}}));
  if (!S_ISREG(st.st_mode)) return err(tr("只能拖图片进来"));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPictureBytes) return err(too_big(st.st_size));
  std::string name = std::filesystem::path(p).filename().string();
  std::string_view ext = extension_of(name);
  // An extension that is not valid UTF-8 would end up in the error text. Emptied, it is refused by
  // save_note_asset() as an unsupported format.
  if (!text::utf8_valid(ext)) ext = {};
  std::string bytes;
  // The user's own file, links followed: it was chosen by the drop.
  int e = read_regular_path(p, bytes, kMaxPictureBytes);
  if (e == EINVAL || e == EISDIR) return err(tr("只能拖图片进来"));
  // The size was checked above, but the file can grow before it is read.
  if (e == EFBIG) return err(too_big(bytes.size()));
  if (e != 0) return err(tr_fmt("读不了这个文件：{e}", {{"e", os_error(e)}}));
  return save_note_asset(root, book, ext, bytes, unix_seconds);
}

Result<Asset> read_asset(const std::filesystem::path& root, std::string_view book, std::string_view file) {
  if (!safe_file_name(file)) return err(tr_fmt("图片名字不对：{file}", {{"file", file}}));
  // The view points into kTypes, not into the temporary lower-case string, so it stays valid.
  std::string_view mime = mime_of(text::ascii_lower(extension_of(file)));
  if (mime.empty()) return err(tr_fmt("不是能显示的图片：{file}", {{"file", file}}));
  TAVIX_ASSIGN_OR_RETURN(place, book_name_check(root, book));
  auto root_fd = open_root(root, false, nullptr);
  UniqueFd dir;
  if (root_fd.ok()) dir = open_folder(root_fd->get(), place.rel.empty() ? "assets" : place.rel + "/assets", false);
  std::string name(file);
  struct stat st{};
  // A missing root, folder or file all give this one answer.
  if (!dir.ok() || !stat_at(dir.get(), name, st)) return err(tr_fmt("没有这张图：{file}", {{"file", file}}));
  if (!S_ISREG(st.st_mode)) return err(tr_fmt("不是一张图片：{file}", {{"file", file}}));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPictureBytes) return err(too_big(st.st_size));
  Asset out{std::string(mime), {}};
  int e = read_regular_at(dir.get(), name, out.bytes, kMaxPictureBytes);
  if (e != 0) return err(tr_fmt("读不出来：{e}", {{"e", os_error(e)}}));
  return out;
}

}  // namespace tavix::notes
