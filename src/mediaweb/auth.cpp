/*
 * Creates, stores, reads and checks the salted password record. Making a record and verifying a
 * password both go through derive, which hands Argon2 its working memory through two callbacks.
 * Those find the caller's DeriveArea in a thread-local pointer that LendArea sets for the length
 * of one derivation. Reading a record checks its form only; Base64 and parameter limits are
 * checked when a password is verified.
 */
#include "mediaweb/auth.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/mman.h>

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
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    if (n >= 0 && n <= 0xFFFFFFFF) return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

bool params_valid(const StoredAuth& a) {
  // Argon2 needs 8 KiB for each lane: p 4 passes with m 32 and fails with m 31.
  return a.p >= 1 && a.p <= 16777215 && a.t >= 1 && a.m >= 8 && std::uint64_t(a.m) >= 8 * std::uint64_t(a.p);
}

void* map_bytes(std::size_t n) {
  void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null; callers here test for null.
  return p == MAP_FAILED ? nullptr : p;
}

// The area lent to the derivation running on this thread, if any: Argon2's
// memory callbacks take no argument of ours.
thread_local DeriveArea* t_area = nullptr;

}  // namespace

// This stays outside the unnamed namespace: DeriveArea's friend declaration names
// tavix::mediaweb::AreaAccess, and a struct inside it would be another type without access.
struct AreaAccess {
  // The area's memory for `bytes`, grown when it is smaller; nothing when
  // the area is in use or `bytes` is more than an area keeps.
  static void* take(DeriveArea& a, std::size_t bytes) {
    // The limit is inclusive: m 65536 needs 67108864 bytes, exactly kKeptAreaBytes, and still
    // fits.
    if (a.lent_ || bytes > kKeptAreaBytes) return nullptr;
    if (a.size_ < bytes) {
      if (a.data_) ::munmap(a.data_, a.size_);
      // The old mapping is gone by now, so the size is cleared first. If the new mapping fails,
      // the area is left empty, the destructor unmaps nothing and a later call can try again.
      a.size_ = 0;
      a.data_ = map_bytes(bytes);
      if (!a.data_) return nullptr;
      a.size_ = bytes;
    }
    a.lent_ = true;
    return a.data_;
  }
  static bool give_back(DeriveArea& a, void* memory) {
    // The pointer tells whose memory this is; on false the caller still has to unmap it.
    if (!a.lent_ || memory != a.data_) return false;
    a.lent_ = false;
    return true;
  }
};

