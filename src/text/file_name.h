// The extension of a file name: the one rule for the media kinds and the
// content types. Pure, any thread.
#pragma once

#include <string_view>

namespace tavix::text {

// The text after the last dot of `file_name`, as written; empty when it has
// none or when its only dot is the first character (".bashrc").
constexpr std::string_view file_extension(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return file_name.substr(dot + 1);
}

}  // namespace tavix::text
