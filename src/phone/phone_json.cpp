/*
 * Locates, loads and replaces the pairing record. Loading and replacing both resolve the path
 * through phone_pairing_path first, so an empty folder is caught before any disk access.
 */
#include "phone/phone_json.h"

#include "core/fileio.h"
#include "core/log.h"
#include "http/secret.h"
#include "text/utf8.h"

namespace tavix::phone {
namespace fs = std::filesystem;

Result<fs::path> phone_pairing_path(const fs::path& local) {
  if (local.empty()) return err("unknown path");
  return local / kPairingFile;
}

Pairing phone_read_pairing(const fs::path& local) {
  auto path = phone_pairing_path(local);
  if (!path.ok()) return {};
  // A pairing file is a few hundred bytes; anything far larger is not one.
  FileRead r = read_file(*path, 64 * 1024);
  // The bytes are checked as UTF-8 before the JSON parser sees them. Each failure ends in the same
  // default record, so callers cannot tell a missing file from a damaged one.
  if (r.status != ReadStatus::Ok || !text::utf8_valid(r.bytes)) return {};
  auto rec = read_json_text<Pairing>(r.bytes);
  return rec.ok() ? *rec : Pairing{};
}

Status phone_write_pairing(const fs::path& local, const Pairing& record) {
  auto path = phone_pairing_path(local);
  if (!path.ok()) return {};
  Status st = http::write_secret_record(*path, record, http::Layout::Pretty);
  if (!st.ok()) log_line("phone", "无法写入配对文件：" + st.error());
  return st;
}

Result<std::string> new_token(const http::TokenBytes& fill) { return http::new_token(fill); }

}  // namespace tavix::phone
