/*
 * Serves one cached JPEG per media file, making it on the first request. respond checks the window
 * and the address and passes the allowed path to media_thumbnail, which looks for a file named
 * after thumb_key and on a miss takes a generation slot and calls generate. generate leaves its
 * result in the cache file, and the bytes are read back from there. gen_mu_ guards the slot
 * counters and trim_mu_ the time of the last trim; neither lock is held during file work.
 */
#include "thumb/thumbs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/fileio.h"
#include "filesearch/file_access.h"
#include "filesearch/file_scheme.h"
#include "http/request_util.h"
#include "text/fnv.h"
#include "thumb/jpeg.h"
#include "thumb/thumbnailer.h"

namespace tavix::thumb {
namespace {

namespace fs = std::filesystem;

// A finished thumbnail is far below this; anything larger is not ours.
constexpr std::uintmax_t kMaxCacheFile = 16 * 1024 * 1024;

// Appends the low bytes of v, lowest first: 320 in 4 bytes becomes 40 01 00 00 in hex. bytes must
// not pass 16, since a shift by 128 or more is undefined.
void put_le(std::string& out, unsigned __int128 v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(static_cast<unsigned>(v >> (8 * i)) & 0xFF));
}

platform::SchemeResponse to_response(filesearch::SchemeReply r) {
  platform::SchemeResponse out;
  out.status = r.status;
  out.reason = std::move(r.reason);
  out.headers = std::move(r.headers);
  out.body = std::move(r.body);
  return out;
}

platform::SchemeResponse text(uint16_t status, std::string_view t) {
  return to_response(filesearch::text_response(status, t));
}

// What the cache file says: bytes, a remembered failure, or nothing yet.
struct CacheRead {
  bool present = false;
  std::string bytes;
};
// Any read status but Ok counts as absent, so an unreadable cache file leads to a new generation
// instead of an error.
CacheRead read_cache(const fs::path& file) {
  FileRead r = read_file(file, kMaxCacheFile);
  if (r.status != ReadStatus::Ok) return {};
  return {true, std::move(r.bytes)};
}

void write_marker(const fs::path& file) { (void)write_file_atomic(file, "", WriteOptions{.fsync = false}); }

}  // namespace

std::string thumb_key(std::string_view path, std::uint64_t size, std::int64_t mtime_ns, std::uint32_t thumb_size) {
  std::string bytes(path);
  // The numbers take a fixed 28 bytes after the path, so paths of different length need no
  // separator.
  put_le(bytes, size, 8);
  put_le(bytes, mtime_ns < 0 ? 0 : static_cast<unsigned __int128>(mtime_ns), 16);
  put_le(bytes, thumb_size, 4);
  return text::hex64(text::fnv1a64(bytes));
}

void trim_thumb_cache(const fs::path& folder) {
  struct Noted {
    fs::file_time_type time;
    std::uint64_t size;
    fs::path path;
  };
  std::vector<Noted> files;
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    fs::file_status st = it->symlink_status(e);
    if (e || fs::is_directory(st) || fs::is_symlink(st)) continue;
    auto size = it->file_size(e);
    if (e) continue;
    auto time = it->last_write_time(e);
    if (e) continue;
    files.push_back({time, size, it->path()});
    // The sum sticks at the maximum instead of wrapping, as a wrapped total could fall below
    // kTrimAbove and skip the trim.
    total = total > UINT64_MAX - size ? UINT64_MAX : total + size;
  }
  // The two limits leave a gap: 500 MiB is left alone, while 520 MiB is cut until at most 384 MiB
  // remain, so the next few thumbnails do not set off another pass.
  if (total <= kTrimAbove) return;
  std::stable_sort(files.begin(), files.end(), [](const Noted& a, const Noted& b) { return a.time < b.time; });
  for (const auto& f : files) {
    if (total <= kTrimTo) break;
    std::error_code e;
    if (fs::remove(f.path, e) && !e) total = f.size > total ? 0 : total - f.size;
  }
}

ThumbService::ThumbService(Options opts) : opts_(std::move(opts)) {}

int ThumbService::running() const {
  std::lock_guard lk(gen_mu_);
  return generating_;
}

int ThumbService::most_running() const {
  std::lock_guard lk(gen_mu_);
  return most_;
}

bool ThumbService::trim_due() {
  auto now = opts_.now ? opts_.now() : std::chrono::steady_clock::now();
  std::lock_guard lk(trim_mu_);
  if (last_trim_ && std::chrono::duration_cast<std::chrono::seconds>(now - *last_trim_) < kTrimEvery) return false;
  // Set under the same lock as the test above, so of several callers at once one gets true. That
  // answer uses up the interval, so the caller has to start the trim.
  last_trim_ = now;
  return true;
}

