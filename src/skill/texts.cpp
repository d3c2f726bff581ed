/*
 * Gives out the embedded skill texts and hashes them into one fingerprint. The launcher is hashed
 * as skill_launcher_text() returns it, so CR LF and LF copies of it give the same value.
 */
#include "skill/texts.h"

#include <mutex>

#include "text/fnv.h"

namespace tavix::embedded {
std::string_view skill_md();
std::string_view skill_dock_py();
std::string_view skill_dock_cmd();
}  // namespace tavix::embedded

namespace tavix::skill {

std::string_view skill_md_text() { return embedded::skill_md(); }
std::string_view dock_py_text() { return embedded::skill_dock_py(); }

std::string skill_launcher_text() {
  std::string_view in = embedded::skill_dock_cmd();
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // A CR that no LF follows is kept, also at the very end.
    if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
    out.push_back(in[i]);
  }
  return out;
}

std::string fingerprint_of(std::string_view skill_md, std::string_view dock_py, std::string_view launcher) {
  // The length 1 is needed: the bare literal would convert to an empty view. The zero after each
  // text keeps "ab", "c" apart from "a", "bc".
  constexpr std::string_view kZero("\0", 1);
  std::uint64_t h = text::fnv1a64(skill_md);
  h = text::fnv1a64(kZero, h);
  h = text::fnv1a64(dock_py, h);
  h = text::fnv1a64(kZero, h);
  h = text::fnv1a64(launcher, h);
  h = text::fnv1a64(kZero, h);
  return text::hex64(h);
}

const std::string& skill_sha() {
  static const std::string sha = fingerprint_of(skill_md_text(), dock_py_text(), skill_launcher_text());
  return sha;
}

}  // namespace tavix::skill
