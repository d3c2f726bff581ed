/*
 * Checks the folder, then starts the first installed terminal from a fixed list there; both
 * failures are logged and returned with the same text.
 */
#include "reveal/terminal.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "browser/spawn.h"
#include "core/log.h"
#include "i18n/i18n.h"

namespace tavix::reveal {
namespace fs = std::filesystem;
namespace {

// The terminal emulators tried in order: Debian's alternative first.
constexpr const char* kTerminals[] = {"/usr/bin/x-terminal-emulator", "/usr/bin/gnome-terminal",
                                      "/usr/bin/konsole", "/usr/bin/xfce4-terminal", "/usr/bin/xterm"};

}  // namespace

Status open_terminal_in(std::string_view path) {
  std::error_code ec;
  if (path.empty() || !fs::is_directory(fs::path(path), ec)) {
    std::string text = tr_fmt("那个文件夹不在了：{path}", {{"path", path}});
    log_line("ctx", text);
    return err(text);
  }
  // This value stays when no listed terminal is installed, so the message then carries ENOENT,
  // which is 2 on Linux.
  int code = ENOENT;
  for (const char* term : kTerminals) {
    // is_regular_file follows symbolic links, so an alternative that links to a real program
    // counts as found.
    if (!fs::is_regular_file(term, ec)) continue;
    auto pid = browser::spawn_detached(term, {}, fs::path(path));
    if (pid.ok()) {
      log_line("ctx", "终端开在 " + std::string(path) + "（ShellExecuteW " + std::to_string(*pid) + "）");
      return {};
    }
    code = -1;  // found but could not be started
    // Only missing programs lead on to the next candidate; one that is present but fails to start
    // ends the search.
    break;
  }
  std::string text = tr_fmt("开不了终端：ShellExecuteW 返回 {code}", {{"code", std::to_string(code)}});
  log_line("ctx", text);
  return err(text);
}

}  // namespace tavix::reveal
