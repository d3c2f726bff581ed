/*
 * Stores and checks the icon cache: icons.json as one JSON value, and image files named by a hash
 * of their bytes. Names and index values are checked for form before anything is written, so a
 * refused one leaves the disk as it was. Replacing icons.json happens under a lock local to this
 * code, while icon files are written without it.
 */
#include "sync/icon_files.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fileio.h"
#include "json/strict.h"
#include "text/base64.h"
#include "core/ranked_mutex.h"

namespace tavix::sync {
namespace fs = std::filesystem;
namespace {

// One lock for the whole process, so saves to different folders also wait for each other.
// constinit makes it ready before any dynamic initialiser runs.
constinit RankedMutex g_icons_json_mu{LockRank::IconsFile};

// The size test must come first, since substr throws when `at` lies past the end.
bool starts_with_at(std::string_view s, size_t at, std::string_view p) {
  return s.size() >= at + p.size() && s.substr(at, p.size()) == p;
}

}  // namespace

// The bytes are read as unsigned char so that values above 0x7F are not sign-extended into the
// hash. The product wraps modulo 2^64 by design. Empty input gives the starting value,
// "cbf29ce484222325".
std::string icon_hash(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // 16 digits and the terminating NUL; %016llx pads with zeros, so the result always passes
  // is_icon_hash.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

bool is_icon_hash(std::string_view text) {
  if (text.size() != 16) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<std::string> sniff_image_mime(std::string_view b) {
  if (starts_with_at(b, 0, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts_with_at(b, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with_at(b, 0, "GIF87a") || starts_with_at(b, 0, "GIF89a")) return "image/gif";
  if (b.size() > 12 && starts_with_at(b, 0, "RIFF") && starts_with_at(b, 8, "WEBP")) return "image/webp";
  // The explicit length is needed: as a plain literal the text would end at its first NUL and
  // become an empty prefix, which matches everything.
  if (starts_with_at(b, 0, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  if (starts_with_at(b, 0, "BM")) return "image/bmp";
  // SVG is text without a fixed signature, so it is tried last, after an optional byte-order mark
  // and white space, within the first 256 bytes. A longer run of white space gives no type.
  std::string_view head = b.substr(0, 256);
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  size_t i = head.find_first_not_of("\t\n\f\r ");
  if (i == std::string_view::npos) return std::nullopt;
  head.remove_prefix(i);
  if (head.starts_with("<svg") || head.starts_with("<?xml") || head.starts_with("<!DOCTYPE svg"))
    return "image/svg+xml";
  return std::nullopt;
}

namespace {
// Nesting below v, counting v itself: a scalar is 0, [] or {} is 1.
// Iterative so that a hostile depth costs no stack; stops past `limit`.
int depth_of(const nlohmann::json& v, int limit) {
  struct Frame {
    const nlohmann::json* value;
    int depth;
  };
  // Holds pointers into v, which is not changed here, so they stay valid while the vector grows.
  std::vector<Frame> todo{{&v, 0}};
  int deepest = 0;
  while (!todo.empty()) {
    Frame f = todo.back();
    todo.pop_back();
    if (!f.value->is_structured()) continue;
    int d = f.depth + 1;
    if (d > deepest) deepest = d;
    // After an early stop the result is limit + 1, not the true depth; it is only good for
    // comparing with the limit.
    if (deepest > limit) return deepest;
    for (const auto& child : *f.value) todo.push_back({&child, d});
  }
  return deepest;
}
}  // namespace

// The entry itself counts as one level, hence the 1 +. With a limit of 4, {"a":[[[[]]]]} as an
// entry has depth 5 and passes; one more array makes 6 and is refused. An empty index is valid.
bool is_icon_index(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  for (const auto& entry : value)
    if (!entry.is_object() || depth_of(entry, 1 + kMaxIconEntryDepth) > 1 + kMaxIconEntryDepth) return false;
  return true;
}

nlohmann::json load_icons_json_value(const fs::path& dir) {
  FileRead r = read_file(dir / "icons.json");
  if (r.status != ReadStatus::Ok) return nlohmann::json::object();
  auto v = json::parse_generic(r.bytes);
  return v.ok() ? std::move(v).value() : nlohmann::json::object();
}

Status save_icons_json_value(const fs::path& dir, const nlohmann::json& value) {
  if (!is_icon_index(value)) return err("icons.json: not an object of icon entries");
  std::string text;
  try {
    // dump throws on a string that is not valid UTF-8. It runs before the lock and the file
    // access, so such a value changes nothing on disk.
    text = value.dump(2);
  } catch (const std::exception& e) {
    return err(e.what());
  }
  fs::path path = dir / "icons.json";
  // Held across the look at the old file and the write, so no other save can replace the file in
  // between.
  std::lock_guard lk(g_icons_json_mu);
  FileRead old = read_file(path);
  if (old.status == ReadStatus::Ok) {
    auto parsed = json::parse_generic(old.bytes);
    if (!parsed.ok() && !keep_aside_bad(path, "store", parsed.error()))
      return err("cannot keep the damaged icons.json aside; not overwriting it");
  }
  return write_file_atomic(path, text);
}

std::map<std::string, std::string> read_icon_blobs(const fs::path& dir, const std::vector<std::string>& hashes) {
  std::map<std::string, std::string> out;
  fs::path folder = dir / "icons";
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (const auto& h : hashes) {
    // The form check keeps path separators and ".." out of the file name, and a hash already
    // answered is not read again.
    if (!is_icon_hash(h) || out.count(h)) continue;
    FileRead r = read_file(folder / h);
    if (r.status == ReadStatus::Ok) out.emplace(h, text::base64_encode(r.bytes));
  }
  return out;
}

// Only the form of the name is checked, not that it is the hash of these bytes; the caller has to
// make sure of that.
Status write_icon_file(const fs::path& dir, std::string_view name, std::string_view bytes) {
  if (!is_icon_hash(name)) return err("not an icon file name: " + std::string(name));
  return write_file_atomic(dir / "icons" / std::string(name), bytes, WriteOptions{false, 0644});
}

}  // namespace tavix::sync
