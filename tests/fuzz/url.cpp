// Feeds arbitrary bytes to the URL parser, alone and against a fixed base.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  static const auto base = tavix::url::parse("https://user:pw@example.com:8080/a/b?q#f");
  auto r = tavix::url::parse(in);
  if (r.ok()) (void)tavix::url::parse(r->href);
  if (base.ok()) (void)tavix::url::parse(in, &base.value());
  return 0;
}
