#include "mediaweb/auth.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fileio.h"
#include "http/secret.h"
#include "i18n/i18n.h"
#include "json/strict.h"
#include "records/schema.h"
#include "text/base64.h"
#include "text/utf8.h"

namespace tavix {
namespace rec {
// mediaweb.json: written pretty, keys in this order.
template <>
struct Schema<mediaweb::StoredAuth> {
  static constexpr std::string_view name = "StoredAuth";
  static constexpr auto fields = std::make_tuple(
      field("salt", &mediaweb::StoredAuth::salt), field("hash", &mediaweb::StoredAuth::hash),
      field("m", &mediaweb::StoredAuth::m), field("t", &mediaweb::StoredAuth::t), field("p", &mediaweb::StoredAuth::p));
  static mediaweb::StoredAuth base() { return {}; }
};
}  // namespace rec
TAVIX_RECORD_CODECS(mediaweb::StoredAuth)
}  // namespace tavix

namespace tavix::mediaweb {
namespace {

// A hand-written record has no business being large.
constexpr std::uintmax_t kMaxFileBytes = 64 * 1024;

// A number member as an unsigned 32-bit value; anything else is refused.
std::optional<std::uint32_t> u32_of(const json::TextTree& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n >= 0 && n <= 0xFFFFFFFF) return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

bool params_valid(const StoredAuth& a) {
  return a.p >= 1 && a.p <= 16777215 && a.t >= 1 && a.m >= 8 && std::uint64_t(a.m) >= 8 * std::uint64_t(a.p);
}

bool derive(std::string_view password, const std::vector<unsigned char>& salt, std::uint32_t m, std::uint32_t t,
            std::uint32_t p, unsigned char* out) {
  // argon2id_hash_raw derives with version 0x13 (19).
  return argon2id_hash_raw(t, m, p, password.data(), password.size(), salt.data(), salt.size(), out, kHashBytes) ==
         ARGON2_OK;
}

}  // namespace

std::string credential_key(const std::optional<StoredAuth>& a) {
  if (!a) return "";
  return std::to_string(a->m) + ":" + std::to_string(a->t) + ":" + std::to_string(a->p) + ":" + a->salt + ":" + a->hash;
}

std::string auth_text(const StoredAuth& a) { return write_pretty(a); }

std::optional<StoredAuth> parse_auth(std::string_view text) {
  while (text.starts_with(json::kBom)) text.remove_prefix(json::kBom.size());
  auto tree = json::parse_text(text);
  if (!tree.ok() || !tree->is_object()) return std::nullopt;
  StoredAuth a;
  std::set<std::string> seen;
  // The strict reader keeps repeated keys as separate members.
  for (auto it = tree->begin(); it != tree->end(); ++it) {
    const std::string& key = it.key();
    const auto& v = it.value();
    if (key != "salt" && key != "hash" && key != "m" && key != "t" && key != "p") continue;
    if (!seen.insert(key).second) return std::nullopt;
    if (key == "salt" || key == "hash") {
      if (!v.is_string()) return std::nullopt;
      (key == "salt" ? a.salt : a.hash) = v.get<std::string>();
    } else {
      auto n = u32_of(v);
      if (!n) return std::nullopt;
      (key == "m" ? a.m : key == "t" ? a.t : a.p) = *n;
    }
  }
  if (a.salt.empty() || a.hash.empty()) return std::nullopt;
  return a;
}

std::optional<StoredAuth> load_media_auth(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  FileRead r = read_file(file, kMaxFileBytes);
  if (r.status != ReadStatus::Ok) return std::nullopt;
  return parse_auth(r.bytes);
}

Status save_media_auth(const std::filesystem::path& file, const StoredAuth& a) {
  if (file.empty()) return err(tr("无法确定本地数据目录"));
  return http::write_secret_record(file, a, http::Layout::Pretty);
}

Status check_media_password(std::string_view password) {
  if (password.empty()) return err(tr("密码不能为空"));
  if (text::utf8_count(password) < kMinPasswordChars) return err(tr("密码至少 4 个字符"));
  if (password.size() > kMaxPasswordBytes) return err(tr("密码太长了"));
  return {};
}

Result<StoredAuth> new_media_auth(std::string_view password) {
  std::vector<unsigned char> salt(kSaltBytes);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return err(tr("派生密码失败"));
  unsigned char hash[kHashBytes];
  if (!derive(password, salt, kNewM, kNewT, kNewP, hash)) return err(tr("派生密码失败"));
  StoredAuth a;
  a.salt = text::base64_encode(salt.data(), salt.size());
  a.hash = text::base64_encode(hash, kHashBytes);
  OPENSSL_cleanse(hash, sizeof hash);
  return a;
}

bool verify_media_password(const StoredAuth& a, std::string_view password) {
  auto salt = text::base64_decode<std::vector<unsigned char>>(a.salt, text::Base64Rule::Canonical);
  auto hash = text::base64_decode<std::vector<unsigned char>>(a.hash, text::Base64Rule::Canonical);
  if (!salt.ok() || !hash.ok()) return false;
  if (!params_valid(a)) return false;
  unsigned char derived[kHashBytes];
  if (!derive(password, *salt, a.m, a.t, a.p, derived)) return false;
  bool same = hash->size() == kHashBytes && CRYPTO_memcmp(hash->data(), derived, kHashBytes) == 0;
  OPENSSL_cleanse(derived, sizeof derived);
  return same;
}

std::optional<std::string> new_session_token() {
  auto token = http::new_token();
  if (!token.ok()) return std::nullopt;
  return std::move(token).value();
}

}  // namespace tavix::mediaweb
