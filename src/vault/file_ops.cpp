// Opening and sealing vault.json.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/fileio.h"
#include "core/paths.h"
#include "i18n/i18n.h"
#include "vault/crypto.h"
#include "vault/entry_json.h"
#include "vault/vault_core.h"

namespace tavix::vault {
namespace fs = std::filesystem;
namespace {

// The platform's description of a failed file operation.
std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

constexpr std::string_view kFileName = kVaultFile.name;
constexpr const char* kTempName = "vault.json.tmp";

}  // namespace

Result<fs::path> VaultCore::vault_path() const {
  auto dir = env_.config_dir();
  if (!dir.ok()) return err(tr_fmt("找不到配置目录：{e}", {{"e", dir.error()}}));
  return *dir / kFileName;
}

Result<std::optional<VaultFile>> VaultCore::read_vault_file() const {
  TAVIX_ASSIGN_OR_RETURN(path, vault_path());
  // The shared reader opens without blocking and takes a regular file only,
  // so a FIFO or a device named vault.json fails at once instead of holding
  // the caller for ever.
  FileRead f = read_file(path);
  // Only "no such file" means there is no vault; any other failure (a path
  // through a file, a loop of links) must keep a new vault from being written.
  if (f.status == ReadStatus::NotFound && f.code == ENOENT) return std::optional<VaultFile>{};
  if (f.status != ReadStatus::Ok)
    return err(tr_fmt("读口令库失败：{e}", {{"e", f.code != 0 ? os_error(f.code) : f.error}}));
  const std::string& text = f.bytes;
  auto parsed = parse_vault_file(text);
  if (!parsed.ok()) return err(tr("口令库文件已损坏"));
  if (parsed->version != 1 || parsed->kdf != "argon2id") return err(tr("口令库文件版本不兼容"));
  return std::optional<VaultFile>(std::move(parsed).value());
}

Result<OpenedVault> VaultCore::unlock_vault(std::string_view password) const {
  TAVIX_ASSIGN_OR_RETURN(found, read_vault_file());
  if (!found) return err(tr("口令库不存在"));
  VaultFile& h = *found;
  if (h.m_cost < 1 || h.m_cost > kMaxOpenMCost || h.t_cost < 1 || h.t_cost > kMaxOpenTCost ||
      h.p_cost < 1 || h.p_cost > kMaxOpenPCost)
    return err(tr("口令库文件已损坏"));
  auto salt = base64_decode(h.salt);
  if (!salt.ok()) return err(tr("口令库文件已损坏"));
  auto nonce = base64_decode(h.nonce);
  if (!nonce.ok()) return err(tr("口令库文件已损坏"));
  auto ct = base64_decode(h.ct);
  if (!ct.ok()) return err(tr("口令库文件已损坏"));
  if (salt->size() != kSaltLen || nonce->size() != kNonceLen) return err(tr("口令库文件已损坏"));

  TAVIX_ASSIGN_OR_RETURN(key, derive_vault_key(password, *salt, h.m_cost, h.t_cost, h.p_cost));
  std::string aad = vault_aad(h.version, h.kdf, h.m_cost, h.t_cost, h.p_cost, h.salt);
  std::string_view ct_view(reinterpret_cast<const char*>(ct->data()), ct->size());
  auto plain_text = decrypt_vault(key, *nonce, ct_view, aad);
  if (!plain_text.ok()) {
    wipe(key);
    return std::move(plain_text).take_error();
  }
  SecretBytes& pt = *plain_text;
  auto entries = parse_vault_plaintext(
      std::string_view(reinterpret_cast<const char*>(pt.data()), pt.size()));
  wipe(pt);
  if (!entries.ok()) {
    wipe(key);
    return err(tr("口令库文件已损坏"));
  }
  return OpenedVault{std::move(entries).value(), std::move(key), std::move(h)};
}

Status VaultCore::save_vault() {
  // One save at a time, from the snapshot to the rename: a later snapshot
  // always lands after an earlier one, and the temporary file has one writer.
  std::lock_guard save_lock(save_mu_);
  SecretBytes nonce = random_bytes(kNonceLen);

  VaultFile header;
  {
    std::lock_guard lock(state_mu_);
    if (!state_) return err(tr("已锁定"));
    const UnlockedVault& v = *state_;
    SecretString plaintext;
    try {
      plaintext = write_vault_plaintext(v.entries);
    } catch (const std::bad_alloc&) {
      return err(tr("序列化口令库失败"));
    }
    header.m_cost = v.m_cost;
    header.t_cost = v.t_cost;
    header.p_cost = v.p_cost;
    header.salt = base64_encode(v.salt);
    std::string aad = vault_aad(1, "argon2id", v.m_cost, v.t_cost, v.p_cost, header.salt);
    auto ct = encrypt_vault(v.key, nonce, view(plaintext), aad);
    wipe(plaintext);
    if (!ct.ok()) return std::move(ct).take_error();
    header.nonce = base64_encode(nonce);
    header.ct = base64_encode(reinterpret_cast<const unsigned char*>(ct->data()), ct->size());
  }

  TAVIX_ASSIGN_OR_RETURN(path, vault_path());
  fs::path dir = path.parent_path();
  if (dir.empty()) return err(tr("找不到配置目录"));
  if (std::error_code ec = make_folders(dir, kPrivateFolderMode))
    return err(tr_fmt("建目录失败：{e}", {{"e", os_error(ec.value())}}));
  return write_vault_bytes(path, write_vault_file(header));
}

// Writes vault.json.tmp readable by the user only, flushes it to disk and
// renames it over vault.json, then flushes the folder so that the rename
// itself is durable. A failed rename leaves the complete new file in
// vault.json.tmp.
Status VaultCore::write_vault_bytes(const fs::path& path, std::string_view text) {
  WriteOptions o;
  o.mode = kSecretFileMode;
  o.temp_name = kTempName;
  o.no_follow = true;
  o.keep_temp_on_failure = true;
  o.sync_folder = true;
  auto failure = write_file_atomic_os(path, text, o);
  if (!failure) return {};
  if (failure->step == WriteFailure::Step::Rename)
    return err(tr_fmt("保存口令库失败：{e}", {{"e", os_error(failure->code)}}));
  return err(tr_fmt("写口令库失败：{e}", {{"e", os_error(failure->code)}}));
}

}  // namespace tavix::vault
