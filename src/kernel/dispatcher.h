// Routes page calls to command rows.
//
// Threads: invoke() runs on the main thread. Sync and dispatcher-answered
// rows run inside it; async rows are moved into a worker-pool task and
// answered from there. The dispatcher keeps no state between calls and takes
// no lock; the table is frozen before the first call.
//
// A row that carries secrets (carries_secrets) has its payload moved into
// wiping memory as the call arrives, the call's own text wiped, and its
// arguments read without copies left behind (commands.h, "Secrets").
#pragma once

#include "platform/bridge.h"
#include "kernel/commands.h"

namespace tavix::kernel {

class Dispatcher {
 public:
  // table is frozen here; it and everything in app must outlive the
  // dispatcher and every task it started.
  Dispatcher(CommandTable& table, AppHandle app);

  // False when no row has the name (the bridge then answers
  // "Command {name} not found"). True: the call is answered exactly once,
  // now (sync) or later (async).
  bool invoke(platform::CommandCall call);

 private:
  const CommandTable& table_;
  AppHandle app_;
};

// Runs one row for one call and answers through reply: reads the parameters,
// then calls the handler. Exposed for the async task and for tests.
void run_command(const CommandRow& row, const AppHandle& app, std::string_view payload, bool is_bytes,
                 const std::string& window, const Reply& reply);

}  // namespace tavix::kernel
