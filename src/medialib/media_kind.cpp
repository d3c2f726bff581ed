#include "medialib/media_kind.h"

#include <array>
#include <cstdint>
#include <string>

namespace tavix::medialib {
namespace {

constexpr std::array<std::string_view, 12> kImage = {"jpg",  "jpeg", "jfif", "png", "gif",  "bmp",
                                                      "tif",  "tiff", "webp", "avif", "heic", "heif"};
constexpr std::array<std::string_view, 13> kVideo = {"mp4", "m4v", "mkv", "mov",  "avi",
                                                      "wmv", "flv", "mpg", "mpe",  "mpeg",
                                                      "webm", "ogv", "3gp"};

// Every listed extension is ASCII; anything else (including bytes that are
// not UTF-8) cannot match, which is what an invalid name must give.
bool equals_lower(std::string_view ext, std::string_view want) {
  if (ext.size() != want.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view file_extension(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return file_name.substr(dot + 1);
}

std::optional<std::string_view> media_kind(std::string_view file_name) {
  std::string_view ext = file_extension(file_name);
  if (ext.empty()) return std::nullopt;
  for (auto e : kImage)
    if (equals_lower(ext, e)) return std::string_view("image");
  for (auto e : kVideo)
    if (equals_lower(ext, e)) return std::string_view("video");
  return std::nullopt;
}

}  // namespace tavix::medialib
