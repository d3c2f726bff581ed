// Feeds arbitrary bytes to the readers of files the icon features open:
// program resources (every group and image found), shell links, the .ico
// directory's sizes and the text chunks of a cached thumbnail.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ico/ico_file.h"
#include "ico/pe_icons.h"
#include "ico/shell_link.h"
#include "thumb/thumbnailer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  if (auto pe = tavix::ico::PeResources::parse(in)) {
    for (std::uint16_t id : pe->ids(tavix::ico::kRtGroupIcon)) (void)pe->bytes(tavix::ico::kRtGroupIcon, id);
    for (std::uint16_t id : pe->ids(tavix::ico::kRtIcon)) (void)pe->bytes(tavix::ico::kRtIcon, id);
  }
  (void)tavix::ico::parse_shell_link(in);
  (void)tavix::ico::ico_sizes_text(in);
  (void)tavix::thumb::png_text(in, "Thumb::MTime");
  return 0;
}
