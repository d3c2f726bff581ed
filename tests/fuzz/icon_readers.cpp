// Feeds arbitrary bytes to the readers of files the icon features open:
// program resources (every group and image found), shell links, the .ico
// directory's sizes, the text chunks of a cached thumbnail and the sizes
// picture headers claim.
#include <cstddef>
#include <cstdint>
#include <string>

#include "icon_files/ico_file.h"
#include "icon_files/pe_icons.h"
#include "icon_files/shell_link.h"
#include "image/picture_size.h"
#include "thumb/thumbnailer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  if (auto pe = tavix::icon_files::PeResources::parse(in)) {
    for (std::uint16_t id : pe->ids(tavix::icon_files::kRtGroupIcon)) (void)pe->bytes(tavix::icon_files::kRtGroupIcon, id);
    for (std::uint16_t id : pe->ids(tavix::icon_files::kRtIcon)) (void)pe->bytes(tavix::icon_files::kRtIcon, id);
  }
  (void)tavix::icon_files::parse_shell_link(in);
  (void)tavix::icon_files::ico_sizes_text(in);
  (void)tavix::thumb::png_text(in, "Thumb::MTime");
  (void)tavix::image::picture_size(in);
  return 0;
}
