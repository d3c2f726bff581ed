/*
 * Connects the page commands, the window events, the store's close requests and the exit step to
 * one SiteWindows object. A command takes its arguments, checks the item or the label, calls
 * SiteWindows and turns its Result into JSON. Both open commands end in open_item_by_id, so they
 * refuse the same kinds of item.
 */
#include "sites_commands/sites_commands.h"

#include <nlohmann/json.hpp>

#include "dock/bar.h"
#include "i18n/i18n.h"

namespace tavix::sites {

using kernel::Args;
using kernel::ArgType;
using kernel::CallContext;
using nlohmann::json;

namespace {

// The kinds that start a service or run an indicator script; every other
// kind text (empty, unknown, "Website") is a web site.
bool runs_something(std::string_view kind) {
  return kind == "local" || kind == "remote" || kind == "extension" || kind == "indicator";
}

}  // namespace

Result<std::string> open_item_by_id(SiteWindows& sites, store::ItemStore& store, AppState& st,
                                    const std::string& id) {
  auto item = store.find_item(st, id);
  if (!item) return err(tr("图标不存在"));
  if (runs_something(item->kind)) return err("opening " + item->kind + " items is not available in this build");
  // Size None makes the window take the item's own size.
  return sites.open_site_window(item->url, item->name, item->id, false, SiteSize::None);
}

void install(kernel::Wiring& w, SiteWindows& sites, store::ItemStore& store, dock::DockBar* bar) {
  // The callbacks below copy these plain pointers and run long after install has returned, so
  // sites and store must live as long as a callback can be called.
  SiteWindows* s = &sites;
  store::ItemStore* items = &store;
  w.commands.add(kernel::async_command(
      "open_item", {kernel::app_param(), kernel::arg("id", ArgType::Text)},
      [s, items](const CallContext& c, const Args& a) -> Result<json> {
        TAVIX_ASSIGN_OR_RETURN(label, open_item_by_id(*s, *items, *c.app.state, a.at<std::string>("id")));
        return json(label);
      }));
  w.commands.add(kernel::async_command(
      "open_hidden_item", {kernel::app_param(), kernel::arg("id", ArgType::Text)},
      [s, items](const CallContext& c, const Args& a) -> Result<json> {
        const std::string& id = a.at<std::string>("id");
        // Back on the dock first, so no window belongs to an item that is not there.
        TAVIX_TRY(items->set_hidden(store::Ctx{*c.app.state, c.app.shell}, id, false, Actor::User));
        // The item is already back on the dock here and stays there if the opening fails.
        TAVIX_ASSIGN_OR_RETURN(label, open_item_by_id(*s, *items, *c.app.state, id));
        return json(label);
      }));
  w.commands.add(kernel::async_command(
      "ctx_site_size", {kernel::arg("label", ArgType::Text), kernel::arg("size", ArgType::Text)},
      [s](const CallContext&, const Args& a) -> Result<json> {
        const std::string& label = a.at<std::string>("label");
        // The label comes from a page, so text that is not a site label is turned away before it
        // reaches the window code.
        if (label.size() < kSitePrefix.size() || !is_site_label(label)) return err(tr("不是站点窗口"));
        TAVIX_TRY(s->set_site_window_size(label, size_from_word(a.at<std::string>("size"))));
        return json(nullptr);
      }));

  w.exit.add("snapshot_site_windows", [s](kernel::Clock&) { s->snapshot_site_windows(); });
  w.window_events.join([s](const platform::WindowEvent& e) { s->on_window_event(e); });
  w.items.item_windows_close.join([s](const std::string& id) { s->close_item_site_windows(id); });
  if (bar) {
    // Takes the bar's present hooks and replaces one, so that the others are handed back as they
    // were.
    dock::DockHooks hooks = bar->hooks();
    hooks.display_changed = [s] { s->on_display_change(); };
    bar->set_hooks(std::move(hooks));
  }
}

}  // namespace tavix::sites
