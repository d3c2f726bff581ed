/*
 * Reads the desktop's media players on a timer and publishes the chosen one's state as JSON
 * whenever that text changes. run() calls refresh() on each tick and after each command; refresh()
 * makes sure of the connection, picks a player, reloads the cover if the track changed, and ends
 * in publish(). Other threads see only copies taken under a lock, and send commands through the
 * mailbox pointer that run() publishes.
 */
#include "edge/media.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "core/log.h"
#include "icon/cache.h"
#include "json/strict.h"

namespace tavix::edge {
namespace {

constexpr std::string_view kBusPrefix = "org.mpris.MediaPlayer2.";

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // An escape counts only with two hex digits after it: "a%20b" becomes "a b", while a trailing
    // "%2" or a "%zz" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::string media_json(const MediaState& s) {
  std::string o = "{\"state\":" + std::to_string(s.state) + ",\"title\":";
  json::append_string(o, s.title);
  o += ",\"artist\":";
  json::append_string(o, s.artist);
  o += ",\"album\":";
  json::append_string(o, s.album);
  o += ",\"source\":";
  json::append_string(o, s.source);
  o += ",\"positionMs\":" + std::to_string(s.position_ms) + ",\"durationMs\":" + std::to_string(s.duration_ms) +
       ",\"atEpochMs\":" + std::to_string(s.at_epoch_ms) + ",\"artRev\":" + std::to_string(s.art_rev) + "}";
  return o;
}

std::vector<std::string> art_curl_args(const std::string& url) {
  return {"--silent", "--show-error", "--fail", "--location", "--proto", "=http,https", "--proto-redir", "=http,https",
          "--max-filesize", std::to_string(kMaxArtBytes), "--max-time", "5", "--", url};
}

std::optional<std::string> read_art_file(const std::string& file_url) {
  std::string_view u = file_url;
  if (!u.starts_with("file://")) return std::nullopt;
  u.remove_prefix(7);
  if (u.starts_with("localhost/")) u.remove_prefix(9);
  if (!u.starts_with("/")) return std::nullopt;
  std::string path = percent_decode(u);
  struct stat st {};
  // stat, not open: opening a FIFO would block the media thread for good.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Checked before the buffer is allocated, so a huge file costs no memory.
  if (st.st_size < 1 || static_cast<std::uint64_t>(st.st_size) > kMaxArtBytes) return std::nullopt;
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The file may have shrunk since stat; this cuts off the zero bytes that were never read.
  bytes.resize(static_cast<std::size_t>(f.gcount()));
  if (bytes.empty() || bytes.size() > kMaxArtBytes) return std::nullopt;
  return bytes;
}

MediaSession::MediaSession(MediaDeps deps)
    : deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : real_clock()) {}

void MediaSession::run(Mailbox& mb) {
  box.store(&mb);
  auto next = clock_.now() + kMediaTick;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - clock_.now());
    // An overdue tick gives a negative remainder, which poll would take as no timeout at all; zero
    // makes the wait return at once.
    auto t = mb.wait(std::max(left, std::chrono::milliseconds{0}));
    if (t.quit) break;
    for (auto& [kind, arg] : t.posted)
      if (kind == kMediaCommand) {
        command(static_cast<int>(arg));
        refresh();
      }
    if (clock_.now() >= next) {
      refresh();
      // Counted from the end of the reading, so a slow one delays the next tick instead of causing
      // a burst of catch-up readings.
      next = clock_.now() + kMediaTick;
    }
  }
  box.store(nullptr);
  play_state.store(0);
}

bool MediaSession::ensure_manager() {
  if (manager_) return true;
  auto now = clock_.now();
  // The interval runs from the last connection attempt, not from the failure: a connection that
  // breaks after a minute is retried on the next call, one that was refused waits out
  // kManagerRetry.
  if (tried_ && now - tried_at_ < kManagerRetry) return false;
  tried_ = true;
  tried_at_ = now;
  auto s = deps_.mpris ? deps_.mpris->connect() : Status(err("no session bus"));
  if (!s.ok()) {
    manager_failed(s.error());
    return false;
  }
  log_line("media", "媒体会话管理器就绪");
  fail_written_ = false;
  manager_ = true;
  return true;
}

void MediaSession::manager_failed(const std::string& error) {
  manager_ = false;
  // A run of failures is logged once; the next successful connection clears the flag.
  if (!fail_written_) log_line("media", "拿不到媒体会话管理器（" + error + "），十秒后再试");
  fail_written_ = true;
}

// A player that has just started playing takes over; otherwise the current one stays, even when
// paused, until it leaves the list, and then the first name follows. If B starts while A is
// current, B is chosen and remains so after it pauses. Two that start within the same reading are
// settled by list order, which is why callers sort the names.
std::optional<std::string> MediaSession::current_player(const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, bool>> seen;
  std::optional<std::string> started;
  for (const auto& n : names) {
    auto st = deps_.mpris->status(n);
    bool playing = st.ok() && *st == "Playing";
    auto was = std::find_if(playing_.begin(), playing_.end(), [&](const auto& p) { return p.first == n; });
    bool was_playing = was != playing_.end() && was->second;
    if (playing && !was_playing && !started) started = n;
    seen.emplace_back(n, playing);
  }
  // Replaced as a whole, so players that left are forgotten and count as newly started if they
  // return playing.
  playing_ = std::move(seen);
  if (started) current_ = *started;
  if (std::find(names.begin(), names.end(), current_) == names.end()) current_.clear();
  if (current_.empty() && !names.empty()) current_ = names.front();
  if (current_.empty()) return std::nullopt;
  return current_;
}

