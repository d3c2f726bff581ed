/*
 * Connects the page's command names to the item store, the undo history and the sync functions.
 * Each row declares its parameters and a handler; record readers turn JSON into typed values
 * carried in std::any, and the handler casts them back to the same type. Results return as JSON or
 * as an error, and commands with nothing to report answer null. The rows work on the one store
 * from program_store(), which is built at its first use.
 */
#include "store/commands/store_commands.h"

#include <any>
#include <map>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "history/history.h"
#include "prefs/prefs_file.h"
#include "store/window_state.h"
#include "sync/sync_meta.h"
#include "sync/sync_state.h"

namespace tavix::store {
namespace {
using app::ArgType;
using nlohmann::json;

// Turns a plain status into a command's answer: JSON null on success, the same error text
// otherwise.
Result<json> null_or(const Status& st) {
  if (!st.ok()) return err(st.error());
  return json(nullptr);
}

// Dereferences the state pointer, so it is only for calls whose app carries a state.
Ctx ctx_of(const app::CallContext& c) { return Ctx{*c.app.state, c.app.shell}; }

// Names a value's type for the error texts of blobs_reader. Integers, unsigned numbers and floats
// have no case of their own and share "number" through the default.
std::string json_kind(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::string: return "string";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "number";
  }
}

// The std::any holds exactly an Item. save_item casts to that type, and a mismatch would show only
// at run time, as a std::bad_any_cast.
app::RecordReader item_reader() {
  return [](const json& v) -> Result<std::any> {
    auto r = read_json_value<Item>(v);
    if (!r.ok()) return Error{r.error()};
    return std::any(std::move(r).value());
  };
}

// The list is read as one value, so a failure gives an error and no partial list.
app::RecordReader items_reader() {
  return [](const json& v) -> Result<std::any> {
    auto r = read_json_value<std::vector<Item>>(v);
    if (!r.ok()) return Error{r.error()};
    return std::any(std::move(r).value());
  };
}

// Any value: the apply decides whether it is an icon index it can store.
app::RecordReader icons_reader() {
  // The any wraps the json value itself, which is the type apply_sync_state casts back to.
  return [](const json& v) -> Result<std::any> { return std::any(v); };
}

// Flattens a JSON object into pairs of key and text. The first wrong value ends the reading: {"a":
// 5} gives "invalid type: number, expected a string", and a list in place of the object gives
// "invalid type: sequence, expected a map". An empty object is accepted and gives no pairs.
app::RecordReader blobs_reader() {
  return [](const json& v) -> Result<std::any> {
    if (!v.is_object()) return err("invalid type: " + json_kind(v) + ", expected a map");
    std::vector<std::pair<std::string, std::string>> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!it->is_string()) return err("invalid type: " + json_kind(*it) + ", expected a string");
      out.emplace_back(it.key(), it->get<std::string>());
    }
    return std::any(std::move(out));
  };
}

json meta_json(const SyncMeta& m) { return app::json_text(write_compact(m)); }

void item_rows(app::CommandTable& t) {
  t.add(app::async_command("list_items", {app::st_param()},
                           [](const app::CallContext& c, const app::Args&) -> Result<json> {
                             TAVIX_ASSIGN_OR_RETURN(items, program_store().list_items(*c.app.state));
                             return app::json_text(write_compact(items));
                           }));
  t.add(app::async_command("save_item", {app::app_param(), app::record_arg("item", item_reader())},
                           [](const app::CallContext& c, const app::Args& a) -> Result<json> {
                             // The cast gives a reference into the arguments, so the item isn't
                             // copied here. The id that upsert_item returns is dropped; the page
                             // learns only whether saving worked.
                             auto id = program_store().upsert_item(ctx_of(c), std::any_cast<const Item&>(a.at<std::any>("item")), Actor::User);
                             if (!id.ok()) return Error{id.error()};
                             return json(nullptr);
                           }));
  t.add(app::async_command("delete_item", {app::app_param(), app::arg("id", ArgType::Text)},
                           [](const app::CallContext& c, const app::Args& a) -> Result<json> {
                             return null_or(program_store().remove_item(ctx_of(c), a.at<std::string>("id"), Actor::User));
                           }));
  t.add(app::async_command(
      "reorder_items", {app::app_param(), app::arg("ids", ArgType::TextList)},
      [](const app::CallContext& c, const app::Args& a) -> Result<json> {
        return null_or(program_store().reorder_item_list(ctx_of(c), a.at<std::vector<std::string>>("ids"), Actor::User));
      }));
  t.add(app::async_command(
      "set_item_hidden", {app::app_param(), app::arg("id", ArgType::Text), app::arg("hidden", ArgType::Bool)},
      [](const app::CallContext& c, const app::Args& a) -> Result<json> {
        return null_or(program_store().set_hidden(ctx_of(c), a.at<std::string>("id"), a.at<bool>("hidden"), Actor::User));
      }));
}

