#include "app/program.h"

#include <exception>
#include <system_error>
#include <map>
#include <thread>

#include "clipboard/history.h"
#include "core/answer_once.h"
#include "core/log.h"
#include "dock_commands/dock_program.h"
#include "panels/panels.h"
#include "icon/local_ref.h"
#include "icon/service.h"
#include "keys/keys.h"
#include "keys_commands/keys_commands.h"
#include "platform/page_hooks.h"
#include "store/item_store.h"
#include "vault/vault_core.h"

namespace tavix::app {

struct Program::Delayed {
  kernel::SetupServices setup;
  kernel::Clock* clock = nullptr;
  std::atomic<bool> running{true};  // false once the program is being destroyed
};

Program::Program(platform::Desktop desktop, Paths paths, ProgramOptions opts)
    : desktop_(std::move(desktop)),
      paths_(std::move(paths)),
      clock_(opts.clock ? opts.clock : &kernel::real_clock()),
      delayed_prebuild_(opts.delayed_prebuild),
      table_(opts.names),
      delayed_(std::make_shared<Delayed>()) {
  // First: the dock's timers run on it. Its continuations that return to the
  // main thread go through the shell.
  if (!opts.runtime.post_main && desktop_.shell) {
    platform::Shell* shell = desktop_.shell;
    opts.runtime.post_main = [shell](std::function<void()> fn) { (void)shell->post_to_main(std::move(fn)); };
  }
  runtime_ = std::make_unique<platform::TaskRuntime>(std::move(opts.runtime));

  store::StoreOptions so;
  so.config_dir = paths_.config;
  so.history = &history_;
  so.events = &item_events_;
  store_ = std::make_unique<store::ItemStore>(std::move(so));
  vault_ = std::make_unique<vault::VaultCore>(vault::default_vault_env(desktop_.shell, paths_.config));
  dock_ = dock::DockProgram::build(desktop_, paths_.config, *runtime_);
  panel_timers_ = std::make_unique<dock::RuntimeScheduler>(*runtime_);
  panels_ = std::make_unique<panels::Panels>(panel_deps());
  icon::IconService::Options io;
  io.config = paths_.config;
  io.program_folder = icon::program_dir();
  io.shell = desktop_.shell;
  io.runtime = runtime_.get();
  io.items = [this] {
    (void)store_->ensure_items_loaded(state_);  // an error leaves whatever list there is
    return state_.items();
  };
  // Run states join with the item runs; until then no item has a detected address.
  io.run_urls = [] { return std::map<std::string, std::string>{}; };
  // Connected phones join with the phone server; until then nobody is told.
  io.phone_push_sites = [] {};
  icons_ = std::make_unique<icon::IconService>(std::move(io));
  clipboard::ClipHistoryOptions co;
  co.config_dir = paths_.config;
  co.now_ms = std::move(opts.wall_ms);
  if (platform::Shell* shell = desktop_.shell)
    co.push_rows = [shell](std::string rows) { platform::push_page_hook(shell, platform::HookPush::ClipRows, std::move(rows)); };
  clip_ = std::make_unique<clipboard::ClipHistory>(std::move(co));
  keys_ = std::make_unique<keys::Keys>(keys::program_keys_deps(desktop_, panels_.get(), paths_.config, clock_));
  handle_ = kernel::AppHandle{desktop_.shell, &state_, runtime_.get(), &paths_, &apply_};

  kernel::Wiring w = wiring();
  if (opts.install)
    opts.install(w);
  else
    install_modules(w, *this);
  dispatcher_ = std::make_unique<kernel::Dispatcher>(table_, handle_);
}

Program::~Program() {
  delayed_->running.store(false);
  // Tasks refer to the table, the state and the shell: finish them first.
  dispatcher_.reset();
  // The key threads toggle panels and post to the shell: they end first.
  keys_.reset();
  // Running downloads end now, so joining the refresh jobs is quick.
  if (icons_) icons_->stop();
  runtime_.reset();
}

// The panels stand against the dock's monitor, band and work area as the
// bar knows them; without a dock bar nothing is known and nothing moves.
panels::PanelDeps Program::panel_deps() {
  panels::PanelDeps d;
  d.shell = desktop_.shell;
  d.control = desktop_.windows.get();
  d.look = desktop_.look.get();
  d.timers = panel_timers_.get();
  d.clock = clock_;
  d.config = paths_.config;
  // The sampler belongs to the key features, built after the panels.
  d.sample_selection = [this]() -> std::optional<std::string> {
    return keys_ ? keys_->selection_for_search() : std::nullopt;
  };
  if (dock_) {
    dock::DockBar* bar = &dock_->bar();
    d.geometry = [bar] {
      windows::DockGeometry g;
      g.monitor = bar->dock_monitor_rect();
      g.work = bar->dock_monitor_work_area();
      g.strip = bar->dock_strip_rect();
      g.edge = bar->current_edge();
      return g;
    };
    d.effective_light = [bar] { return bar->theme().effective_light(); };
  }
  return d;
}

kernel::Wiring Program::wiring() {
  return kernel::Wiring{table_,         starts_,        exit_,         apply_, setup_, schemes_, item_events_,
                        window_events_, theme_events_,  *desktop_.events, handle_};
}

bool Program::invoke(platform::CommandCall call) { return dispatcher_->invoke(std::move(call)); }

Status Program::setup() {
  TAVIX_TRY(kernel::setup_app(handle_, setup_, starts_));
  if (delayed_prebuild_) {
    // Detached and unnamed, nobody waits for it. It keeps the services
    // alive through `delayed`; the handle's targets live as long as this
    // object, which lives for the whole event loop, and it builds nothing
    // more once this object is being destroyed.
    delayed_->setup = setup_;
    delayed_->clock = clock_;
    auto delayed = delayed_;
    kernel::AppHandle app = handle_;
    try {
      std::thread([delayed, app] { kernel::delayed_startup(app, delayed->setup, *delayed->clock, &delayed->running); })
          .detach();
    } catch (const std::system_error&) {
      kernel::fatal("failed to spawn thread");
    }
  }
  return {};
}

void setup_or_exit(Program& p) {
  Status s;
  // An exception out of the hook (a start that throws) ends the process
  // like a returned error, with its message, instead of an abort.
  try {
    s = p.setup();
  } catch (const std::exception& e) {
    kernel::fatal(kernel::setup_failure_text(e.what()));
  } catch (...) {
    kernel::fatal(kernel::setup_failure_text("unknown exception"));
  }
  if (!s.ok()) kernel::fatal(kernel::setup_failure_text(s.error()));
}

void Program::on_exit_requested() { exit_.run_all(*clock_); }

void Program::on_window_event(const platform::WindowEvent& e) { window_events_.notify(e); }

namespace {
// A scheme request's responder, answered exactly once: the first answer
// wins; dropped unanswered (a refused job, a responder that throws), it
// answers 500.
using OnceResponder = AnswerOnce<platform::SchemeResponse>;

OnceResponder once_responder(platform::SchemeResponder r) {
  return OnceResponder(std::move(r), [](const platform::SchemeResponder& send) {
    platform::SchemeResponse resp;
    resp.status = 500;
    resp.reason = "Internal Server Error";
    send(std::move(resp));
  });
}

platform::SchemeResponse not_found() {
  platform::SchemeResponse r;
  r.status = 404;
  r.reason = "Not Found";
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = "not found";
  return r;
}
}  // namespace

void Program::serve_scheme(platform::SchemeRequest req, platform::SchemeResponder respond) {
  OnceResponder once = once_responder(std::move(respond));
  const kernel::SchemeFn* fn = nullptr;
  if (req.scheme == "tavixfile") fn = &schemes_.file;
  if (req.scheme == "tavixthumb") fn = &schemes_.thumb;
  kernel::AppHandle app = handle_;
  // A refused job (runtime stopping) is destroyed with its responder, which
  // then answers 500.
  runtime_->spawn_blocking([app, fn, req = std::move(req), once = std::move(once)] {
    try {
      once(fn && *fn ? (*fn)(app, req) : not_found());
    } catch (const std::exception& e) {
      log_line("app", std::string("scheme responder threw: ") + e.what());
    }
  });
}

}  // namespace tavix::app
