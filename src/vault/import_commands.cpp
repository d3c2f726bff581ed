// vault_import and vault_export_csv on the vault core.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "i18n/i18n.h"
#include "text/utf8.h"
#include "vault/vault_core.h"

namespace tavix::vault {
namespace {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// The whole file straight into wiping memory: no stack buffer and no
// growing plain string leaves pieces of a password behind. The error is
// the system's description of the failure.
Result<SecretString> read_secret_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int code = S_ISDIR(st.st_mode) ? EISDIR : errno ? errno : EINVAL;
    ::close(fd);
    return err(os_error_text(code));
  }
  SecretString out;
  out.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(out.size() * 2);  // grew while read: the old storage is wiped
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      wipe(out);
      return err(os_error_text(code));
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

// Writes `text` to a new file readable by the owner only and renames it
// over `path`. The file holds every password in the clear, so nothing of a
// file already at `path` carries over: not its mode (a 0644 file stays
// readable by all until the last byte is in), not a reader that holds it
// open, and not a symbolic link planted there, which is replaced, never
// followed. The OS error number, 0 on success.
int write_private_file(const std::filesystem::path& path, std::string_view text) {
  static std::atomic<unsigned> seq{0};
  std::filesystem::path tmp = path;
  tmp += ".tmp" + std::to_string(::getpid()) + "." + std::to_string(seq.fetch_add(1));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int code = ::fchmod(fd, 0600) != 0 ? errno : 0;  // whatever the umask left
  for (std::size_t done = 0; code == 0 && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno != EINTR) code = errno;
      continue;
    }
    done += static_cast<std::size_t>(n);
  }
  if (code == 0 && ::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) code = errno;
  if (code != 0) ::unlink(tmp.c_str());
  return code;
}

}  // namespace

Result<ImportResult> VaultCore::vault_import(const std::filesystem::path& path, bool replace) {
  TAVIX_TRY(vault_touch());
  Result<SecretString> read = read_secret_file(path);
  if (!read.ok()) return err(tr_fmt("读文件失败：{e}", {{"e", read.error()}}));
  SecretString text = std::move(read).value();
  if (!text::utf8_valid(view(text))) {
    wipe(text);
    return err(tr_fmt("读文件失败：{e}", {{"e", "stream did not contain valid UTF-8"}}));
  }
  // Parsed before the lock: a large file would otherwise hold up every
  // other vault command, the list filter included.
  Result<ImportList> records = parse_import_text(view(text));
  wipe(text);
  ImportResult res;
  {
    std::lock_guard lock(state_mu_);
    // Locked meanwhile: the vault's answer, whatever the file held.
    if (!state_) return err(tr("已锁定"));
    if (!records.ok()) return std::move(records).take_error();
    entries_changed();
    res = merge_import(state_->entries, *records, replace, env_.now_ms());
  }
  records = ImportList();  // the leftovers of updated records go in wiping memory now
  TAVIX_TRY(save_vault());
  notify_vault_page(kVaultChangedHook);
  return res;
}

Result<std::uint64_t> VaultCore::vault_export_csv(const std::filesystem::path& path, bool confirm) {
  if (!confirm) return err(tr("导出会把密码写成明文，需要确认"));
  TAVIX_TRY(vault_touch());
  SecretString text;
  std::uint64_t count = 0;
  {
    std::lock_guard lock(state_mu_);
    if (!state_) return err(tr("已锁定"));
    text = export_vault_csv(state_->entries);
    count = state_->entries.size();
  }
  int code = write_private_file(path, view(text));
  wipe(text);
  if (code != 0) return err(tr_fmt("写文件失败：{e}", {{"e", os_error_text(code)}}));
  return count;
}

}  // namespace tavix::vault