void history_rows(app::CommandTable& t) {
  t.add(app::sync_command("get_history", {}, [](const app::CallContext&, const app::Args&) -> Result<json> {
    return app::json_text(write_compact(program_store().history().rows()));
  }));
  // Unlike the item changes above, a successful undo answers with the store's message, not null.
  t.add(app::async_command("undo", {app::app_param()}, [](const app::CallContext& c, const app::Args&) -> Result<json> {
    TAVIX_ASSIGN_OR_RETURN(msg, program_store().undo_last(ctx_of(c)));
    return json(msg);
  }));
}

void sync_rows(app::CommandTable& t) {
  t.add(app::sync_command("get_sync_meta", {app::app_param()}, [](const app::CallContext&, const app::Args&) -> Result<json> {
    return meta_json(sync::get_sync_meta(program_store().config_dir()));
  }));
  t.add(app::sync_command(
      "set_sync_meta",
      {app::app_param(), app::opt_arg("status", ArgType::Text), app::opt_arg("error", ArgType::Text),
       app::opt_arg("serverRev", ArgType::I64), app::opt_arg("lastSyncAt", ArgType::Text),
       app::opt_arg("peers", ArgType::I64)},
      [](const app::CallContext&, const app::Args& a) -> Result<json> {
        // An argument the page leaves out goes into the patch as absent, not as an empty text or
        // 0.
        sync::SyncMetaPatch p;
        p.status = a.opt<std::string>("status");
        p.error = a.opt<std::string>("error");
        p.serverRev = a.opt<int64_t>("serverRev");
        p.lastSyncAt = a.opt<std::string>("lastSyncAt");
        p.peers = a.opt<int64_t>("peers");
        // Answers with the metadata that set_sync_meta returns, in the same form as get_sync_meta.
        return meta_json(sync::set_sync_meta(program_store().config_dir(), p));
      }));
  t.add(app::async_command("get_sync_state", {app::st_param(), app::arg("need", ArgType::TextList)},
                           [](const app::CallContext& c, const app::Args& a) -> Result<json> {
                             TAVIX_ASSIGN_OR_RETURN(
                                 snap, sync::get_sync_state(program_store(), *c.app.state,
                                                            a.at<std::vector<std::string>>("need")));
                             return app::json_text(sync::to_json_text(snap));
                           }));
  t.add(app::async_command(
      "apply_sync_state",
      {app::st_param(), app::record_arg("items", items_reader()), app::record_arg("icons", icons_reader()),
       app::record_arg("blobs", blobs_reader()), app::arg("updatedAt", ArgType::Text)},
      [](const app::CallContext& c, const app::Args& a) -> Result<json> {
        // The three cast types must match what items_reader, icons_reader and blobs_reader put
        // into the any; change a reader and its cast together, as the compiler can't check the
        // pair. The casts copy out of the const arguments, and the filled input is then moved into
        // the apply.
        sync::ApplyInput in;
        in.items = std::any_cast<const std::vector<Item>&>(a.at<std::any>("items"));
        in.icons = std::any_cast<const json&>(a.at<std::any>("icons"));
        in.blobs = std::any_cast<const std::vector<std::pair<std::string, std::string>>&>(a.at<std::any>("blobs"));
        in.updatedAt = a.at<std::string>("updatedAt");
        TAVIX_ASSIGN_OR_RETURN(res, sync::apply_sync_state(program_store(), ctx_of(c), std::move(in)));
        return app::json_text(sync::to_json_text(res));
      }));
  // Three things share this name: the helper that makes a main-thread row, the page command in
  // quotes, and the function in the sync namespace that does the work.
  t.add(app::sync_command("sync_command", {app::app_param(), app::arg("what", ArgType::Text)},
                          [](const app::CallContext& c, const app::Args& a) -> Result<json> {
                            return null_or(sync::sync_command(c.app.shell, a.at<std::string>("what")));
                          }));
}

}  // namespace

ItemStore& program_store() {
  // A function-local static is built once, by the first caller, even when several threads arrive
  // together; the others wait until it is ready.
  static ItemStore store([] {
    StoreOptions o;
    // The hook captures nothing and loads the preferences each time it runs, so a sync key changed
    // later is used without building the store again.
    o.hooks.touch_sync_meta = [] { sync::touch_sync_meta(tavix::config_dir(), prefs::load_prefs().syncKey); };
    return o;
  }());
  return store;
}

void register_store_commands(app::CommandTable& t) {
  item_rows(t);
  history_rows(t);
  sync_rows(t);
}

// Adds the migration as a named start step. It works on the same store as the commands and on the
// app's state, and it returns success without passing on any outcome of the migration.
void register_store_starts(app::FeatureStarts& starts) {
  starts.add("migrate_window_states", [](const app::AppHandle& app) -> Status {
    migrate_window_states(program_store().config_dir(), program_store(), *app.state);
    return {};
  });
}

}  // namespace tavix::store
