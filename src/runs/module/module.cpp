/*
 * Connects the run table to the real program. make_program_runs fills a RunEnv with functions over
 * the store, the page, the blocking pool and the tools found on the PATH, and gives it to a new
 * Runs. install then exposes that object as page commands, start and exit steps and store
 * listeners. Commands that may wait answer from the blocking pool, while look-ups answer directly.
 * The handlers hold plain pointers, so the objects behind them must outlive the wiring and the run
 * table.
 */
#include "runs/module/module.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "kernel/blocking_reply.h"
#include "platform/page_hooks.h"
#include "platform/runtime.h"
#include "records/codec.h"
#include "runs/module/confirm_rows.h"
#include "store/confirmed_runs.h"
#include "store/item_store.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::runs {
namespace {
using kernel::ArgType;
using nlohmann::json;

// A system clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
std::uint64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// Work that may sleep or wait goes to the blocking pool; once that refuses
// (the program is ending) it runs on the caller.
std::function<void(std::function<void()>)> blocking_of(platform::TaskRuntime* rt) {
  return [rt](std::function<void()> fn) {
    // The work is shared because a refused spawn_blocking may already have consumed its closure;
    // the caller still needs the function to run it itself.
    auto shared = std::make_shared<std::function<void()>>(std::move(fn));
    if (!rt || !rt->spawn_blocking([shared] { (*shared)(); })) (*shared)();
  };
}

}  // namespace

bool probe_with_curl(const std::string& curl, std::string_view url) {
  if (curl.empty()) return false;
  auto r = run_capture(curl_probe_argv(curl, url));
  if (!r.ok()) return false;
  std::string out = text::utf8_lossy(r.value().out);
  std::string_view t = text::trim(out);
  // At most five digits keep v at 99999 or below, so the sum below can't overflow.
  if (t.empty() || t.size() > 5) return false;
  unsigned v = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + static_cast<unsigned>(ch - '0');
  }
  // "200" builds up as 2, 20, 200 and counts as an answer. curl writes "000" when it got no
  // response, which gives 0 and so false.
  return v > 0 && v <= 65535;
}

Result<std::string> git_with(const std::string& git, const Argv& args) {
  // An empty path means find_on_path found no git; the error then uses the system's text for a
  // missing file, with no process started.
  if (git.empty())
    return Error{tr_fmt("无法运行 git：{e}（需要安装 Git for Windows）", {{"e", std::system_category().message(ENOENT)}})};
  Argv argv{git};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_capture(argv);
  if (!r.ok()) return Error{tr_fmt("无法运行 git：{e}（需要安装 Git for Windows）", {{"e", r.error()}})};
  // Only exit code 0 is a success. For any other code both streams go to git_failure_message,
  // which prefers standard error.
  if (r.value().code == 0) return text::utf8_lossy(r.value().out);
  return Error{tr_fmt("git 失败：{msg}", {{"msg", git_failure_message(r.value().err, r.value().out)}})};
}

// store, state and clock are kept as raw pointers and used without a null check, so the caller
// must set them and keep them alive as long as the returned Runs.
std::unique_ptr<Runs> make_program_runs(ProgramRunParts parts) {
  RunEnv env;
  env.clock = parts.clock;
  env.unix_seconds = unix_now;
  env.launcher = std::make_shared<PosixLauncher>();
  store::ItemStore* st = parts.store;
  AppState* state = parts.state;
  env.find_item = [st, state](std::string_view id) { return st->find_item(*state, id); };
  env.list_items = [st, state] {
    (void)st->ensure_items_loaded(*state);  // an unreadable list leaves whatever there is
    return state->items();
  };
  platform::Shell* shell = parts.shell;
  env.push_states = [shell](std::string json_text) {
    if (shell) platform::push_page_hook(shell, platform::HookPush::RunStates, std::move(json_text));
  };
  // An empty function is replaced by one that does nothing, so a call to env.icon_refresh can't
  // throw std::bad_function_call.
  env.icon_refresh = parts.icon_refresh ? parts.icon_refresh : [](std::vector<std::string>) {};
  env.background = blocking_of(parts.runtime);
  // The tools are looked up once, here: one installed later isn't noticed by this run table.
  // Without curl each HTTP probe is simply false.
  std::string curl = find_on_path("curl", parts.path_var);
  env.probe_http = [curl](std::string_view url) { return probe_with_curl(curl, url); };
  env.connect_port = [](std::uint16_t port) { return connect_loopback(port, kConnectLimit); };
  std::string git = find_on_path("git", parts.path_var);
  env.run_git = [git](const Argv& args) { return git_with(git, args); };
  env.config_dir = parts.config_dir;
  env.path_var = parts.path_var;
  env.ssh_program = find_on_path("ssh", parts.path_var);
  env.spawn_host = std::move(parts.spawn_host);
  env.hosts_ended = std::move(parts.hosts_ended);
  // Without a ConfirmedRuns all three hooks stay empty. ask_run also needs a way to show the rows,
  // so it can be missing while run_confirmed is set.
  if (store::ConfirmedRuns* confirmed = parts.confirmed) {
    env.run_confirmed = [confirmed](const Item& item) { return confirmed->confirmed(item); };
    env.runs_known = [confirmed](const std::vector<Item>& items) { (void)confirmed->adopt_if_new(items); };
    if (auto show = std::move(parts.show_confirmation))
      env.ask_run = [show = std::move(show)](const Item& item) { show(confirm_rows(item)); };
  }
  return std::make_unique<Runs>(std::move(env));
}

