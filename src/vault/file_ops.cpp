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

// The program's own parameters must open in every instance.
static_assert(kNewMCost <= kMaxOpenMCost && kNewTCost <= kMaxOpenTCost && kNewPCost <= kMaxOpenPCost);

// A save that finds vault.json changed by another instance and cannot open
// it with the session's key: the password was changed there, or the file is
// damaged. Nothing is written; the page keeps what the user typed.
constexpr const char* kChangedElsewhere =
    "口令库文件已在别处改动，用当前会话的密钥打不开（主密码可能已在另一个窗口修改，或文件已损坏），这次没有保存。请锁定后重新解锁再保存";
constexpr const char* kTooLarge = "口令库太大（超过 64 MiB），没有保存";

}  // namespace

Result<fs::path> VaultCore::vault_path() const {
  auto dir = env_.config_dir();
  if (!dir.ok()) return err(tr_fmt("找不到配置目录：{e}", {{"e", dir.error()}}));
  return *dir / kFileName;
}

Result<std::optional<VaultFile>> VaultCore::read_vault_file() const {
  std::optional<FileStamp> stamp;
  return read_vault_file(stamp);
}

Result<std::optional<VaultFile>> VaultCore::read_vault_file(std::optional<FileStamp>& stamp) const {
  TAVIX_ASSIGN_OR_RETURN(path, vault_path());
  // Taken before the read: a write that lands in between leaves a stamp
  // older than the bytes, and the next save merely merges once more.
  stamp = file_stamp(path);
  // The shared reader opens without blocking and takes a regular file only,
  // so a FIFO or a device named vault.json fails at once instead of holding
  // the caller for ever. A file over the bound is refused from its size,
  // before a byte is read, and a read stops once the bound is passed.
  FileRead f = read_file(path, kMaxVaultFileBytes);
  // Only "no such file" means there is no vault; any other failure (a path
  // through a file, a loop of links) must keep a new vault from being written.
  if (f.status == ReadStatus::NotFound && f.code == ENOENT) return std::optional<VaultFile>{};
  if (f.status == ReadStatus::TooLarge) return err(tr("口令库文件已损坏"));
  if (f.status != ReadStatus::Ok)
    return err(tr_fmt("读口令库失败：{e}", {{"e", f.code != 0 ? os_error(f.code) : f.error}}));
  const std::string& text = f.bytes;
  auto parsed = parse_vault_file(text);
  if (!parsed.ok()) return err(tr("口令库文件已损坏"));
  if (parsed->version != 1 || parsed->kdf != "argon2id") return err(tr("口令库文件版本不兼容"));
  return std::optional<VaultFile>(std::move(parsed).value());
}

Result<OpenedVault> VaultCore::unlock_vault(std::string_view password) const {
  std::optional<FileStamp> stamp;
  TAVIX_ASSIGN_OR_RETURN(found, read_vault_file(stamp));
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
  return OpenedVault{std::move(entries).value(), std::move(key), std::move(h), stamp};
}

Result<VaultCore::SaveTurn> VaultCore::begin_save_turn() {
  TAVIX_ASSIGN_OR_RETURN(path, vault_path());
  SaveTurn t{std::unique_lock<RankedMutex>(save_mu_), FileLock(), path};
  // Another instance on the same folder takes the same lock for its saves.
  // Without a lock file (a read-only folder) the write fails on its own.
  t.file = FileLock::acquire(path);
  return t;
}

void VaultCore::take_in_locked(EntryList& disk, const std::optional<FileStamp>& stamp) {
  UpdatedById seen = updated_by_id(disk);
  merge_vault_entries(state_->entries, state_->base.updated, disk);
  entries_changed();  // a list filter running in chunks starts again
  state_->base = VaultBase{std::move(seen), stamp};
}

