/*
 * Registers the page commands behind the context menu's rows and connects the menu to preference
 * changes and window events. A command posts a message to the menu, reads its payload, works on a
 * site window through the shell, starts the editor or rewrites the exclusion list. The handlers
 * share one ModuleDeps and hold a plain pointer to the menu, so the menu has to outlive the
 * wiring. A refused request goes back to the page as a translated error text.
 */
#include "ctxmenu/module/module.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "browser/spawn.h"
#include "core/log.h"
#include "ctxmenu/rows.h"
#include "i18n/i18n.h"
#include "kernel/commands.h"
#include "platform/main_call.h"
#include "prefs/prefs_file.h"
#include "prefs/writers.h"
#include "text/ascii.h"
#include "text/split.h"
#include "text/trim.h"
#include "url/url.h"

namespace tavix::ctxmenu {

using kernel::Args;
using kernel::ArgType;
using kernel::CallContext;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The close and keep-above commands accept only labels with this prefix, so a page cannot use them
// on the dock's other windows.
bool site_label_ok(std::string_view label) { return label.size() >= 5 && label.substr(0, 5) == "site-"; }

// Puts one text both in the log and in the returned error, so the two cannot differ.
Status fail_logged(std::string text) {
  log_line("ctx", text);
  return err(std::move(text));
}

// Starts the first place that holds a regular file, detached, with the folder as its only
// argument. A start that fails ends the search with that error; the later places are not tried.
Status open_vscode(std::string_view path, std::string_view home) {
  std::error_code ec;
  // A relative path could read as one of the editor's options.
  if (path.empty() || path.front() != '/' || !fs::is_directory(fs::path(path), ec))
    return fail_logged(tr_fmt("那个文件夹不在了：{path}", {{"path", path}}));
  for (const std::string& place : vscode_places(home)) {
    // The error_code overload does not throw, so a place that is missing or cannot be examined is
    // passed over. Links are followed, so a link to a regular file counts.
    if (!fs::is_regular_file(place, ec)) continue;
    auto pid = browser::spawn_detached(place, {std::string(path)});
    if (!pid.ok()) return fail_logged(tr_fmt("开不了 VS Code：{e}", {{"e", pid.error()}}));
    log_line("ctx", "VS Code 打开 " + std::string(path));
    return {};
  }
  return fail_logged(tr("没找到 VS Code"));
}

}  // namespace

std::vector<std::string> vscode_places(std::string_view home) {
  std::vector<std::string> out;
  // Left out without a home, since the result would otherwise be a path at the root of the file
  // system.
  if (!home.empty()) out.push_back(std::string(home) + "/.local/share/flatpak/exports/bin/com.visualstudio.code");
  out.push_back("/usr/share/code/bin/code");
  out.push_back("/snap/bin/code");
  out.push_back("/var/lib/flatpak/exports/bin/com.visualstudio.code");
  return out;
}

