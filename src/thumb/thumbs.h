// Media thumbnails: one JPEG per source file (its path as given, size and
// modification time, and the size 320 make the key) in the media-thumbs
// folder of the local data folder, made from the desktop's thumbnail cache
// or its thumbnailer for the file's type, and the tavixthumb: responder for
// the media-library panel.
//
// A cache file is the finished JPEG; an empty one remembers that the
// file's type has no thumbnailer or that the thumbnailer ran and made
// nothing. A timeout, a failed start, a decoding, encoding or writing
// failure leave no such marker: the next request tries again.
//
// Threads: every method is safe from any thread. A cache hit takes no lock;
// at most three generations run at once (the fourth waits); the trim runs
// on its own short-lived thread at most once every 600 s of the monotonic
// clock, started only after a generation.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bridge.h"
#include "platform/desktop_apps.h"
#include "platform/runtime.h"

namespace tavix::thumb {

inline constexpr int kThumbSize = 320;
inline constexpr int kMaxGenerations = 3;
inline constexpr std::uint64_t kTrimAbove = 536'870'912;  // 512 MiB
inline constexpr std::uint64_t kTrimTo = 402'653'184;     // 384 MiB
inline constexpr std::chrono::seconds kTrimEvery{600};
inline constexpr std::chrono::milliseconds kThumbnailerLimit{30'000};

// FNV-1a over the path's bytes as given, the size (8 bytes LE), the
// modification time in ns since 1970 (16 bytes LE, zero before 1970) and
// the thumbnail size (4 bytes LE), as 16 lower-case hex digits.
std::string thumb_key(std::string_view path, std::uint64_t size, std::int64_t mtime_ns, std::uint32_t thumb_size);

// Deletes the oldest files (stable by listing order for equal times) while
// the folder's regular files total more than 512 MiB, down to 384 MiB.
void trim_thumb_cache(const std::filesystem::path& folder);

class ThumbService {
 public:
  struct Options {
    std::filesystem::path cache;              // media-thumbs; empty: unknown
    std::filesystem::path desktop_cache;      // the desktop's thumbnails folder; empty: none
    std::vector<std::filesystem::path> data_dirs;  // where thumbnailers are looked for, user first
    std::string path_env;                     // PATH for TryExec
    std::function<std::optional<std::string>(const std::filesystem::path&)> mime_of;
    std::function<std::optional<platform::DecodedPicture>(const std::filesystem::path&, int fit)> decode;
    std::chrono::milliseconds time_limit = kThumbnailerLimit;
    std::function<std::chrono::steady_clock::time_point()> now;  // unset: steady_clock
    // Starts the trim; unset: trim_thumb_cache as a job on runtime's
    // blocking pool (on the caller without a runtime).
    std::function<void(const std::filesystem::path&)> spawn_trim;
    platform::TaskRuntime* runtime = nullptr;
  };

  explicit ThumbService(Options opts);

  // The JPEG bytes for the source, or none. Blocking.
  std::optional<std::string> media_thumbnail(const std::filesystem::path& source);

  // Answers one tavixthumb: request from the window `label`.
  platform::SchemeResponse respond(std::string_view label, std::string_view uri,
                                   const std::vector<std::string>& media_roots);

  // For tests: generations running right now, and the most seen at once.
  int running() const;
  int most_running() const;

 private:
  enum class Made { Jpeg, Nothing, Retry };
  Made generate(const std::filesystem::path& source, const std::filesystem::path& target, std::string_view key,
                long long mtime_s);
  bool trim_due();

  Options opts_;
  mutable std::mutex gen_mu_;
  std::condition_variable gen_cv_;
  int generating_ = 0;
  int most_ = 0;
  std::mutex trim_mu_;
  std::optional<std::chrono::steady_clock::time_point> last_trim_;
  std::atomic<std::uint64_t> temp_counter_{0};
};

}  // namespace tavix::thumb