namespace {

int allocate_area(std::uint8_t** memory, std::size_t bytes) {
  // When the area is absent, busy, too small to grow or over its limit, the derivation falls back
  // to a mapping of its own.
  void* p = t_area ? AreaAccess::take(*t_area, bytes) : nullptr;
  if (!p) p = map_bytes(bytes);
  *memory = static_cast<std::uint8_t*>(p);
  return p ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

// Called after Argon2 has wiped the memory.
void release_area(std::uint8_t* memory, std::size_t bytes) {
  // An area keeps its mapping for the next derivation; only memory that allocate_area mapped
  // separately is unmapped below.
  if (t_area && AreaAccess::give_back(*t_area, memory)) return;
  ::munmap(memory, bytes);
}

// Restores the previous pointer on every way out of derive, so the thread never keeps a pointer to
// an area whose owner may be gone. It must outlive the argon2_ctx call, since release_area reads
// the pointer too.
struct LendArea {
  DeriveArea* before;
  explicit LendArea(DeriveArea* a) : before(t_area) { t_area = a; }
  ~LendArea() { t_area = before; }
};

// Argon2id, version 0x13 (19), on this thread alone: with one thread the
// lanes are filled in turn, which gives the same bytes as filling them side
// by side and starts no thread.
bool derive(std::string_view password, const std::vector<unsigned char>& salt, std::uint32_t m, std::uint32_t t,
            std::uint32_t p, unsigned char* out, DeriveArea* area) {
  // Argon2 takes a 32-bit length; without this test the cast below would silently cut a longer
  // one.
  if (password.size() > UINT32_MAX) return false;
  LendArea lend(area);
  // Zeroed, so the optional secret and associated data, which are not set below, stay absent.
  argon2_context c{};
  c.out = out;
  c.outlen = kHashBytes;
  // Only read: the context is not asked to clear the password.
  c.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  c.pwdlen = static_cast<std::uint32_t>(password.size());
  c.salt = const_cast<std::uint8_t*>(salt.data());
  c.saltlen = static_cast<std::uint32_t>(salt.size());
  c.t_cost = t;
  c.m_cost = m;
  c.lanes = p;
  c.threads = 1;
  c.version = ARGON2_VERSION_13;
  c.allocate_cbk = allocate_area;
  c.free_cbk = release_area;
  c.flags = ARGON2_DEFAULT_FLAGS;
  // Argon2 checks its inputs itself: a salt shorter than 8 bytes fails here.
  return argon2_ctx(&c, Argon2_id) == ARGON2_OK;
}

}  // namespace

DeriveArea::~DeriveArea() {
  // size_ is the full mapped length, even when the last derivation used less of it.
  if (data_) ::munmap(data_, size_);
}

std::string credential_key(const std::optional<StoredAuth>& a) {
  // No record can produce the empty key, as a record's key has four colons at least.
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
    // Unknown keys are skipped before the repeat check, so only the five known ones must be
    // unique.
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
  // A record with undecodable Base64 or m 0 still loads; verify_media_password then refuses every
  // password for it.
  if (a.salt.empty() || a.hash.empty()) return std::nullopt;
  return a;
}

std::optional<StoredAuth> load_media_auth(const std::filesystem::path& file) {
  // Every failure gives the same empty result, so a caller cannot tell a missing file from a
  // damaged one.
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
  // The minimum counts characters and the maximum bytes: 170 three-byte characters (510 bytes)
  // pass, 171 (513) do not. An empty password is caught earlier to get its own message.
  if (text::utf8_count(password) < kMinPasswordChars) return err(tr("密码至少 4 个字符"));
  if (password.size() > kMaxPasswordBytes) return err(tr("密码太长了"));
  return {};
}

// The fresh salt gives the same password a different hash and credential_key each time. The
// password rules are not applied here; they are the caller's to check first.
Result<StoredAuth> new_media_auth(std::string_view password) {
  std::vector<unsigned char> salt(kSaltBytes);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return err(tr("派生密码失败"));
  unsigned char hash[kHashBytes];
  if (!derive(password, salt, kNewM, kNewT, kNewP, hash, nullptr)) return err(tr("派生密码失败"));
  StoredAuth a;
  a.salt = text::base64_encode(salt.data(), salt.size());
  a.hash = text::base64_encode(hash, kHashBytes);
  // A plain memset on a buffer about to go out of scope could be optimised away.
  OPENSSL_cleanse(hash, sizeof hash);
  return a;
}

bool verify_media_password(const StoredAuth& a, std::string_view password, DeriveArea* area) {
  auto salt = text::base64_decode<std::vector<unsigned char>>(a.salt, text::Base64Rule::Canonical);
  auto hash = text::base64_decode<std::vector<unsigned char>>(a.hash, text::Base64Rule::Canonical);
  if (!salt.ok() || !hash.ok()) return false;
  // Checked before derive, so a record outside the limits costs no memory or derivation.
  if (!params_valid(a)) return false;
  unsigned char derived[kHashBytes];
  if (!derive(password, *salt, a.m, a.t, a.p, derived, area)) return false;
  // The length test must come first: CRYPTO_memcmp reads 32 bytes from both sides and would run
  // past a shorter hash.
  bool same = hash->size() == kHashBytes && CRYPTO_memcmp(hash->data(), derived, kHashBytes) == 0;
  OPENSSL_cleanse(derived, sizeof derived);
  return same;
}

// The reason for a failure is dropped; an empty result means there is no token to start a session
// with.
std::optional<std::string> new_session_token() {
  auto token = http::new_token();
  if (!token.ok()) return std::nullopt;
  return std::move(token).value();
}

}  // namespace tavix::mediaweb
