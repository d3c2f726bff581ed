/*
 * Wires the site windows into the application: commands, exit step, event joins and the opener it
 * returns. An item opens by one of two paths: an address that is known at once goes straight to
 * the window work on the main thread, while a service that may need starting goes to the blocking
 * pool through open_item_by_id. Both paths use the same set of calls, built by roads_of. A single
 * OpeningItems list is shared by the open commands and the returned opener, so a start begun
 * through one of them holds back a second start through another. The handlers keep plain pointers
 * to the arguments of install, which must therefore outlive them.
 */
#include "sites/module/module.h"

#include <nlohmann/json.hpp>

#include "core/ui_state.h"
#include "dock/bar.h"
#include "i18n/i18n.h"
#include "kernel/blocking_reply.h"
#include "platform/runtime.h"
#include "records/prefs.h"
#include "runs/runs.h"
#include "sites/module/opening.h"

namespace tavix::sites {

using kernel::Args;
using kernel::ArgType;
using kernel::CallContext;
using nlohmann::json;

namespace {

// The lambdas copy the pointers and refer to nothing on this stack, so the result can be moved
// into a task that runs after the handler has returned.
OpenRoads roads_of(SiteWindows* s, store::ItemStore* items, AppState* st, runs::Runs* r) {
  OpenRoads roads;
  roads.find_item = [items, st](const std::string& id) { return items->find_item(*st, id); };
  roads.open_window = [s](const std::string& url, const Item& item) {
    // SiteSize::None asks SiteWindows to look up the item's own size word, and false marks the
    // window as no popup.
    return s->open_site_window(url, item.name, item.id, false, SiteSize::None);
  };
  roads.open_window_then = [s](const std::string& url, const Item& item,
                               std::function<void(Result<std::string>)> done) {
    s->open_site_window_then(url, item.name, item.id, false, SiteSize::None, std::move(done));
  };
  roads.service_url = [r](const std::string& id) { return r->service_url(id); };
  roads.start = [r](const std::string& id) { return r->start_item(id); };
  roads.wait_ready = [r](const std::string& id, std::chrono::seconds limit) { return r->wait_ready(id, limit); };
  roads.click_indicator = [r](const std::string& id) { return r->click_indicator(id); };
  return roads;
}

// Taking a Result lets a failed doc_address pass straight through as the command's error before
// any window is touched. The window's label is dropped, since the callers answer null.
Status open_address(SiteWindows* s, const Result<std::string>& address, std::string_view title) {
  TAVIX_ASSIGN_OR_RETURN(url, address);
  TAVIX_TRY(s->open_url_in_site_window(url, tr(title), SiteSize::None));
  return {};
}

}  // namespace

ItemOpener install(kernel::Wiring& w, SiteWindows& sites, store::ItemStore& store, dock::DockBar* bar, runs::Runs& runs) {
  SiteWindows* s = &sites;
  store::ItemStore* items = &store;
  runs::Runs* r = &runs;
  auto opening = std::make_shared<OpeningItems>();
  w.commands.add(kernel::deferred_async_command(
      "open_item", {kernel::app_param(), kernel::arg("id", ArgType::Text)},
      [s, items, r, opening](CallContext c, Args a, kernel::Reply reply) {
        OpenRoads roads = roads_of(s, items, c.app.state, r);
        std::string id = a.at<std::string>("id");
        // A window that opens at once (a web site, a service that is up):
        // the main thread does the window work and answers the page from
        // there, without handing the result back through the pools.
        if (auto item = roads.find_item(id))
          if (auto url = address_at_once(roads, *item)) {
            // An indicator, a service that is not up and an unknown id do not reach this branch.
            // They fall through to open_item_by_id, which also words the error for a missing item.
            roads.open_window_then(*url, *item, [reply](Result<std::string> label) {
              if (!label) {
                reply.answer(Error{label.error()});
                return;
              }
              reply.answer(json(*label));
            });
            return;
          }
        // Opening may wait (a service start, the wait for its address): no
        // worker is held for up to 180 s.
        kernel::answer_from_blocking(c, reply, [roads = std::move(roads), opening, id]() -> Result<json> {
          TAVIX_ASSIGN_OR_RETURN(label, open_item_by_id(roads, *opening, id));
          return json(label);
        });
      }));
  w.commands.add(kernel::deferred_async_command(
      "open_hidden_item", {kernel::app_param(), kernel::arg("id", ArgType::Text)},
      [s, items, r, opening](CallContext c, Args a, kernel::Reply reply) {
        OpenRoads roads = roads_of(s, items, c.app.state, r);
        std::string id = a.at<std::string>("id");
        store::Ctx ctx{*c.app.state, c.app.shell};
        kernel::answer_from_blocking(c, reply, [roads = std::move(roads), opening, id, items, ctx]() -> Result<json> {
          // Back on the dock first, so no window belongs to an item that is not there.
          TAVIX_TRY(items->set_hidden(ctx, id, false, Actor::User));
          // Reached only after the item was taken out of hiding. If the opening then fails, the
          // item stays on the dock and the page gets the error.
          TAVIX_ASSIGN_OR_RETURN(label, open_item_by_id(roads, *opening, id));
          return json(label);
        });
      }));
  w.commands.add(kernel::async_command("open_home", {}, [s](const CallContext&, const Args&) -> Result<json> {
    TAVIX_TRY(open_address(s, std::string(kProductSiteUrl), "官网"));
    return json(nullptr);
  }));
  w.commands.add(kernel::async_command(
      "open_doc", {kernel::arg("kind", ArgType::Text)}, [s](const CallContext& c, const Args& a) -> Result<json> {
        // The language is read at the time of the call, so a switch in the interface takes effect
        // on the next click.
        TAVIX_TRY(open_address(s, doc_address(a.at<std::string>("kind"), kernel::ui_of(c.app).english.load()), "使用文档"));
        return json(nullptr);
      }));
  w.commands.add(kernel::async_command(
      "ctx_site_size", {kernel::arg("label", ArgType::Text), kernel::arg("size", ArgType::Text)},
      [s](const CallContext&, const Args& a) -> Result<json> {
        const std::string& label = a.at<std::string>("label");
        if (label.size() < kSitePrefix.size() || !is_site_label(label)) return err(tr("不是站点窗口"));
        // An unknown size word arrives as Large, never as None. Whether the window is still open
        // and belongs to an item is checked later, on the main thread.
        TAVIX_TRY(s->set_site_window_size(label, size_from_word(a.at<std::string>("size"))));
        return json(nullptr);
      }));

  w.exit.add("snapshot_site_windows", [s](Clock&) { s->snapshot_site_windows(); });
  w.window_events.join([s](const platform::WindowEvent& e) { s->on_window_event(e); });
  w.items.item_windows_close.join([s](const std::string& id) { s->close_item_site_windows(id); });
  if (bar) {
    // The hooks are read, one field is replaced and the whole set is written back. Building a
    // fresh DockHooks here would drop the hooks that others have put on the bar.
    dock::DockHooks hooks = bar->hooks();
    hooks.display_changed = [s] { s->on_display_change(); };
    bar->set_hooks(std::move(hooks));
  }
  // Holds a share of the opening list, which keeps the list alive for as long as the opener or a
  // command that uses it exists.
  return [s, items, r, opening](const kernel::AppHandle& app, const std::string& id) -> Status {
    TAVIX_TRY(open_item_by_id(roads_of(s, items, app.state, r), *opening, id));
    return {};
  };
}

}  // namespace tavix::sites