Status VaultCore::merge_from_disk(const SaveTurn& turn) {
  std::optional<FileStamp> now = file_stamp(turn.path);
  SecretBytes key;
  std::string salt_text;
  std::uint32_t m = 0, t = 0, p = 0;
  {
    std::lock_guard lock(state_mu_);
    if (!state_) return err(tr("已锁定"));
    // Gone (removed by hand, or never written): the write puts this
    // session's list there. Unchanged since this session's read or write:
    // nothing to take in.
    if (!now || now == state_->base.stamp) return {};
    key = state_->key;
    salt_text = base64_encode(state_->salt);
    m = state_->m_cost;
    t = state_->t_cost;
    p = state_->p_cost;
  }
  std::optional<FileStamp> stamp;
  auto found = read_vault_file(stamp);
  if (!found.ok()) {
    wipe(key);
    // A file that cannot be read at all says why; one that reads but is
    // not a vault this session can open is the refusal below.
    if (found.error() == tr("口令库文件已损坏") || found.error() == tr("口令库文件版本不兼容"))
      return err(tr(kChangedElsewhere));
    return std::move(found).take_error();
  }
  if (!*found) {  // removed in between: as above
    wipe(key);
    return {};
  }
  const VaultFile& h = **found;
  // Another salt or other costs: another key, so another password.
  bool opens = h.salt == salt_text && h.m_cost == m && h.t_cost == t && h.p_cost == p;
  auto nonce = base64_decode(h.nonce);
  auto ct = base64_decode(h.ct);
  opens = opens && nonce.ok() && ct.ok() && nonce->size() == kNonceLen;
  Result<SecretBytes> plain_text = err("");
  if (opens) {
    std::string aad = vault_aad(h.version, h.kdf, h.m_cost, h.t_cost, h.p_cost, h.salt);
    plain_text = decrypt_vault(key, *nonce, std::string_view(reinterpret_cast<const char*>(ct->data()), ct->size()), aad);
  }
  wipe(key);
  if (!plain_text.ok()) return err(tr(kChangedElsewhere));
  SecretBytes& pt = *plain_text;
  auto disk = parse_vault_plaintext(std::string_view(reinterpret_cast<const char*>(pt.data()), pt.size()));
  wipe(pt);
  if (!disk.ok()) return err(tr(kChangedElsewhere));

  std::lock_guard lock(state_mu_);
  if (!state_) return err(tr("已锁定"));
  take_in_locked(*disk, stamp);
  return {};
}

Status VaultCore::save_vault() {
  // One save at a time, from the snapshot to the rename: a later snapshot
  // always lands after an earlier one, and the temporary file has one writer.
  TAVIX_ASSIGN_OR_RETURN(turn, begin_save_turn());
  TAVIX_TRY(merge_from_disk(turn));
  return seal_and_write(turn);
}

Status VaultCore::seal_and_write(const SaveTurn& turn) {
  SecretBytes nonce = random_bytes(kNonceLen);
  VaultFile header;
  UpdatedById written;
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
    written = updated_by_id(v.entries);
  }

  fs::path dir = turn.path.parent_path();
  if (dir.empty()) return err(tr("找不到配置目录"));
  std::string text = write_vault_file(header);
  // Written, it could not be opened again: refused before the old file goes.
  if (text.size() > kMaxVaultFileBytes) return err(tr(kTooLarge));
  if (std::error_code ec = make_folders(dir, kPrivateFolderMode))
    return err(tr_fmt("建目录失败：{e}", {{"e", os_error(ec.value())}}));
  TAVIX_TRY(write_vault_bytes(turn.path, text));
  std::optional<FileStamp> stamp = file_stamp(turn.path);
  std::lock_guard lock(state_mu_);
  if (state_) state_->base = VaultBase{std::move(written), stamp};
  return {};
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
  // The temp name is this program's alone and the save holds the lock:
  // whatever sits there now is a leftover (a failed rename's copy of an
  // older save) or planted. It goes first, so the file is made anew, 0600
  // from its first byte, instead of a link being refused for ever, a FIFO
  // holding the save, or another name of a hard link receiving the vault.
  // A vault.json that is a link is written at its end, so the temp file is
  // looked for there.
  std::error_code ec;
  fs::path at = fs::weakly_canonical(path, ec);
  ::unlink(((ec ? path : at).parent_path() / kTempName).c_str());
  auto failure = write_file_atomic_os(path, text, o);
  if (!failure) return {};
  if (failure->step == WriteFailure::Step::Rename)
    return err(tr_fmt("保存口令库失败：{e}", {{"e", os_error(failure->code)}}));
  return err(tr_fmt("写口令库失败：{e}", {{"e", os_error(failure->code)}}));
}

}  // namespace tavix::vault
