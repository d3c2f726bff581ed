/*
 * Chooses what to open for a path, then hands it to the desktop's opener.
 */
#include "reveal/reveal.h"

namespace tavix::reveal {
namespace fs = std::filesystem;

std::optional<fs::path> reveal_target(std::string_view path, const fs::path& base) {
  if (path.empty()) return std::nullopt;
  fs::path p{std::string(path)};
  if (p.is_relative()) p = base / p;
  std::error_code ec;
  // With base /home/u, "dl/a.pdf" gives /home/u/dl/a.pdf while that file exists, and /home/u/dl
  // once it is gone. The error_code overloads keep a failed lookup from throwing.
  if (fs::is_regular_file(p, ec)) return p;
  fs::path parent = p.parent_path();
  if (!parent.empty() && fs::is_directory(parent, ec)) return parent;
  return p;
}

void reveal(std::string_view path, platform::Opener* opener, const fs::path& base) {
  auto target = reveal_target(path, base);
  if (!target || !opener) return;
  opener->open(target->string());
}

}  // namespace tavix::reveal
