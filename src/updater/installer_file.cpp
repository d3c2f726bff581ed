/*
 * Checks a downloaded file and names the first thing wrong with it. verify_installer takes the
 * length from the file system, then has sha256_file read the whole content if a hash is given, and
 * last asks installer_kind_of for the kind, which not_runnable_text turns into an error or
 * nothing. The first check that fails ends the run, so a file of the wrong length is never hashed.
 */
#include "updater/installer_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

#include "core/unique_fd.h"
#include "i18n/i18n.h"
#include "updater/release.h"

namespace tavix::updater {
namespace {

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Result<std::string> sha256_file(const std::filesystem::path& file) {
  UniqueFd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.ok()) return err(std::strerror(errno));
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return err("OpenSSL SHA-256 unavailable");
  static constexpr std::size_t kBlock = 1 << 20;
  // The 1 MiB block comes from the heap, since it would use up much of a thread's stack.
  auto buf = std::make_unique<unsigned char[]>(kBlock);
  for (;;) {
    ssize_t n = ::read(f.get(), buf.get(), kBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(std::strerror(errno));
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<std::size_t>(n)) != 1) return err("OpenSSL SHA-256 failed");
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return err("OpenSSL SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, so the byte 0x7f gives "7f"; the 32 digest bytes make 64 digits.
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

InstallerKind installer_kind(std::string_view b) {
  // The literal is split because E is a hexadecimal digit: written in one piece, the escape would
  // swallow it.
  if (b.size() >= 4 && b.substr(0, 4) == std::string_view("\x7f" "ELF", 4)) return InstallerKind::Elf;
  if (b.size() >= 2 && b.substr(0, 2) == "#!") return InstallerKind::Script;
  if (b.size() >= 2 && b.substr(0, 2) == "MZ") return InstallerKind::Windows;
  return InstallerKind::Other;
}

InstallerKind installer_kind_of(const std::filesystem::path& file) {
  UniqueFd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.ok()) return InstallerKind::Other;
  char head[4];
  std::size_t got = 0;
  // One read may return fewer bytes than asked. An error or the end of the file just stops the
  // loop, and the kind is judged from what has arrived; an empty file is Other.
  while (got < sizeof head) {
    ssize_t n = ::read(f.get(), head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return installer_kind(std::string_view(head, got));
}

std::optional<std::string> not_runnable_text(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::Elf:
    case InstallerKind::Script:
      return std::nullopt;
    case InstallerKind::Windows:
      return tr("这个版本提供的是 Windows 安装包，Linux 上的更新请手动安装");
    case InstallerKind::Other:
      break;
  }
  return tr("安装包不是可以运行的 Linux 程序");
}

Status verify_installer(const std::filesystem::path& file, std::uint64_t size, std::string_view sha256) {
  std::error_code ec;
  auto length = std::filesystem::file_size(file, ec);
  // A length that cannot be read, as for a missing file, gives the same text as an empty file.
  if (ec || length == 0) return err(tr("下载到的文件是空的"));
  if (size > 0 && length != size)
    return err(tr_fmt("文件不完整（{got} / {size} 字节）",
                      {{"got", std::to_string(length)}, {"size", std::to_string(size)}}));
  if (!sha256.empty()) {
    auto got = sha256_file(file);
    if (!got.ok()) return err(tr_fmt("无法计算校验值：{e}", {{"e", got.error()}}));
    if (!same_hash(*got, sha256)) return err(hash_mismatch_text(sha256, *got));
  }
  if (auto why = not_runnable_text(installer_kind_of(file))) return err(*why);
  return {};
}

}  // namespace tavix::updater
