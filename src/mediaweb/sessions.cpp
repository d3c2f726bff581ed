/*
 * Keeps login tokens with their expiry times in one map and turns them into cookies and back. The
 * map and its emptying counter share one mutex, so a login that began before clear() is refused by
 * add(). Expired tokens leave only when check() runs, so size() can still count them.
 */
#include "mediaweb/sessions.h"

#include <chrono>

#include "text/trim.h"

namespace tavix::mediaweb {

std::uint64_t system_unix_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

SessionStore::SessionStore(std::function<std::uint64_t()> unix_seconds) : now_(std::move(unix_seconds)) {
  if (!now_) now_ = system_unix_seconds;
}

std::uint64_t SessionStore::generation() const {
  std::lock_guard g(mu_);
  return generation_;
}

bool SessionStore::add(const std::string& token, std::uint64_t generation) {
  // The clock is called before the lock is taken, so a supplied function never runs under it.
  std::uint64_t expiry = now_() + kSessionSeconds;
  std::lock_guard g(mu_);
  if (generation != generation_) return false;
  sessions_[token] = expiry;
  return true;
}

bool SessionStore::check(std::string_view token) {
  std::uint64_t now = now_();
  std::lock_guard g(mu_);
  // A token added at second 1000 expires at 605800: it is accepted at 605799 and gone at 605800.
  std::erase_if(sessions_, [now](const auto& kv) { return kv.second <= now; });
  return sessions_.find(std::string(token)) != sessions_.end();
}

void SessionStore::remove(std::string_view token) {
  std::lock_guard g(mu_);
  sessions_.erase(std::string(token));
}

void SessionStore::clear() {
  std::lock_guard g(mu_);
  sessions_.clear();
  ++generation_;
}

std::size_t SessionStore::size() const {
  std::lock_guard g(mu_);
  return sessions_.size();
}

// "a=1; tavix_media=abc ; b=2" gives "abc". An empty value gives an empty string, not nullopt.
std::optional<std::string> session_cookie(const http::HeaderList& headers) {
  const std::string prefix = std::string(kCookieName) + "=";
  for (const auto& [name, value] : headers) {
    if (name != "cookie") continue;
    std::string_view rest = value;
    for (;;) {
      size_t semi = rest.find(';');
      std::string_view piece = text::trim(rest.substr(0, semi));
      if (piece.starts_with(prefix)) return std::string(text::trim(piece.substr(prefix.size())));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return std::nullopt;
}

std::string login_cookie(std::string_view token) {
  // Max-Age repeats kSessionSeconds as text; change both together.
  return std::string(kCookieName) + "=" + std::string(token) + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=604800";
}

}  // namespace tavix::mediaweb
