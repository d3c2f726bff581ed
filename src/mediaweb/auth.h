// The media web login record (mediaweb.json in the local data folder), the
// password rules, and the key derivation behind both: Argon2id, version 19,
// 32 bytes, over the password's UTF-8 bytes and a 16-byte random salt.
//
// The file holds a salted hash that can still be guessed offline, so it is
// written atomically and readable by its owner only (mode 0600).
//
// Pure functions and file work; safe from any thread. A derivation takes
// about 19 MiB and tens of milliseconds: callers keep it off the main thread.
// Its working memory is mapped for it and unmapped after it, so it goes back
// to the system at once and never stays in the calling thread's malloc
// arena; a thread that derives again and again lends it a DeriveArea
// instead, which keeps one mapping for them all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/paths.h"
#include "core/result.h"

namespace tavix::mediaweb {

inline constexpr std::string_view kAuthFile = kMediaWebFile.name;
inline constexpr std::uint32_t kNewM = 19456;  // KiB
inline constexpr std::uint32_t kNewT = 2;
inline constexpr std::uint32_t kNewP = 1;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kHashBytes = 32;
inline constexpr std::size_t kTokenBytes = 32;
inline constexpr std::size_t kMinPasswordChars = 4;
inline constexpr std::size_t kMaxPasswordBytes = 512;

// The login record. Absent keys take these defaults when read.
struct StoredAuth {
  std::string salt;  // Base64 of the salt bytes
  std::string hash;  // Base64 of the derived bytes
  std::uint32_t m = kNewM;
  std::uint32_t t = kNewT;
  std::uint32_t p = kNewP;
  friend bool operator==(const StoredAuth&, const StoredAuth&) = default;
};

// "{m}:{t}:{p}:{salt}:{hash}"; "" without a record. A running server keeps
// the key it started with; a different key means a different password.
std::string credential_key(const std::optional<StoredAuth>& auth);

// The file's text: pretty JSON (records/codec.h), keys salt, hash, m, t, p.
std::string auth_text(const StoredAuth& a);

// The record of a file's text: leading byte-order marks skipped, unknown
// keys ignored; a repeated key, a value of the wrong type, a number outside
// 32 bits or an empty salt or hash gives nothing.
std::optional<StoredAuth> parse_auth(std::string_view text);

// The record stored at `file`, or nothing (no file, unreadable, invalid).
std::optional<StoredAuth> load_media_auth(const std::filesystem::path& file);

// Replaces the file atomically with mode 0600, creating a missing folder
// 0700 (http::write_secret_record); fails with the system's text, leaving
// any old file as it was.
Status save_media_auth(const std::filesystem::path& file, const StoredAuth& a);

// The password rules, in order: "密码不能为空", "密码至少 4 个字符" (Unicode
// scalar values), "密码太长了" (more than 512 UTF-8 bytes); translated.
Status check_media_password(std::string_view password);

// A new record for the password: a fresh salt and m 19456, t 2, p 1. Fails
// with "派生密码失败" (translated) when the random source or the derivation
// fails.
Result<StoredAuth> new_media_auth(std::string_view password);

// Working memory kept from one derivation to the next, for one thread at a
// time (a derivation worker's own). Argon2 wipes the memory at the end of
// each derivation, so nothing of a password stays in it. A derivation that
// needs more than kKeptAreaBytes (a hand-written record) maps its own and
// returns it at once.
inline constexpr std::size_t kKeptAreaBytes = 64u << 20;
class DeriveArea {
 public:
  DeriveArea() = default;
  ~DeriveArea();  // unmaps
  DeriveArea(const DeriveArea&) = delete;
  DeriveArea& operator=(const DeriveArea&) = delete;
  // The bytes mapped now; 0 before the first derivation.
  std::size_t bytes() const { return size_; }

 private:
  friend struct AreaAccess;
  void* data_ = nullptr;
  std::size_t size_ = 0;
  bool lent_ = false;  // in use by a derivation
};

// True when the password derives the record's hash with the record's own
// parameters. Undecodable Base64 (strict: padding exactly as written),
// parameters outside Argon2id's limits, a hash that is not 32 bytes or a
// failed derivation all give false. The 32 bytes are compared in constant
// time. The derivation runs on the calling thread alone (the record's `p`
// lanes are filled one after another) in `area`'s memory when given, else in
// memory mapped for it and unmapped after.
bool verify_media_password(const StoredAuth& a, std::string_view password, DeriveArea* area = nullptr);

// 32 bytes from the system's random source as 64 lower-case hexadecimal
// characters (http::new_token, the servers' one token maker); nothing when
// the source fails.
std::optional<std::string> new_session_token();

}  // namespace tavix::mediaweb
