#include "app/dispatcher.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "platform/runtime.h"

namespace tavix::app {

using nlohmann::json;

Dispatcher::Dispatcher(CommandTable& table, AppHandle app) : table_(table), app_(app) { table.freeze(); }

void run_command(const CommandRow& row, const AppHandle& app, const std::string& payload, bool is_bytes,
                 const std::string& window, const Reply& reply) {
  bool reads_payload = false;
  for (const Param& p : row.params) reads_payload = reads_payload || p.kind == ParamKind::Arg;

  // A handler without arguments never looks at the payload, so any payload
  // (a byte body included) is accepted.
  json value;
  const json* body = &value;
  if (reads_payload) {
    if (is_bytes) {
      body = nullptr;
    } else {
      value = json::parse(payload, nullptr, /*allow_exceptions=*/false);
      if (value.is_discarded()) value = nullptr;  // unreadable text: an argument object with no members
    }
  }
  auto args = read_args(row, body, window);
  if (!args.ok()) {
    reply.reject(args.error());
    return;
  }
  CallContext ctx{app, row.name, window};
  try {
    if (row.deferred) {
      row.deferred(std::move(ctx), std::move(args).value(), reply);
    } else {
      reply.answer(row.handler(ctx, args.value()));
    }
  } catch (const std::exception& e) {
    // Handlers report failures as values; an escaped exception is a bug, but
    // the page still gets its one answer and the program keeps running.
    log_line("app", "command " + row.name + " threw: " + e.what());
    reply.reject("command " + row.name + " failed: " + e.what());
  }
}

bool Dispatcher::invoke(CommandCall call) {
  const CommandRow* row = table_.find(call.name);
  if (row == nullptr) return false;
  Reply reply(row->name, std::move(call.respond), std::move(call.respond_secret));
  if (row->kind != CommandKind::Async) {
    run_command(*row, app_, call.payload, call.is_bytes, call.window_label, reply);
    return true;
  }
  // A refused task (runtime stopping) is destroyed unrun; the reply inside
  // it then answers with its "ended without an answer" error.
  app_.runtime->spawn([row, app = app_, payload = std::move(call.payload), is_bytes = call.is_bytes,
                       window = std::move(call.window_label), reply = std::move(reply)] {
    run_command(*row, app, payload, is_bytes, window, reply);
  });
  return true;
}

}  // namespace tavix::app