// Call it once the Runs exists; each handler captures its address, not a share in it.
void install(kernel::Wiring& w, Runs& runs, store::ConfirmedRuns* confirmed) {
  Runs* r = &runs;
  kernel::CommandTable& t = w.commands;
  // The stop answers once the child's group has ended (the pause and the
  // kill take 120 ms and more): on the blocking pool, not the main thread.
  t.add(kernel::deferred_async_command("stop_item", {kernel::arg("id", ArgType::Text)},
                                       [r](kernel::CallContext c, kernel::Args a, kernel::Reply reply) {
                                         // The id is copied out of the arguments because the job
                                         // may run after this handler has returned.
                                         std::string id = a.at<std::string>("id");
                                         kernel::answer_from_blocking(c, reply, [r, id] {
                                           r->stop_item(id);
                                           return Result<json>(json(nullptr));
                                         });
                                       }));
  t.add(kernel::sync_command("get_item_log", {kernel::arg("id", ArgType::Text)},
                             [r](const kernel::CallContext&, const kernel::Args& a) -> Result<json> {
                               return json(r->item_log(a.at<std::string>("id")));
                             }));
  t.add(kernel::sync_command("list_item_states", {},
                             [r](const kernel::CallContext&, const kernel::Args&) -> Result<json> {
                               return kernel::json_text(r->states_json());
                             }));
  t.add(kernel::deferred_async_command(
      "start_item", {kernel::arg("id", ArgType::Text), kernel::opt_arg("confirm", ArgType::Text)},
      [r, confirmed](kernel::CallContext c, kernel::Args a, kernel::Reply reply) {
        std::string id = a.at<std::string>("id");
        // Looked up first, so an unknown id is rejected before any confirmation is recorded or
        // work queued.
        auto item = r->find_item(id);
        if (!item) {
          reply.reject(tr("图标不存在"));
          return;
        }
        // The confirmation window's answer: the fields it showed become the
        // user's own, unless they changed since (the start then asks again).
        // Its record then follows the item as it is now: a state applied
        // during this session never told the runs.
        if (auto shown = a.opt<std::string>("confirm"); shown && confirmed && *shown == store::run_fields_hash(*item)) {
          (void)confirmed->confirm(*item);
          r->sync_item_run(*item);
        }
        // An indicator's start only resets its record: no blocking work.
        if (item->kind == "indicator") {
          // This path calls restart_item directly, so the confirmation is checked here first: an
          // unconfirmed indicator gets the question, the caller gets a rejection, and the record
          // is not reset.
          if (confirmed && !confirmed->confirmed(*item)) {
            r->ask_confirmation(*item);
            reply.reject(unconfirmed_text(*item));
            return;
          }
          reply.answer(kernel::null_or(r->restart_item(id)));
          return;
        }
        // Other kinds may wait on processes, so the start runs on the blocking pool and the reply
        // follows its result.
        kernel::answer_from_blocking(c, reply, [r, id] { return kernel::null_or(r->start_item(id)); });
      }));
  t.add(kernel::deferred_async_command("restart_item", {kernel::arg("id", ArgType::Text)},
                                       [r](kernel::CallContext c, kernel::Args a, kernel::Reply reply) {
                                         std::string id = a.at<std::string>("id");
                                         kernel::answer_from_blocking(c, reply, [r, id] { return kernel::null_or(r->restart_item(id)); });
                                       }));
  // The step reports success whatever the single items do, so a failing item can't fail the
  // program's start here.
  w.starts.add("init_item_runs", [r](const kernel::AppHandle&) -> Status {
    r->init_item_runs();
    return {};
  });
  w.exit.add("stop_all_runs", [r](Clock&) { r->stop_all_runs(); });
  // The supervisor hands probes to the runtime: it stops before the runtime does.
  w.exit.add("stop_run_supervisor", [r](Clock&) { r->shutdown(); });
  // Saving an item passes its new fields to the run table and removing it drops its run, which
  // keeps the table in step with the store.
  w.items.item_saved.join([r](const std::string&, const Item& item) { r->sync_item_run(item); });
  w.items.item_removed.join([r](const std::string& id) { r->drop_item_run(id); });
}

}  // namespace tavix::runs
