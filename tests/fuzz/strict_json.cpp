// The strict JSON reader and the record readers on arbitrary bytes: no crash,
// no leak, and whatever reads must write and read back to the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/strict.h"
#include "records/dock.h"
#include "records/item.h"
#include "records/prefs.h"

namespace {

// The read-only fields are read but never written back.
template <class T>
void drop_read_only(T&) {}
void drop_read_only(tavix::AppPrefs& p) {
  p.searchEngine.reset();
  p.searchEngineUrl.reset();
}

template <class T>
void check(std::string_view text) {
  auto r = tavix::read_json_text<T>(text);
  if (!r.ok()) return;
  drop_read_only(*r);
  auto again = tavix::read_json_text<T>(tavix::write_pretty(*r));
  if (!again.ok() || !(*again == *r)) __builtin_trap();
  auto by_value = tavix::read_json_value<T>(tavix::write_value(*r));
  if (!by_value.ok() || !(*by_value == *r)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = tavix::json::parse_text(text);
  auto generic = tavix::json::parse_generic(text);
  if (tree.ok() != generic.ok()) __builtin_trap();
  if (generic.ok()) {
    // The writer's output is strict JSON again.
    std::string pretty;
    tavix::json::append_value(pretty, *generic, 0);
    if (!tavix::json::parse_text(pretty).ok()) __builtin_trap();
  }
  check<tavix::AppPrefs>(text);
  check<std::vector<tavix::Item>>(text);
  check<tavix::DockSettings>(text);
  check<tavix::WindowStates>(text);
  return 0;
}
