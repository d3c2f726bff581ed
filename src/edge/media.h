// The system media session: what the desktop's media players (MPRIS on the
// session bus) are playing, pushed to the pages when it changes, with the
// current track's cover art and the transport commands.
//
// Threads: MediaSession::run() is the thread "dock-edge-media"; it alone
// uses the MprisPort, the track key and the manager state. snapshot(),
// art_snapshot() and post_command() are safe from any thread: now and art
// each sit behind their own lock, held for one copy or replacement, and the
// mailbox pointer is read atomically (null: the thread does not run).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/edge_ports.h"
#include "edge/mailbox.h"
#include "core/clock.h"

namespace tavix::edge {

using platform::PlayerReading;
using platform::MprisPort;

inline constexpr std::chrono::milliseconds kMediaTick{1000};
inline constexpr std::chrono::seconds kManagerRetry{10};
inline constexpr std::size_t kMaxArtBytes = 2'000'000;
inline constexpr std::uint32_t kMediaCommand = 3;

struct MediaState {
  std::int32_t state = 0;
  std::string title, artist, album, source;
  std::int64_t position_ms = 0, duration_ms = 0;
  std::uint64_t at_epoch_ms = 0, art_rev = 0;
  friend bool operator==(const MediaState&, const MediaState&) = default;
};

// Compact JSON, keys in the pushed order.
std::string media_json(const MediaState& s);

struct MediaArt {
  std::string mime;
  std::string bytes;
};

struct MediaDeps {
  MprisPort* mpris = nullptr;
  Clock* clock = nullptr;
  std::function<std::uint64_t()> epoch_ms;
  // Reads an http(s) cover (at most kMaxArtBytes); none on any failure.
  std::function<std::optional<std::string>(const std::string& url)> fetch_http;
  // The change of the serialised state, on the media thread.
  std::function<void(const std::string& json)> push;
  // The playing state changed (the card redraws its play button).
  std::function<void()> state_changed;
};

// curl's argument vector for an http(s) cover: web schemes only, also on
// redirects, at most kMaxArtBytes, 5 s.
std::vector<std::string> art_curl_args(const std::string& url);

// A file: cover: a regular file of 1..kMaxArtBytes bytes, else none (a FIFO
// or a device is never opened).
std::optional<std::string> read_art_file(const std::string& file_url);

class MediaSession {
 public:
  explicit MediaSession(MediaDeps deps);

  // The thread's body: a reading every second, a command on request, until
  // the mailbox quits.
  void run(Mailbox& box);
  // One reading (the thread calls it each tick and after each command).
  void refresh();
  void command(int which);

  MediaState snapshot() const;
  std::optional<MediaArt> art_snapshot() const;
  // 0 → previous, 2 → next, anything else → play or pause; nothing when the
  // thread does not run.
  void post_command(std::uint64_t idx);

  std::atomic<Mailbox*> box{nullptr};
  std::atomic<std::uint32_t> play_state{0};

 private:
  bool ensure_manager();
  void manager_failed(const std::string& error);
  std::optional<std::string> current_player(const std::vector<std::string>& names);
  void set_play_state(std::uint32_t s);
  std::optional<MediaArt> read_art(const std::string& url, const std::string& title);
  void publish(const MediaState& s);

  MediaDeps deps_;
  Clock& clock_;
  std::atomic<std::uint64_t> art_counter_{0};
  mutable std::mutex now_mu_, pushed_mu_, art_mu_;
  MediaState now_;
  std::string last_pushed_;
  std::optional<MediaArt> art_;
  // The thread's own.
  bool manager_ = false, tried_ = false, fail_written_ = false;
  Clock::time_point tried_at_{};
  std::string current_;
  std::vector<std::pair<std::string, bool>> playing_;  // per player: last seen playing
  std::vector<std::string> track_key_{4};
};

}  // namespace tavix::edge
