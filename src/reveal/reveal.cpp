#include "reveal/reveal.h"

#include <unistd.h>

#include "core/log.h"

namespace tavix::reveal {
namespace fs = std::filesystem;

std::optional<fs::path> reveal_target(std::string_view path, const fs::path& base) {
  if (path.empty()) return std::nullopt;
  fs::path p{std::string(path)};
  if (p.is_relative()) p = base / p;
  std::error_code ec;
  if (fs::is_regular_file(p, ec)) return p;
  fs::path parent = p.parent_path();
  if (!parent.empty() && fs::is_directory(parent, ec)) return parent;
  return p;
}

std::optional<fs::path> find_opener(std::string_view path_env) {
  std::size_t start = 0;
  while (start <= path_env.size()) {
    std::size_t end = path_env.find(':', start);
    if (end == std::string_view::npos) end = path_env.size();
    fs::path dir{std::string(path_env.substr(start, end - start))};
    start = end + 1;
    // A relative entry would make the opener depend on the program's working folder.
    if (!dir.is_absolute()) continue;
    fs::path exe = dir / "xdg-open";
    std::error_code ec;
    if (fs::is_regular_file(exe, ec) && ::access(exe.c_str(), X_OK) == 0) return exe;
  }
  return std::nullopt;
}

void reveal(std::string_view path, const Env& env) {
  auto target = reveal_target(path, env.base);
  if (!target) return;
  auto exe = find_opener(env.path_env);
  if (!exe) {
    log_line("reveal", "没有 xdg-open，打不开 " + target->string());
    return;
  }
  if (auto st = env.spawn(*exe, *target); !st.ok()) log_line("reveal", "打不开 " + target->string() + "：" + st.error());
}

}  // namespace tavix::reveal
