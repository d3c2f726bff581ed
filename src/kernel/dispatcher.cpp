#include "kernel/dispatcher.h"

#include <optional>

#include "kernel/byte_arg.h"
#include "kernel/secret_payload.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "json/strict.h"
#include "platform/runtime.h"

namespace tavix::kernel {

using nlohmann::json;

Dispatcher::Dispatcher(CommandTable& table, AppHandle app) : table_(table), app_(app) { table.freeze(); }

namespace {

// The parsed payload of a call; a secret row's tree has its strings wiped
// before it is freed, whichever way the call ends.
struct PayloadTree {
  bool secret = false;
  json value;
  ~PayloadTree() {
    if (secret) wipe_json_strings(value);
  }
};

// The payload text as JSON; false when it is unreadable.
bool read_payload(std::string_view text, PayloadTree& tree) {
  if (tree.secret) return parse_secret_payload(text, tree.value);
  auto parsed = tavix::json::parse_generic(text);
  if (!parsed.ok()) return false;
  tree.value = std::move(parsed).value();
  return true;
}

}  // namespace

void run_command(const CommandRow& row, const AppHandle& app, std::string_view payload, bool is_bytes,
                 const std::string& window, const Reply& reply) {
  bool reads_payload = false;
  const Param* bytes_param = nullptr;
  for (const Param& p : row.params) {
    reads_payload = reads_payload || p.kind == ParamKind::Arg;
    if (p.kind == ParamKind::Arg && p.type == ArgType::Bytes) bytes_param = &p;
  }
  // A byte array goes from the text straight into a buffer; the rest of
  // the payload, without it, is read as usual.
  std::optional<ByteSplit> split;
  if (bytes_param && !is_bytes) split = split_byte_arg(payload, bytes_param->key);
  std::string_view text = split ? std::string_view(split->rest) : payload;

  // A handler without arguments never looks at the payload, so any payload
  // (a byte body included) is accepted.
  PayloadTree tree;
  tree.secret = carries_secrets(row);
  const json* body = &tree.value;
  if (reads_payload) {
    if (is_bytes) {
      body = nullptr;
    } else if (!read_payload(text, tree)) {
      // The strict reader bounds the nesting: a value thousands of levels
      // deep would otherwise exhaust a worker's stack in whatever copies it.
      // Refused with the ordinary reader's words (a page never sends a
      // secret that way, so its copies do not matter here).
      if (tavix::json::nests_deeper_than(text)) {
        std::string key;
        for (const Param& p : row.params)
          if (p.kind == ParamKind::Arg && key.empty()) key = p.key;
        auto parsed = tavix::json::parse_generic(text);
        reply.reject(invalid_args_text(key, row.name, parsed.ok() ? std::string("parse error") : parsed.error()));
        return;
      }
      tree.value = nullptr;  // unreadable text: an argument object with no members
    }
  }
  auto args = read_args(row, body, window, split ? &split->bytes : nullptr);
  // The arguments hold their own copies now.
  if (tree.secret) wipe_json_strings(tree.value);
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

bool Dispatcher::invoke(platform::CommandCall call) {
  const CommandRow* row = table_.find(call.name);
  if (row == nullptr) return false;
  Reply reply(row->name, std::move(call.respond), std::move(call.respond_secret));
  if (carries_secrets(*row)) {
    // The text moves into wiping memory at once; the call's copy is wiped.
    SecretString payload = secret(call.payload);
    wipe(call.payload);
    if (row->kind != CommandKind::Async) {
      run_command(*row, app_, view(payload), call.is_bytes, call.window_label, reply);
      wipe(payload);
      return true;
    }
    if (!app_.runtime) return true;
    app_.runtime->spawn([row, app = app_, payload = std::move(payload), is_bytes = call.is_bytes,
                         window = std::move(call.window_label), reply = std::move(reply)]() mutable {
      run_command(*row, app, view(payload), is_bytes, window, reply);
      wipe(payload);
    });
    return true;
  }
  if (row->kind != CommandKind::Async) {
    run_command(*row, app_, call.payload, call.is_bytes, call.window_label, reply);
    return true;
  }
  // A refused task (runtime stopping) is destroyed unrun; the reply inside
  // it then answers with its "ended without an answer" error, as it does
  // without a runtime to run it on.
  if (!app_.runtime) return true;
  app_.runtime->spawn([row, app = app_, payload = std::move(call.payload), is_bytes = call.is_bytes,
                       window = std::move(call.window_label), reply = std::move(reply)] {
    run_command(*row, app, payload, is_bytes, window, reply);
  });
  return true;
}

}  // namespace tavix::kernel
