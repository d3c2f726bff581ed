// Feeds arbitrary bytes to the clipboard's DIB reader, its converter and the
// check of an edited picture. Seeds: tests/fuzz/clip_dib_seeds/.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clipboard/dib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto info = tavix::clipboard::parse_dib(in)) {
    if (auto px = tavix::clipboard::dib_to_bgra(in, *info)) {
      if (px->size() != std::size_t{info->width} * info->height * 4) __builtin_trap();
    }
  }
  (void)tavix::clipboard::check_dib(in);
  return 0;
}