void MediaSession::set_play_state(std::uint32_t s) {
  std::uint32_t old = play_state.exchange(s);
  if (old == s) return;
  log_line("media", std::string("播放状态：") + (s == 1 ? "播放中" : s == 2 ? "已暂停" : "没有媒体会话"));
  if (deps_.state_changed) deps_.state_changed();
}

std::optional<MediaArt> MediaSession::read_art(const std::string& url, const std::string& title) {
  std::optional<std::string> bytes;
  if (url.starts_with("file:"))
    bytes = read_art_file(url);
  else if ((url.starts_with("http://") || url.starts_with("https://")) && deps_.fetch_http)
    bytes = deps_.fetch_http(url);
  // Applies the size limit to both sources, whatever fetch_http returned.
  if (bytes && (bytes->empty() || bytes->size() > kMaxArtBytes)) bytes.reset();
  if (!bytes) {
    log_line("media", "封面：" + title + " 没有封面");
    return std::nullopt;
  }
  std::string mime = icon::sniff_image_mime(*bytes).value_or("image/jpeg");
  log_line("media", "封面：" + title + " — " + std::to_string(bytes->size()) + " 字节的 " + mime);
  return MediaArt{mime, std::move(*bytes)};
}

void MediaSession::refresh() {
  std::optional<std::string> player;
  if (ensure_manager()) {
    auto names = deps_.mpris->players();
    if (!names.ok()) {
      manager_failed(names.error());
    } else {
      std::vector<std::string> sorted = *names;
      std::sort(sorted.begin(), sorted.end());
      player = current_player(sorted);
    }
  }
  if (!player) {
    set_play_state(0);
    publish(MediaState{});
    return;
  }
  PlayerReading r = deps_.mpris->read(*player);
  MediaState s;
  // Any status other than "Playing" counts as 2, a stopped player included; 0 means that no status
  // could be read.
  s.state = !r.status ? 0 : *r.status == "Playing" ? 1 : 2;
  // Set before the cover is read, so the play button does not wait for a slow download.
  set_play_state(static_cast<std::uint32_t>(s.state));
  s.title = r.title;
  s.album = r.album;
  for (std::size_t i = 0; i < r.artists.size(); ++i) s.artist += (i ? ", " : "") + r.artists[i];
  s.source = !r.desktop_entry.empty() ? r.desktop_entry
             : player->starts_with(kBusPrefix) ? player->substr(kBusPrefix.size())
                                               : *player;
  s.position_ms = r.position_us.value_or(0) / 1000;
  s.duration_ms = r.length_us.value_or(0) / 1000;
  std::vector<std::string> key = {s.source, s.title, s.artist, s.album};
  // The same track keeps its cover without reading it again; a cover that failed to load is
  // therefore not retried until the track changes.
  if (key == track_key_) {
    s.art_rev = art_counter_.load();
  } else {
    track_key_ = key;
    auto art = read_art(r.art_url, s.title);
    {
      std::lock_guard lk(art_mu_);
      art_ = std::move(art);
    }
    // Raised only after art_ is replaced, so whoever sees the new number finds the new cover. From
    // 4, the state carries 5.
    s.art_rev = art_counter_.fetch_add(1) + 1;
  }
  // Left at 0 unless playing: a running time in a paused state would make its JSON differ, and be
  // pushed, at every tick.
  s.at_epoch_ms = (s.state == 1 && deps_.epoch_ms) ? deps_.epoch_ms() : 0;
  publish(s);
}

void MediaSession::command(int which) {
  if (!ensure_manager()) return;
  auto names = deps_.mpris->players();
  if (!names.ok()) return;
  std::vector<std::string> sorted = *names;
  std::sort(sorted.begin(), sorted.end());
  // The session the last reading chose; a command never changes it.
  std::string p = current_;
  // The chosen player may have left since the last reading; the first by name then gets the
  // command, and current_ stays as it was.
  if (std::find(sorted.begin(), sorted.end(), p) == sorted.end()) p = sorted.empty() ? "" : sorted.front();
  if (!p.empty()) (void)deps_.mpris->transport(p, which);
}

void MediaSession::publish(const MediaState& s) {
  {
    std::lock_guard lk(now_mu_);
    now_ = s;
  }
  std::string j = media_json(s);
  {
    std::lock_guard lk(pushed_mu_);
    if (j == last_pushed_) return;
    last_pushed_ = j;
  }
  // Called with no lock held, and after now_ is set, so a receiver that calls snapshot() in return
  // does not deadlock and gets this state.
  if (deps_.push) deps_.push(j);
}

MediaState MediaSession::snapshot() const {
  std::lock_guard lk(now_mu_);
  return now_;
}

std::optional<MediaArt> MediaSession::art_snapshot() const {
  std::lock_guard lk(art_mu_);
  return art_;
}

void MediaSession::post_command(std::uint64_t idx) {
  if (Mailbox* b = box.load()) b->post(kMediaCommand, idx == 0 ? 0 : idx == 2 ? 2 : 1);
}

}  // namespace tavix::edge
