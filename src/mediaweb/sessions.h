// The login sessions of the media web app: a map from session token to its
// expiry (whole seconds since the Unix epoch), in memory only, and the
// session cookie read from a request.
//
// Threads: every member is safe from any thread. The lock is held for one
// prune-and-look-up, one insertion, one removal or one emptying; never
// during a key derivation, a sleep or a write to the network.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/message.h"

namespace tavix::mediaweb {

inline constexpr std::uint64_t kSessionSeconds = 604800;  // 7 days
inline constexpr std::string_view kCookieName = "tavix_media";

// Whole seconds since the Unix epoch, 0 before 1970.
std::uint64_t system_unix_seconds();

class SessionStore {
 public:
  // `unix_seconds`: the clock; empty: system_unix_seconds.
  explicit SessionStore(std::function<std::uint64_t()> unix_seconds = {});

  // Raised by every emptying. A server reads it when it starts, with the
  // login record it is given.
  std::uint64_t generation() const;
  // Records the token, expiring kSessionSeconds from now, unless the store
  // has been emptied since `generation` was read: a login checked against a
  // record that a new password (or none) has since replaced gets no session.
  // False when refused.
  bool add(const std::string& token, std::uint64_t generation);
  // Removes every expired session (expiry not later than now), then tells
  // whether the token is known.
  bool check(std::string_view token);
  void remove(std::string_view token);
  void clear();
  std::size_t size() const;

 private:
  std::function<std::uint64_t()> now_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::uint64_t> sessions_;
  std::uint64_t generation_ = 0;
};

// The value of the first "tavix_media=" piece of the "cookie" headers (each
// split at ";", pieces trimmed), itself trimmed; nothing without one.
std::optional<std::string> session_cookie(const http::HeaderList& headers);

// The Set-Cookie values of a login and a logout.
std::string login_cookie(std::string_view token);
inline constexpr std::string_view kLogoutCookie = "tavix_media=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0";

}  // namespace tavix::mediaweb
