#include "conf/small_commands.h"

#include <cerrno>

#include "browser/spawn.h"
#include "core/log.h"
#include "i18n/i18n.h"

namespace tavix::conf {
namespace fs = std::filesystem;
namespace {

Error not_ready(const char* what) { return Error{std::string("not available yet: ") + what}; }

// The terminal emulators tried in order: Debian's alternative first.
constexpr const char* kTerminals[] = {"/usr/bin/x-terminal-emulator", "/usr/bin/gnome-terminal",
                                      "/usr/bin/konsole", "/usr/bin/xfce4-terminal", "/usr/bin/xterm"};

}  // namespace

bool Features::is_panel_label(std::string_view label) {
  for (const char* p : {"search", "clipboard", "filesearch", "notebook", "vault", "media", "medialib"})
    if (label == p) return true;
  return false;
}
bool Features::panel_minimizes_on_blur(std::string_view) { return false; }
Status Features::set_minimize_on_blur_pref(std::string_view, bool) { return not_ready("minimizeOnBlur writer"); }
Status Features::set_file_match_path_pref(bool) { return not_ready("fileMatchPath writer"); }
Status Features::set_file_clear_on_show_pref(bool) { return not_ready("fileClearOnShow writer"); }
Status Features::write_notebook_rail(bool) { return not_ready("notebookRail writer"); }
Status Features::relayout_panel(std::string_view) { return {}; }
bool Features::exchange_edge_capture(bool) { return false; }
void Features::unregister_all_hotkeys() {}
void Features::register_hotkeys_from_prefs() {}
void Features::clear_media_password() {}

Result<bool> panel_minimize_on_blur_state(Features& f, std::string_view label) {
  return f.panel_minimizes_on_blur(label);
}

Status set_panel_minimize_on_blur(Features& f, std::string_view label, bool on) {
  if (!f.is_panel_label(label)) return err("unknown panel: " + std::string(label));
  return f.set_minimize_on_blur_pref(label, on);
}

Status set_file_match_path(Features& f, bool on) { return f.set_file_match_path_pref(on); }
Status set_file_clear_on_show(Features& f, bool on) { return f.set_file_clear_on_show_pref(on); }

Status set_notebook_rail(Features& f, bool on) {
  TAVIX_TRY(f.write_notebook_rail(on));
  return f.relayout_panel("notebook");
}

Status set_edge_hotkey_capture(Features& f, bool on) {
  f.exchange_edge_capture(on);
  if (on)
    f.unregister_all_hotkeys();
  else
    f.register_hotkeys_from_prefs();
  return {};
}


Status ctx_explorer_terminal(std::string_view path) {
  std::error_code ec;
  if (path.empty() || !fs::is_directory(fs::path(path), ec)) {
    std::string text = tr_fmt("那个文件夹不在了：{path}", {{"path", path}});
    log_line("ctx", text);
    return err(text);
  }
  int code = ENOENT;
  for (const char* term : kTerminals) {
    if (!fs::is_regular_file(term, ec)) continue;
    auto pid = browser::spawn_detached(term, {}, fs::path(path));
    if (pid.ok()) {
      log_line("ctx", "终端开在 " + std::string(path) + "（ShellExecuteW " + std::to_string(*pid) + "）");
      return {};
    }
    code = -1;  // found but could not be started
    break;
  }
  std::string text = tr_fmt("开不了终端：ShellExecuteW 返回 {code}", {{"code", std::to_string(code)}});
  log_line("ctx", text);
  return err(text);
}

Status clear_media_password(Features& f) {
  f.clear_media_password();
  return {};
}

}  // namespace tavix::conf
