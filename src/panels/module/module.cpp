#include "panels/module/module.h"

#include <array>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "panels/notebook_paste.h"
#include "prefs/prefs_file.h"
#include "prefs/writers.h"
#include "text/split.h"

namespace tavix::panels {

using namespace tavix::kernel;
using nlohmann::json;

namespace {

struct PanelCommands {
  std::string_view open;
  std::string_view hide;
  std::string_view label;
};

// open_search is the search panel's own open action (it captures first).
constexpr std::array<PanelCommands, 7> kCommands = {{
    {"open_search", "hide_search", "search"},
    {"open_clipboard", "hide_clipboard", "clipboard"},
    {"open_file_search", "hide_file_search", "filesearch"},
    {"open_notebook", "hide_notebook", "notebook"},
    {"open_vault", "hide_vault", "vault"},
    {"open_media_panel", "hide_media_panel", "media"},
    {"open_media_library", "hide_media_library", "medialib"},
}};

using kernel::null_or;

// The panels whose hiding on blur the settings can turn on or off.
bool is_blur_panel_label(std::string_view label) {
  for (const PanelCommands& c : kCommands)
    if (label == c.label) return true;
  return false;
}

// Rejects the call when the main thread drops the job without running it.
struct MainGuard {
  Reply reply;
  bool ran = false;
  ~MainGuard() {
    if (!ran) reply.reject("the event loop has ended");
  }
};

void register_rows(CommandTable& t, Panels* p) {
  for (const PanelCommands& c : kCommands) {
    const panel_layout::PanelSpec* spec = panel_layout::panel_spec_for(c.label);
    std::vector<Param> params;
    // Only the media card takes the clicked button's y.
    bool anchored = spec->beside_dock;
    if (anchored) params.push_back(opt_arg("y", ArgType::Number));
    bool search = c.label == "search";
    t.add(async_command(std::string(c.open), params, [p, spec, anchored, search](const CallContext&, const Args& a) {
      if (search) return null_or(p->open_search());
      return null_or(p->present_panel(*spec, anchored ? a.opt<double>("y") : std::nullopt));
    }));
    t.add(async_command(std::string(c.hide), {}, [p, spec](const CallContext&, const Args&) -> Result<json> {
      p->hide_panel(spec->label);
      return json(nullptr);
    }));
  }

  t.add(deferred_async_command(
      "minimize_window", {app_param(), arg("label", ArgType::Text)}, [p](CallContext c, Args a, Reply reply) {
        auto guard = std::make_shared<MainGuard>();
        guard->reply = reply;
        std::string label = a.at<std::string>("label");
        (void)c.app.shell->post_to_main([p, guard, label] {
          guard->ran = true;
          guard->reply.answer(null_or(p->minimize_window_main(label)));
        });
      }));

  t.add(sync_command("panel_pinned_state", {arg("label", ArgType::Text)},
                     [p](const CallContext&, const Args& a) -> Result<json> {
                       return json(p->is_pinned(a.at<std::string>("label")));
                     }));

  t.add(dispatcher_command("search_context", {}, [p](const CallContext&, const Args&) -> Result<json> {
    auto text = p->search_context();
    return text ? json(*text) : json(nullptr);
  }));

  // Whether a panel hides when it loses the focus: one list in prefs.json,
  // read afresh each time, so a change made by another window counts at once.
  t.add(dispatcher_command("panel_minimize_on_blur_state", {app_param(), arg("label", ArgType::Text)},
                           [](const CallContext& c, const Args& a) -> Result<json> {
                             return json(text::comma_list_has(prefs::load_prefs(config_dir_of(c.app)).minimizeOnBlur,
                                                              a.at<std::string>("label")));
                           }));
  t.add(dispatcher_command(
      "set_panel_minimize_on_blur", {app_param(), arg("label", ArgType::Text), arg("on", ArgType::Bool)},
      [](const CallContext& c, const Args& a) -> Result<json> {
        const std::string& label = a.at<std::string>("label");
        // Exact labels only: a stray entry in the list would never match a panel.
        if (!is_blur_panel_label(label)) return Error{"unknown panel: " + label};
        return null_or(prefs::set_panel_minimize_on_blur(c.app, label, a.at<bool>("on"), steps_of(c.app)));
      }));
  // The notebook page's answer to a paste the shell took for a picture while
  // the focus was somewhere the picture cannot go (a text box, source mode):
  // the engine's own paste runs, into whatever has the focus. Only the
  // notebook's pastes are ever taken, so only it may hand one back.
  t.add(sync_command("notebook_paste_back", {app_param(), window_param()},
                     [](const CallContext& c, const Args&) -> Result<json> {
                       if (c.window != kNotebookWindow) return Error{"no paste to hand back in " + c.window};
                       return null_or(c.app.shell->paste_in_page(kNotebookWindow));
                     }));
  // The writer broadcasts and re-places the notebook panel itself.
  t.add(dispatcher_command("set_notebook_rail", {app_param(), arg("on", ArgType::Bool)},
                           [](const CallContext& c, const Args& a) -> Result<json> {
                             return null_or(prefs::write_notebook_rail(c.app, a.at<bool>("on"), steps_of(c.app)));
                           }));
}

}  // namespace

void install(Wiring& w, Panels* p) {
  register_rows(w.commands, p);

  // The panels of the start-up build; the dock menu is built by its own module.
  w.setup.prebuild_panel.join([p](const AppHandle&, std::string_view label) -> std::optional<Status> {
    if (panel_layout::panel_spec_for(label)) return p->prebuild(label);
    return std::nullopt;
  });
  w.apply.set_relayout([p](const AppHandle&, std::string_view label) { return p->relayout(label); });
  w.window_events.join([p](const platform::WindowEvent& e) { p->on_window_event(e); });
  w.theme.backdrops.join([p](bool light) { p->apply_backdrops_main(light); });
}

}  // namespace tavix::panels