ThumbService::Made ThumbService::generate(const fs::path& source, const fs::path& target, std::string_view key,
                                          long long mtime_s) {
  // Pid and counter keep two generations of the same key, in this process or another, from writing
  // to the same temporary files.
  const std::string n = std::to_string(temp_counter_.fetch_add(1));
  const std::string stem = std::string(key) + "." + std::to_string(::getpid()) + "-" + n;
  const fs::path temp = opts_.cache / (stem + ".tmp");
  // The thumbnailer's output; some choose the format by the extension.
  const fs::path made = opts_.cache / (stem + ".out.png");
  const std::string uri = file_uri(source.string());
  std::optional<fs::path> picture = cached_desktop_thumbnail(opts_.desktop_cache, uri, mtime_s);
  if (!picture) {
    auto mime = opts_.mime_of ? opts_.mime_of(source) : std::nullopt;
    auto all = find_thumbnailers(opts_.data_dirs, opts_.path_env);
    const Thumbnailer* t = mime ? thumbnailer_for(all, *mime) : nullptr;
    // Nothing makes the caller write the marker, so an unknown type or one without a thumbnailer
    // is not looked up again while that marker exists.
    if (!t) return Made::Nothing;
    auto argv = exec_argv(t->exec, source.string(), uri, made.string(), kThumbSize);
    if (!argv) return Made::Nothing;
    RunOutcome run = run_program(*argv, opts_.time_limit);
    if (run != RunOutcome::Finished) {
      std::error_code e;
      fs::remove(made, e);
      return Made::Retry;
    }
    std::error_code e;
    // On an error file_size returns the largest value, not 0, so the error code is tested as well.
    if (!fs::is_regular_file(made, e) || fs::file_size(made, e) == 0 || e) {
      fs::remove(made, e);
      return Made::Nothing;
    }
    picture = made;
  }
  auto decoded = opts_.decode ? opts_.decode(*picture, kThumbSize) : std::nullopt;
  std::error_code e;
  // Only this call's own output is deleted, and only after decoding; a picture found in the
  // desktop's cache belongs to the desktop.
  if (*picture == made) fs::remove(made, e);
  if (!decoded) return Made::Retry;
  auto jpeg = encode_jpeg(decoded->width, decoded->height, decoded->bgra);
  if (!jpeg) return Made::Retry;
  WriteOptions wo;
  wo.fsync = false;
  wo.temp_name = temp.filename().string();
  if (!write_file_atomic(target, *jpeg, wo).ok()) {
    fs::remove(temp, e);
    return Made::Retry;
  }
  return Made::Jpeg;
}

std::optional<std::string> ThumbService::media_thumbnail(const fs::path& source) {
  if (opts_.cache.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  const std::string key = thumb_key(source.string(), static_cast<std::uint64_t>(st.st_size), mtime_ns, kThumbSize);
  const fs::path target = opts_.cache / (key + ".jpg");

  if (CacheRead c = read_cache(target); c.present) {
    if (c.bytes.empty()) return std::nullopt;
    return std::move(c.bytes);
  }
  // A hit needs no folder check: the folder is made (again) only on a miss.
  std::error_code ec;
  fs::create_directories(opts_.cache, ec);
  if (ec) return std::nullopt;
  {
    std::unique_lock lk(gen_mu_);
    gen_cv_.wait(lk, [&] { return generating_ < kMaxGenerations; });
    ++generating_;
    most_ = std::max(most_, generating_);
  }
  // Has to run on every way out once the slot is taken, or the slot stays lost; after three such
  // losses every later miss would wait forever.
  auto give_back = [&] {
    std::lock_guard lk(gen_mu_);
    if (generating_ > 0) --generating_;
    gen_cv_.notify_one();
  };
  // Another request may have made this thumbnail while this one waited for a slot, so the cache is
  // read a second time before any program is run.
  if (CacheRead c = read_cache(target); c.present) {
    give_back();
    if (c.bytes.empty()) return std::nullopt;
    return std::move(c.bytes);
  }
  Made made = generate(source, target, key, static_cast<long long>(st.st_mtim.tv_sec));
  if (made == Made::Nothing) write_marker(target);
  if (trim_due()) {
    if (opts_.spawn_trim) {
      opts_.spawn_trim(opts_.cache);
    } else if (opts_.runtime) {
      // A refused job (the program is ending) is left for the next start.
      (void)opts_.runtime->spawn_blocking([folder = opts_.cache] { trim_thumb_cache(folder); });
    } else {
      trim_thumb_cache(opts_.cache);
    }
  }
  std::optional<std::string> out;
  if (made == Made::Jpeg) {
    CacheRead c = read_cache(target);
    if (c.present && !c.bytes.empty()) out = std::move(c.bytes);
  }
  give_back();
  return out;
}

platform::SchemeResponse ThumbService::respond(std::string_view label, std::string_view uri,
                                               const std::vector<std::string>& media_roots) {
  if (label != "medialib") return text(403, "这个协议只有媒体库面板能用");
  // The address's own "?v=…" is cut before the decoding (uri_path): an
  // encoded "?" after it is part of a file's name, which Linux allows.
  std::string_view raw = filesearch::uri_path(uri);
  if (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
  std::string path = http::percent_decode(raw);
  // One slash was cut above, so the path has to bring its own: "/%2Fa%2Fb.png" becomes "/a/b.png",
  // while "/a/b.png" becomes "a/b.png" and gets 403.
  if (path.empty() || path.front() != '/') return text(403, "只接受绝对路径");
  auto ok = filesearch::allowed("medialib", path, std::nullopt, media_roots);
  if (auto* f = std::get_if<filesearch::FileFailure>(&ok)) return text(f->status, f->message);
  auto bytes = media_thumbnail(std::get<filesearch::AllowedFile>(ok).path);
  if (!bytes) return text(404, "没有缩略图");
  platform::SchemeResponse r;
  r.status = 200;
  r.reason = "OK";
  r.headers = {{"Content-Type", "image/jpeg"},
               {"Content-Length", std::to_string(bytes->size())},
               {"Cache-Control", "private, max-age=600"},
               {"X-Content-Type-Options", "nosniff"}};
  r.body = std::move(*bytes);
  return r;
}

}  // namespace tavix::thumb
