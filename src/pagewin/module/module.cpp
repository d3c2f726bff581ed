/*
 * Binds page commands to the dock menu, the page windows and the shared state. Each handler
 * unpacks its arguments, passes them to one of those objects and answers with JSON or an error. An
 * opening command leaves its request in the state, and the page of the opened window later fetches
 * it with the matching getter. The handlers keep copies of raw pointers from the parts, so the
 * menu, the windows and the store must outlive the command table and the event hooks.
 */
#include "pagewin/module/module.h"

#include <nlohmann/json.hpp>

#include "browser/browser.h"
#include "i18n/i18n.h"
#include "pagewin/menu_rows.h"
#include "platform/page_hooks.h"
#include "records/item.h"
#include "records/menu.h"

namespace tavix::pagewin {

using namespace tavix::kernel;
using nlohmann::json;

// Returns one self-calling function with the text as its argument: for a"b the script ends in
// ("a\"b"). The text area route runs in three cases: the clipboard API is absent, it throws at
// once, or its promise is rejected later. json::dump throws on invalid UTF-8, so the text has to
// be valid UTF-8.
std::string copy_text_script(std::string_view text) {
  // The text goes in as a JSON string literal, so nothing in it is code.
  return "(function(t){"
         "var fail=function(){console.error('ctx copy failed');};"
         "var area=function(){try{var a=document.createElement('textarea');a.value=t;a.setAttribute('readonly','');"
         "a.style.position='fixed';a.style.left='0';a.style.top='-1000px';(document.body||document.documentElement)"
         ".appendChild(a);a.select();var ok=document.execCommand('copy');a.remove();if(!ok)fail();}catch(e){fail();}};"
         "try{if(navigator.clipboard&&navigator.clipboard.writeText){navigator.clipboard.writeText(t).catch(area);}"
         "else{area();}}catch(e){area();}})(" +
         json(std::string(text)).dump() + ")";
}

namespace {

std::optional<std::string> opt_text(const Args& a, std::string_view key) { return a.opt<std::string>(key); }

// The handlers that need the parts capture them by value, because the reference p ends with the
// installation while the handlers stay in the table.
void register_menu_rows(CommandTable& t, const PagewinParts& p) {
  // The dock menu's "open with" rows of a web site.
  t.add(sync_command("open_in_browser", {arg("browser", ArgType::Text), arg("url", ArgType::Text)},
                     [](const CallContext&, const Args& a) -> Result<json> {
                       return null_or(browser::open_in_browser(a.at<std::string>("browser"), a.at<std::string>("url")));
                     }));
  // With an id the menu shows that item's rows. Without one the rows stay empty, and an empty list
  // is what asks for the screen chooser.
  t.add(async_command("open_dock_menu",
                      {app_param(), opt_arg("id", ArgType::Text), opt_arg("y", ArgType::Number),
                       opt_arg("dpr", ArgType::Number), opt_arg("fromDock", ArgType::Bool)},
                      [p](const CallContext& c, const Args& a) -> Result<json> {
                        std::vector<MenuEntry> rows;
                        if (auto id = opt_text(a, "id")) {
                          // A list that cannot be read leaves whatever is loaded.
                          if (p.store) (void)p.store->ensure_items_loaded(*c.app.state);
                          // Looked up after the load above, so that an item is found even when
                          // this is the first command to need the list. An unknown id is an error
                          // and leaves the menu as it was.
                          auto item = c.app.state->find_item(*id);
                          if (!item) return err(tr("图标不存在"));
                          // Without a running callback the item counts as stopped, so a service
                          // offers 启动 instead of 重启 and 停止.
                          bool running = p.running && p.running(item->id);
                          rows = item_menu_rows(*item, a.opt<double>("y"), a.opt<double>("dpr"), running,
                                                a.opt<bool>("fromDock").value_or(false));
                        }
                        return null_or(p.menu->show(std::move(rows)));
                      }));
  t.add(async_command("open_app_menu", {arg("path", ArgType::Text)},
                      [p](const CallContext&, const Args& a) -> Result<json> {
                        return null_or(p.menu->show(app_menu_rows(a.at<std::string>("path"))));
                      }));
  // Reads the rows back from the shared state, so the menu page needs no arguments of its own.
  t.add(sync_command("get_dock_menu", {st_param()}, [](const CallContext& c, const Args&) -> Result<json> {
    return json_text(write_compact(c.app.state->menu_rows()));
  }));
  t.add(sync_command("close_window", {app_param(), arg("label", ArgType::Text)},
                     [p](const CallContext& c, const Args& a) -> Result<json> {
                       const std::string& label = a.at<std::string>("label");
                       // A window that is already gone is not an error: closing it twice answers
                       // null both times.
                       if (!c.app.shell->has_window(label)) return json(nullptr);
                       // The menu is only ever hidden, and only its current showing.
                       if (label == kMenuLabel)
                         p.menu->close_main();
                       else
                         (void)c.app.shell->close(label);
                       return json(nullptr);
                     }));
  // The script runs in the window that made the call. The push result is dropped and the answer is
  // null either way; a copy that fails inside the page shows up only in that page's console.
  t.add(sync_command("ctx_copy_text", {app_param(), window_param(), arg("text", ArgType::Text)},
                     [](const CallContext& c, const Args& a) -> Result<json> {
                       (void)platform::push_page_hook_now(*c.app.shell, platform::HookPush::CopyText,
                                                          platform::NamedWindow{c.window},
                                                          copy_text_script(a.at<std::string>("text")));
                       return json(nullptr);
                     }));
}

void register_editor_rows(CommandTable& t, const PagewinParts& p) {
  // Every argument is optional: an id asks for an existing item, the others describe a new one.
  // They are passed on as given, absent ones included, because open_editor makes the choice and
  // fills in the defaults.
  t.add(async_command("open_editor",
                      {st_param(), opt_arg("id", ArgType::Text), opt_arg("y", ArgType::Number), opt_arg("dpr", ArgType::Number),
                       opt_arg("view", ArgType::Text), opt_arg("url", ArgType::Text), opt_arg("entry", ArgType::Text),
                       opt_arg("command", ArgType::Text), opt_arg("cwd", ArgType::Text)},
                      [p](const CallContext&, const Args& a) -> Result<json> {
                        EditorOpen req;
                        req.seed = EditorSeedArgs{opt_text(a, "id"), opt_text(a, "url"), opt_text(a, "entry"),
                                                  opt_text(a, "command"), opt_text(a, "cwd")};
                        req.view = opt_text(a, "view");
                        req.y = a.opt<double>("y");
                        req.dpr = a.opt<double>("dpr");
                        return null_or(p.windows->open_editor(req));
                      }));
  // The list is loaded first, since the edit target is looked up among the items. Null means there
  // is no item to edit, as for a new one.
  t.add(sync_command("get_edit_target", {st_param()}, [p](const CallContext& c, const Args&) -> Result<json> {
    if (p.store) (void)p.store->ensure_items_loaded(*c.app.state);
    auto item = c.app.state->edit_target_item();
    return item ? json_text(write_compact(*item)) : json(nullptr);
  }));
  // An empty string when open_editor was called without a view.
  t.add(sync_command("get_editor_view", {st_param()}, [](const CallContext& c, const Args&) -> Result<json> {
    return json(c.app.state->editor().view);
  }));
  // What editor_prefill made of the last accepted request. A refused address never reaches the
  // state, so the page cannot read one here.
  t.add(sync_command("get_editor_prefill", {st_param()}, [](const CallContext& c, const Args&) -> Result<json> {
    return json_text(write_compact(c.app.state->editor().prefill));
  }));
}

void register_window_rows(CommandTable& t, const PagewinParts& p) {
  // These handlers need only the windows, so they capture this pointer instead of the whole parts.
  PageWindows* pw = p.windows;
  t.add(async_command("open_settings",
                      {st_param(), opt_arg("y", ArgType::Number), opt_arg("dpr", ArgType::Number), opt_arg("view", ArgType::Text)},
                      [pw](const CallContext&, const Args& a) -> Result<json> {
                        return null_or(pw->open_settings(a.opt<double>("y"), a.opt<double>("dpr"), opt_text(a, "view")));
                      }));
  // The view is stored before the settings window is created, so a new page finds it on its first
  // call.
  t.add(sync_command("get_settings_view", {st_param()}, [](const CallContext& c, const Args&) -> Result<json> {
    return json(c.app.state->settings_view());
  }));
  // Answers at once; the window follows on the main thread.
  t.add(async_command("open_downloads", {opt_arg("y", ArgType::Number), opt_arg("dpr", ArgType::Number)},
                      [pw](const CallContext&, const Args& a) -> Result<json> {
                        // The last argument marks a request by the user: the window is restored if
                        // minimized and given the focus, which a download starting by itself does
                        // not do.
                        pw->build_downloads(a.opt<double>("y"), a.opt<double>("dpr"), true);
                        return json(nullptr);
                      }));
  // Null when no folder came back, which lets the page keep its present setting.
  auto folder = [](std::optional<std::filesystem::path> p) -> json {
    return p ? json(p->string()) : json(nullptr);
  };
  t.add(sync_command("pick_media_dir", {}, [pw, folder](const CallContext&, const Args&) -> Result<json> {
    return folder(pw->pick_media_dir_main());
  }));
  t.add(sync_command("pick_notebook_dir", {}, [pw, folder](const CallContext&, const Args&) -> Result<json> {
    return folder(pw->pick_notebook_dir_main());
  }));
  // An id that is no longer in the clip history is an error, here and in open_note, and no window
  // opens.
  t.add(async_command("open_clip_edit", {st_param(), arg("id", ArgType::Text)}, [pw](const CallContext&, const Args& a) -> Result<json> {
    return null_or(pw->open_clip_edit(a.at<std::string>("id")));
  }));
  t.add(async_command("open_note", {arg("id", ArgType::Text)}, [pw](const CallContext&, const Args& a) -> Result<json> {
    return null_or(pw->open_note(a.at<std::string>("id")));
  }));
  // The window comes from the call and not from an argument, so a page reads its own layout.
  t.add(sync_command("clip_edit_layout", {window_param()}, [pw](const CallContext& c, const Args&) -> Result<json> {
    return json_text(clip_edit_layout_json(pw->clip_edit_layout_main(c.window)));
  }));
  // An absent argument leaves that property alone: {"onTop": true} does not touch the maximized
  // state. The answer is the layout read back afterwards, not an echo of the arguments.
  t.add(sync_command("set_clip_edit_layout",
                     {window_param(), opt_arg("maximized", ArgType::Bool), opt_arg("onTop", ArgType::Bool)},
                     [pw](const CallContext& c, const Args& a) -> Result<json> {
                       auto l = pw->set_clip_edit_layout_main(c.window, a.opt<bool>("maximized"), a.opt<bool>("onTop"));
                       if (!l) return Error{l.error()};
                       return json_text(clip_edit_layout_json(*l));
                     }));
  // Like close_note below, this takes its window from the call, so a note needs no label to resize
  // or close itself.
  t.add(sync_command("note_resize", {window_param(), arg("w", ArgType::Number), arg("h", ArgType::Number)},
                     [pw](const CallContext& c, const Args& a) -> Result<json> {
                       return null_or(pw->note_resize_main(c.window, a.at<double>("w"), a.at<double>("h")));
                     }));
  t.add(sync_command("close_note", {window_param()}, [pw](const CallContext& c, const Args&) -> Result<json> {
    return null_or(pw->close_note_main(c.window));
  }));
}

}  // namespace

// Called before any page call, as the handlers are looked up in the table filled here. The parts'
// menu and windows must be set, since they are used without a null check; store and running may be
// null.
void install(Wiring& w, PagewinParts parts) {
  register_menu_rows(w.commands, parts);
  register_editor_rows(w.commands, parts);
  register_window_rows(w.commands, parts);

  DockMenu* menu = parts.menu;
  PageWindows* pw = parts.windows;
  // Claims only the menu's label. For any other label nullopt says that this module has nothing to
  // build, which differs from a Status reporting success or failure.
  w.setup.prebuild_panel.join([menu](const AppHandle&, std::string_view label) -> std::optional<Status> {
    if (label == kMenuLabel) return menu->ensure();
    return std::nullopt;
  });
  // Both listeners get every window event and pick out their own by label.
  w.window_events.join([menu](const platform::WindowEvent& e) { menu->on_window_event(e); });
  w.window_events.join([pw](const platform::WindowEvent& e) { pw->on_window_event(e); });
}

}  // namespace tavix::pagewin
