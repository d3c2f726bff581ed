/*
 * Derives the vault key from a password with Argon2id, then seals and opens the vault text with
 * AES-256-GCM. The header values rendered by vault_aad are authenticated with the ciphertext but
 * not encrypted, so opening needs the same key, nonce and header text as sealing. In both
 * directions the OpenSSL calls form one short-circuit chain: the first failure skips the rest and
 * becomes a single error.
 */
#include "vault/crypto.h"

#include <argon2.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <memory>

#include "core/log.h"
#include "i18n/i18n.h"

namespace tavix::vault {
namespace {

// Chosen once for this program's files; changing it makes every vault unopenable.
constexpr std::string_view kAadLabel = "TavixDock-vault";
static_assert(kAadLabel.size() == 15);
constexpr char kAadDelimiter = '|';
constexpr char kAadVersionMarker = 'v';

// Frees the context on every return path; OpenSSL also clears the key material in it.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

}  // namespace

Result<SecretBytes> derive_vault_key(std::string_view password, const SecretBytes& salt,
                                     std::uint32_t m_cost, std::uint32_t t_cost,
                                     std::uint32_t p_cost) {
  // Argon2 needs at least 8 KiB per lane: with p_cost 4, an m_cost of 31 is refused and 32 passes.
  // Checking first gives bad costs their own message.
  if (p_cost < 1 || p_cost > 16777215 || t_cost < 1 || m_cost < 8 ||
      std::uint64_t(m_cost) < 8 * std::uint64_t(p_cost))
    return err(tr("口令库参数不合法"));
  SecretBytes key(kKeyLen);
  int rc = argon2id_hash_raw(t_cost, m_cost, p_cost, password.data(), password.size(),
                             salt.data(), salt.size(), key.data(), key.size());
  // The salt length is left to the library, which refuses fewer than 8 bytes.
  if (rc != ARGON2_OK) {
    wipe(key);
    return err(tr("派生根密钥失败"));
  }
  return key;
}

// Version 1, kdf "argon2id", costs 65536, 3 and 4 and salt text S give the label followed by
// "|v1|argon2id|65536|3|4|S". Changing the order, a delimiter or the number format makes existing
// files fail authentication.
std::string vault_aad(std::uint32_t version, std::string_view kdf, std::uint32_t m_cost,
                      std::uint32_t t_cost, std::uint32_t p_cost, std::string_view salt_text) {
  std::string a(kAadLabel);
  a += kAadDelimiter;
  a += kAadVersionMarker;
  a += std::to_string(version);
  a += kAadDelimiter;
  a += kdf;
  a += kAadDelimiter;
  a += std::to_string(m_cost);
  a += kAadDelimiter;
  a += std::to_string(t_cost);
  a += kAadDelimiter;
  a += std::to_string(p_cost);
  a += kAadDelimiter;
  a += salt_text;
  return a;
}

Result<std::string> encrypt_vault(const SecretBytes& key, const SecretBytes& nonce,
                                  std::string_view plaintext, std::string_view aad) {
  if (key.size() != kKeyLen) return err(tr("密钥长度不对"));
  // OpenSSL takes int lengths, and the sum with the tag must stay within the INT_MAX that
  // decrypt_vault accepts.
  if (plaintext.size() > INT_MAX - kTagLen) return err(tr("加密失败"));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::string out(plaintext.size() + kTagLen, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, fin = 0;
  // The nonce length must be set before the key and nonce are loaded. A null output pointer feeds
  // associated data, and the tag exists only after the final call. The caller must supply a nonce
  // not yet used with this key, since GCM breaks down on reuse.
  bool ok = ctx && nonce.size() == kNonceLen &&
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceLen), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                              reinterpret_cast<const unsigned char*>(aad.data()), int(aad.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), o, &len,
                              reinterpret_cast<const unsigned char*>(plaintext.data()),
                              int(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), o + len, &fin) == 1 &&
            std::size_t(len + fin) == plaintext.size() &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagLen),
                                o + plaintext.size()) == 1;
  if (!ok) return err(tr("加密失败"));
  return out;
}

Result<SecretBytes> decrypt_vault(const SecretBytes& key, const SecretBytes& nonce,
                                  std::string_view ct, std::string_view aad) {
  if (key.size() != kKeyLen) return err(tr("密钥长度不对"));
  // Also keeps the subtraction below from wrapping on input shorter than a tag.
  if (ct.size() < kTagLen || ct.size() > INT_MAX || nonce.size() != kNonceLen)
    return err(tr("主密码不正确"));
  std::size_t body = ct.size() - kTagLen;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  SecretBytes out(body + 1);  // +1: OpenSSL wants a valid pointer even for an empty body
  unsigned char tag[kTagLen];
  // Copied because OpenSSL takes the tag through a non-const pointer.
  std::memcpy(tag, ct.data() + body, kTagLen);
  int len = 0, fin = 0;
  // The update call writes plaintext before anything is verified; only the final call compares the
  // tag, so it must be set by then.
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceLen), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                              reinterpret_cast<const unsigned char*>(aad.data()), int(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out.data(), &len,
                              reinterpret_cast<const unsigned char*>(ct.data()), int(body)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagLen), tag) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &fin) == 1;
  if (!ok) {
    // The buffer may hold unverified plaintext.
    wipe(out);
    return err(tr("主密码不正确"));
  }
  // Drops the spare byte: 116 bytes of input use a 101-byte buffer and return 100.
  out.resize(body);
  return out;
}

SecretBytes random_bytes(std::size_t n) {
  SecretBytes out(n);
  std::size_t got = 0;
  while (got < n) {
    // The kernel may return fewer bytes than asked, so the loop continues from what it has.
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      log_line("vault", "the kernel random generator failed; stopping");
      std::abort();
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

}  // namespace tavix::vault
