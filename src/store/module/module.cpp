/*
 * Binds the page's commands to the item store. Each row pairs a command name and its arguments
 * with a lambda that calls the store or a sync function and turns the outcome into JSON or an
 * Error. Record arguments first pass through a reader that parses the JSON into a std::any, which
 * the handler casts back to the same type. install() adds the rows, then hooks up the start-up
 * migration and the listener that stamps sync.json when the list changes. The lambdas share one
 * raw ItemStore pointer.
 */
#include "store/module/module.h"

#include <any>
#include <map>

#include <nlohmann/json.hpp>

#include "history/history.h"
#include "prefs/prefs_file.h"
#include "store/window_state.h"
#include "sync/sync_meta.h"
#include "sync/sync_state.h"

namespace tavix::store {
namespace {
using kernel::ArgType;
using nlohmann::json;

using kernel::null_or;

// Dereferences the state pointer, so a call context must carry a state before a handler may use
// this.
Ctx ctx_of(const kernel::CallContext& c) { return Ctx{*c.app.state, c.app.shell}; }

// The any holds exactly an Item. The handler's any_cast must name that type, since a cast to
// another one throws std::bad_any_cast. A parse failure keeps the reader's own error text.
kernel::RecordReader item_reader() {
  return [](const json& v) -> Result<std::any> {
    auto r = read_json_value<Item>(v);
    if (!r.ok()) return Error{r.error()};
    return std::any(std::move(r).value());
  };
}

// One element that does not parse as an Item fails the whole list, so apply_sync_state never
// starts on part of a peer's items.
kernel::RecordReader items_reader() {
  return [](const json& v) -> Result<std::any> {
    auto r = read_json_value<std::vector<Item>>(v);
    if (!r.ok()) return Error{r.error()};
    return std::any(std::move(r).value());
  };
}

// Any value: the apply decides whether it is an icon index it can store.
kernel::RecordReader icons_reader() {
  // The any owns a copy of the value, so it does not depend on the parsed arguments staying alive.
  return [](const json& v) -> Result<std::any> { return std::any(v); };
}

// An object of texts, read by the record readers (their error texts).
kernel::RecordReader blobs_reader() {
  return [](const json& v) -> Result<std::any> {
    auto r = read_json_value<std::map<std::string, std::string>>(v);
    if (!r.ok()) return Error{r.error()};
    // Parsing goes through a map, so the pairs come out sorted by key. They are rebuilt with a
    // non-const key because the handler casts to a vector of pair<string, string>, not to the
    // map's own pair type.
    return std::any(std::vector<std::pair<std::string, std::string>>(r->begin(), r->end()));
  };
}

json meta_json(const SyncMeta& m) { return kernel::json_text(write_compact(m)); }

void item_rows(kernel::CommandTable& t, ItemStore* s) {
  t.add(kernel::async_command("list_items", {kernel::st_param()},
                           [s](const kernel::CallContext& c, const kernel::Args&) -> Result<json> {
                             TAVIX_ASSIGN_OR_RETURN(items, (*s).list_items(*c.app.state));
                             return kernel::json_text(write_compact(items));
                           }));
  t.add(kernel::async_command("save_item", {kernel::app_param(), kernel::record_arg("item", item_reader())},
                           [s](const kernel::CallContext& c, const kernel::Args& a) -> Result<json> {
                             // Actor::User marks the change as the user's own, as in the other
                             // editing rows here. The cast gives a reference into the arguments,
                             // which outlive the call.
                             auto id = (*s).upsert_item(ctx_of(c), std::any_cast<const Item&>(a.at<std::any>("item")), Actor::User);
                             if (!id.ok()) return Error{id.error()};
                             // The id that upsert_item gives back is dropped: the page gets null
                             // on success and has to list the items to learn it.
                             return json(nullptr);
                           }));
  t.add(kernel::async_command("delete_item", {kernel::app_param(), kernel::arg("id", ArgType::Text)},
                           [s](const kernel::CallContext& c, const kernel::Args& a) -> Result<json> {
                             return null_or((*s).remove_item(ctx_of(c), a.at<std::string>("id"), Actor::User));
                           }));
  t.add(kernel::async_command(
      "reorder_items", {kernel::app_param(), kernel::arg("ids", ArgType::TextList)},
      [s](const kernel::CallContext& c, const kernel::Args& a) -> Result<json> {
        return null_or((*s).reorder_item_list(ctx_of(c), a.at<std::vector<std::string>>("ids"), Actor::User));
      }));
  t.add(kernel::async_command(
      "set_item_hidden", {kernel::app_param(), kernel::arg("id", ArgType::Text), kernel::arg("hidden", ArgType::Bool)},
      [s](const kernel::CallContext& c, const kernel::Args& a) -> Result<json> {
        return null_or((*s).set_hidden(ctx_of(c), a.at<std::string>("id"), a.at<bool>("hidden"), Actor::User));
      }));
}

void history_rows(kernel::CommandTable& t, ItemStore* s) {
  t.add(kernel::sync_command("get_history", {}, [s](const kernel::CallContext&, const kernel::Args&) -> Result<json> {
    return kernel::json_text(write_compact((*s).history().rows()));
  }));
  t.add(kernel::async_command("undo", {kernel::app_param()}, [s](const kernel::CallContext& c, const kernel::Args&) -> Result<json> {
    // On failure the macro returns the store's error from the lambda; otherwise the page gets the
    // message that undo_last produced.
    TAVIX_ASSIGN_OR_RETURN(msg, (*s).undo_last(ctx_of(c)));
    return json(msg);
  }));
}

void sync_rows(kernel::CommandTable& t, ItemStore* s, std::optional<std::string> computer_name) {
  t.add(kernel::sync_command("get_sync_meta", {kernel::app_param()}, [s](const kernel::CallContext&, const kernel::Args&) -> Result<json> {
    return meta_json(sync::get_sync_meta((*s).config_dir()));
  }));
  t.add(kernel::sync_command(
      "set_sync_meta",
      {kernel::app_param(), kernel::opt_arg("status", ArgType::Text), kernel::opt_arg("error", ArgType::Text),
       kernel::opt_arg("serverRev", ArgType::I64), kernel::opt_arg("lastSyncAt", ArgType::Text),
       kernel::opt_arg("peers", ArgType::I64)},
      [s](const kernel::CallContext&, const kernel::Args& a) -> Result<json> {
        // An argument the page leaves out stays nullopt and its stored field is kept. With status
        // "ok" and peers 2, the error, serverRev and lastSyncAt on disk survive. The patch has no
        // updatedAt, so the page cannot move that stamp through this command.
        sync::SyncMetaPatch p;
        p.status = a.opt<std::string>("status");
        p.error = a.opt<std::string>("error");
        p.serverRev = a.opt<int64_t>("serverRev");
        p.lastSyncAt = a.opt<std::string>("lastSyncAt");
        p.peers = a.opt<int64_t>("peers");
        return meta_json(sync::set_sync_meta((*s).config_dir(), s->sync_meta_lock(), p));
      }));
  // The name is captured by value because the row outlives this function's parameter. "need" lists
  // the hashes of the icon files whose bytes the caller wants in the snapshot.
  t.add(kernel::async_command("get_sync_state", {kernel::st_param(), kernel::arg("need", ArgType::TextList)},
                           [s, computer_name](const kernel::CallContext& c, const kernel::Args& a) -> Result<json> {
                             TAVIX_ASSIGN_OR_RETURN(
                                 snap, sync::get_sync_state((*s), *c.app.state, a.at<std::vector<std::string>>("need"),
                                                            sync::device_name(computer_name)));
                             return kernel::json_text(sync::to_json_text(snap));
                           }));
  t.add(kernel::async_command(
      "apply_sync_state",
      {kernel::st_param(), kernel::record_arg("items", items_reader()), kernel::record_arg("icons", icons_reader()),
       kernel::record_arg("blobs", blobs_reader()), kernel::arg("updatedAt", ArgType::Text)},
      [s](const kernel::CallContext& c, const kernel::Args& a) -> Result<json> {
        // The arguments are const, so the records are copied into an input of our own.
        // apply_sync_state takes it by value and moves the items out of it.
        sync::ApplyInput in;
        in.items = std::any_cast<const std::vector<Item>&>(a.at<std::any>("items"));
        in.icons = std::any_cast<const json&>(a.at<std::any>("icons"));
        in.blobs = std::any_cast<const std::vector<std::pair<std::string, std::string>>&>(a.at<std::any>("blobs"));
        in.updatedAt = a.at<std::string>("updatedAt");
        TAVIX_ASSIGN_OR_RETURN(res, sync::apply_sync_state((*s), ctx_of(c), std::move(in)));
        return kernel::json_text(sync::to_json_text(res));
      }));
  t.add(kernel::sync_command("sync_command", {kernel::app_param(), kernel::arg("what", ArgType::Text)},
                          [s](const kernel::CallContext& c, const kernel::Args& a) -> Result<json> {
                            // Accepts "push" or "pull" and gives an error for another word, or
                            // when the dock window is not there to run the script.
                            return null_or(sync::sync_command(c.app.shell, a.at<std::string>("what")));
                          }));
}

}  // namespace

void install(kernel::Wiring& w, ItemStore& store, std::optional<std::string> computer_name) {
  // The lambdas below run long after install() has returned, so they copy this pointer instead of
  // referring to anything on this stack frame.
  ItemStore* s = &store;
  item_rows(w.commands, s);
  history_rows(w.commands, s);
  sync_rows(w.commands, s, std::move(computer_name));
  // The step reports success whatever the migration did, so a window_state.json that cannot be
  // rewritten does not fail the start.
  w.starts.add("migrate_window_states", [s](const kernel::AppHandle& app) -> Status {
    migrate_window_states(s->config_dir(), *s, *app.state);
    return {};
  });
  // Every change of the list marks the sync metadata, with the key as the
  // preferences hold it now.
  w.items.list_changed.join([s] { sync::touch_sync_meta(s->config_dir(), s->sync_meta_lock(), prefs::load_prefs(s->config_dir()).syncKey); });
}

}  // namespace tavix::store
