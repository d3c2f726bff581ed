// Page calls as the bridge receives them, and the texts built from them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/gtk/bridge_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  using namespace tavix::platform::gtk;
  if (auto call = parse_page_call(in)) {
    (void)command_not_found_json(call->name);
    (void)reply_script(call->id, true, call->body);
  }
  (void)js_string_literal(in);
  (void)asset_path_from_uri(in);
  (void)bytes_from_byte_string(in);
  return 0;
}