void install(kernel::Wiring& w, CtxMenu& menu, ModuleDeps deps) {
  CtxMenu* m = &menu;
  // The handlers live on after install returns, so the deps move into one object that lasts as
  // long as a handler holds it. The pointers inside it are not owned.
  auto d = std::make_shared<ModuleDeps>(std::move(deps));
  // Filled in before the handlers are registered, so ctx_site_on_top uses the clock without a null
  // test.
  if (!d->clock) d->clock = &real_clock();
  auto& t = w.commands;
  t.add(kernel::sync_command("ctx_close", {}, [m](const CallContext&, const Args&) -> Result<json> {
    // The message has no shown_at stamp, so the request is not tied to one particular showing of
    // the menu.
    m->send(msg::Close{"页面（Esc 或点行）", std::nullopt, std::nullopt});
    return json(nullptr);
  }));
  t.add(kernel::sync_command("get_ctx_menu", {}, [m](const CallContext&, const Args&) -> Result<json> {
    return kernel::json_text(payload_json(m->window().payload()));
  }));
  t.add(kernel::sync_command("ctx_site_close", {kernel::app_param(), kernel::arg("label", ArgType::Text)},
                             [](const CallContext& c, const Args& a) -> Result<json> {
                               const std::string& label = a.at<std::string>("label");
                               if (!site_label_ok(label)) return err(tr("不是站点窗口"));
                               // The menu can outlast the site window it was built for, so a label
                               // that was good when the row was made may be gone by now.
                               if (!c.app.shell->has_window(label)) return err(tr("那个站点窗口已经关了"));
                               TAVIX_TRY(c.app.shell->close(label));
                               return json(nullptr);
                             }));
  t.add(kernel::sync_command("ctx_site_new_window", {kernel::arg("url", ArgType::Text)},
                             [d](const CallContext&, const Args& a) -> Result<json> {
                               const std::string& u = a.at<std::string>("url");
                               auto parsed = url::parse(u);
                               // The parse only checks: the opener gets the text as the page sent
                               // it, not a rebuilt address.
                               if (!parsed.ok()) return err(tr_fmt("网址不对：{e}", {{"e", parsed.error()}}));
                               if (d->open_popup_url) d->open_popup_url(u);
                               return json(nullptr);
                             }));
  // Asynchronous because it waits, for the main thread up to 2 seconds a call and then for the
  // window manager. The answer is the last state seen, which can differ from onTop when the time
  // runs out.
  t.add(kernel::async_command(
      "ctx_site_on_top", {kernel::app_param(), kernel::arg("label", ArgType::Text), kernel::arg("onTop", ArgType::Bool)},
      [d](const CallContext& c, const Args& a) -> Result<json> {
        std::string label = a.at<std::string>("label");
        bool on = a.at<bool>("onTop");
        if (!site_label_ok(label)) return err(tr("不是站点窗口"));
        platform::Shell* sh = c.app.shell;
        platform::WindowControl* wc = d->windows;
        if (!wc) return err(tr("那个站点窗口已经关了"));
        TAVIX_TRY(platform::call_on_main(*sh, [&]() -> Status {
          if (!sh->has_window(label)) return err(tr("那个站点窗口已经关了"));
          return wc->set_keep_above(label, on);
        }, std::chrono::milliseconds(2000)));
        // The window manager applies the state later than the request: the
        // answer is the state it shows, once it matches or the wait is over.
        bool now = !on;
        // Looks are 20 ms apart, so the 1000 ms allow about 50 of them, fewer when the calls
        // themselves take time. The first look comes before the deadline test, so `now` holds a
        // real reading when the loop breaks.
        auto deadline = d->clock->now() + kKeepAboveSettle;
        for (;;) {
          std::optional<std::uint64_t> id;
          TAVIX_TRY(platform::call_on_main(*sh, [&]() -> Status {
            if (!sh->has_window(label)) return err(tr("那个站点窗口已经关了"));
            now = wc->is_keep_above(label);
            id = wc->native_id(label);
            return {};
          }, std::chrono::milliseconds(2000)));
          // Asked outside the main-thread call, and it overrides the control's own record. Without
          // an id that record stands.
          if (d->kept_above && id) now = d->kept_above(*id);
          if (now == on || d->clock->now() >= deadline) break;
          d->clock->sleep_for(kKeepAboveLook);
        }
        return json(now);
      }));
  t.add(kernel::sync_command("ctx_exclude_app", {kernel::app_param(), kernel::arg("exe", ArgType::Text)},
                             [m](const CallContext& c, const Args& a) -> Result<json> {
                               std::string exe = text::ascii_lower(text::trim(a.at<std::string>("exe")));
                               if (exe.empty()) return err(tr("拿不到程序名"));
                               AppPrefs p = prefs::load_prefs(kernel::config_dir_of(c.app));
                               std::string list;
                               // Rebuilds the whole list in lower case while looking for the
                               // program. With "Foo,bar" stored, adding "Baz" writes
                               // "foo,bar,baz"; adding "BAR" returns at the match and writes
                               // nothing.
                               for (auto part : text::comma_list(p.ctxExclude)) {
                                 std::string n = text::ascii_lower(part);
                                 if (n == exe) return json(nullptr);
                                 list += (list.empty() ? "" : ",") + n;
                               }
                               list += (list.empty() ? "" : ",") + exe;
                               TAVIX_TRY(prefs::write_ctx_exclude(c.app, list, kernel::steps_of(c.app)));
                               (void)m;
                               return json(nullptr);
                             }));
  t.add(kernel::sync_command("ctx_explorer_vscode", {kernel::arg("path", ArgType::Text)},
                             [d](const CallContext&, const Args& a) -> Result<json> {
                               // Without an environment lookup the home is empty, and only the
                               // system-wide places are tried.
                               std::string home = d->env ? d->env("HOME") : std::string();
                               return kernel::null_or(open_vscode(a.at<std::string>("path"), home));
                             }));
  // Read again: a writer on another thread that saved meanwhile has the last word.
  w.apply.set(kernel::ApplyStep::CtxMenu, [m](const kernel::ApplyContext& c) {
    m->apply_prefs(prefs::load_prefs(kernel::config_dir_of(c.app)));
  });
  w.window_events.join([m](const platform::WindowEvent& e) { m->window().on_window_event(e); });
}

}  // namespace tavix::ctxmenu
