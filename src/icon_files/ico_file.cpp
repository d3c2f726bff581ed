/*
 * Builds, measures and reads .ico data by byte offset. The builder and the size listing share the
 * two directory constants, so a change to either constant moves both. Reading checks size and type
 * only and leaves the directory's entries unexamined.
 */
#include "icon_files/ico_file.h"

#include <algorithm>
#include <system_error>

#include "core/byte_order.h"
#include "core/fileio.h"
#include "icon/cache.h"

namespace tavix::icon_files {
namespace {

constexpr std::size_t kDirHeader = 6;
constexpr std::size_t kDirEntry = 16;

}  // namespace

std::string build_ico_file(const std::vector<IconImage>& images) {
  std::string out;
  std::size_t total = kDirHeader + kDirEntry * images.size();
  for (const auto& img : images) total += img.bytes.size();
  out.reserve(total);
  put_le16(out, 0);
  // Type 1 marks an icon; the same format uses 2 for cursors.
  put_le16(out, 1);
  put_le16(out, static_cast<std::uint16_t>(images.size()));
  // The first image starts right behind the directory. With two images that is 6 + 32 = 38, and if
  // the first has 1000 bytes the second starts at 1038.
  auto offset = static_cast<std::uint32_t>(kDirHeader + kDirEntry * images.size());
  for (const auto& img : images) {
    out.push_back(static_cast<char>(img.width));
    out.push_back(static_cast<char>(img.height));
    out.push_back(static_cast<char>(img.colors));
    out.push_back('\0');
    put_le16(out, img.planes);
    put_le16(out, img.bit_count);
    put_le32(out, static_cast<std::uint32_t>(img.bytes.size()));
    put_le32(out, offset);
    offset += static_cast<std::uint32_t>(img.bytes.size());
  }
  // This must follow the order of the entries above, as their offsets were summed in it.
  for (const auto& img : images) out += img.bytes;
  return out;
}

std::string ico_sizes_text(std::string_view ico) {
  if (ico.size() <= 5) return {};
  unsigned count = static_cast<unsigned char>(ico[4]) | (static_cast<unsigned char>(ico[5]) << 8);
  std::vector<unsigned> widths;
  // Entry i needs 6 + 16 * (i + 1) bytes. For 40 bytes that claim three entries the needs are 22,
  // 38 and 54, so two are read.
  for (unsigned i = 0; i < count && kDirHeader + kDirEntry * i + kDirEntry <= ico.size(); ++i) {
    unsigned w = static_cast<unsigned char>(ico[kDirHeader + kDirEntry * i]);
    widths.push_back(w == 0 ? 256 : w);
  }
  std::sort(widths.begin(), widths.end(), std::greater<>());
  // unique drops only neighbours that are equal, so it relies on the sort: 16, 0, 32, 16 becomes
  // 256, 32, 16.
  widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
  std::string out;
  for (unsigned w : widths) {
    if (!out.empty()) out += ", ";
    out += std::to_string(w);
  }
  return out;
}

std::optional<std::string> read_ico_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size < kMinIcoFileBytes || size > kMaxIcoFileBytes) return std::nullopt;
  FileRead r = read_file(path, kMaxIcoFileBytes);
  // The size is tested again because the file may have changed since it was measured.
  if (r.status != ReadStatus::Ok || r.bytes.size() < kMinIcoFileBytes) return std::nullopt;
  auto mime = icon::sniff_image_mime(r.bytes);
  if (!mime || *mime != "image/x-icon") return std::nullopt;
  return std::move(r.bytes);
}

}  // namespace tavix::icon_files
