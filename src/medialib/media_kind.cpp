#include "medialib/media_kind.h"

#include <array>
#include <cstdint>
#include <string>

#include "text/ascii.h"
#include "text/file_name.h"

namespace tavix::medialib {
namespace {

// Every listed extension is ASCII: anything else, bytes that are not UTF-8
// included, cannot match, which is what an invalid name must give.
constexpr std::array<std::string_view, 12> kImage = {"jpg",  "jpeg", "jfif", "png", "gif",  "bmp",
                                                      "tif",  "tiff", "webp", "avif", "heic", "heif"};
constexpr std::array<std::string_view, 13> kVideo = {"mp4", "m4v", "mkv", "mov",  "avi",
                                                      "wmv", "flv", "mpg", "mpe",  "mpeg",
                                                      "webm", "ogv", "3gp"};

}  // namespace

std::optional<std::string_view> media_kind(std::string_view file_name) {
  std::string_view ext = text::file_extension(file_name);
  if (ext.empty()) return std::nullopt;
  for (auto e : kImage)
    if (text::iequals_ascii(ext, e)) return std::string_view("image");
  for (auto e : kVideo)
    if (text::iequals_ascii(ext, e)) return std::string_view("video");
  return std::nullopt;
}

}  // namespace tavix::medialib
