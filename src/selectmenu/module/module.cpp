/*
 * Hooks the select menu into the kernel: the page commands, start step, exit step, settings step
 * and window listener are lambdas that forward to one SelectMenu. install() only registers them;
 * the worker and guide threads begin when the start step runs. The lambdas keep raw pointers into
 * the SelectProgram, so it must outlive the wiring.
 */
#include "selectmenu/module/module.h"

#include <nlohmann/json.hpp>

#include "prefs/prefs_file.h"
#include "records/codec.h"
#include "selectmenu/shell_stack.h"

namespace tavix::selectmenu {

using kernel::Args;
using kernel::ArgType;
using kernel::CallContext;
using nlohmann::json;

std::filesystem::path text_actions_dir(const std::filesystem::path& config) { return config / "textactions"; }

void install(kernel::Wiring& w, SelectProgram& select) {
  SelectMenu* m = &select.menu();
  StackWindow* win = &select.window();
  const ActionPorts* actions = &select.actions();
  auto& t = w.commands;
  t.add(kernel::sync_command("select_payload", {}, [m](const CallContext&, const Args&) -> Result<json> {
    auto p = m->payload();
    if (!p) return json(nullptr);
    return kernel::json_text(write_compact(*p));
  }));
  t.add(kernel::async_command("select_close", {}, [m, win](const CallContext&, const Args&) -> Result<json> {
    m->hide("点了关闭");
    // The hide() above leaves the window alone when the menu's state already says nothing is
    // visible, so a window still on screen is hidden here.
    if (win && win->visible()) win->hide();
    return json(nullptr);
  }));
  t.add(kernel::async_command("select_run", {kernel::arg("kind", ArgType::Text), kernel::arg("value", ArgType::Text)},
                              [m, actions](const CallContext&, const Args& a) -> Result<json> {
                                // Hidden first, so a window the action opens is never under it.
                                m->hide("点了卡片");
                                return kernel::null_or(
                                    run_select_action(*actions, a.at<std::string>("kind"), a.at<std::string>("value")));
                              }));

  // Copied, because the start and settings lambdas run after install() has returned.
  std::filesystem::path config = select.config();
  w.starts.add("start_select_threads", [m, config](const kernel::AppHandle&) -> Status {
    std::error_code ec;
    std::filesystem::create_directories(text_actions_dir(config), ec);  // a failure only means no plug-ins
    m->start();
    return {};
  });
  // Asks the threads to end without waiting for them; the joins are in SelectMenu::stop(), which
  // the destructor calls.
  w.exit.add("stop_select_menu", [m](Clock&) { m->request_stop(); });
  w.apply.set(kernel::ApplyStep::SelectMenu,
              [m, config](const kernel::ApplyContext&) { m->apply_prefs(prefs::load_prefs(config)); });
  w.window_events.join([m](const platform::WindowEvent& e) {
    if (e.label == kStackLabel && e.kind == platform::WindowEventKind::CloseRequested) m->send({MsgKind::Hide});
  });
}

}  // namespace tavix::selectmenu
