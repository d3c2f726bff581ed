#include "app/application.h"

#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "dock/program.h"
#include "filesearch/scheme_handler.h"
#include "i18n/theme.h"
#include "prefs/broadcast.h"

namespace tavix::app {

struct ProgramApp::Shared {
  SetupServices setup;
  FeatureStarts starts;
  ExitSteps exit;
  Clock* clock = nullptr;
  SchemeFn file_scheme;
  SchemeFn thumb_scheme;
  bool delayed_prebuild = true;
  std::function<void(bool)> follow_system_theme;
  std::function<void(bool)> apply_backdrops;
  std::atomic<bool> running{true};  // false once the application is being destroyed
};

ProgramApp::ProgramApp(platform::Shell& shell, AppOptions opts)
    : shell_(shell),
      shared_(std::make_shared<Shared>()),
      state_(std::make_unique<AppState>()),
      table_(std::make_unique<CommandTable>()) {
  shared_->setup = std::move(opts.setup);
  shared_->starts = std::move(opts.starts);
  shared_->exit = std::move(opts.exit);
  shared_->clock = opts.clock ? opts.clock : &real_clock();
  shared_->file_scheme = std::move(opts.file_scheme);
  shared_->thumb_scheme = std::move(opts.thumb_scheme);
  shared_->delayed_prebuild = opts.delayed_prebuild;
  shared_->follow_system_theme = std::move(opts.follow_system_theme);
  shared_->apply_backdrops = std::move(opts.apply_backdrops);
  if (!opts.runtime.post_main) {
    platform::Shell* shell = &shell_;
    opts.runtime.post_main = [shell](std::function<void()> fn) { (void)shell->post_to_main(std::move(fn)); };
  }
  runtime_ = std::make_unique<platform::TaskRuntime>(std::move(opts.runtime));
  handle_ = AppHandle{&shell_, state_.get(), runtime_.get()};
  if (opts.register_commands)
    opts.register_commands(*table_);
  else
    register_builtin_commands_on(*table_, &shell_);
  dispatcher_ = std::make_unique<Dispatcher>(*table_, handle_);
}

ProgramApp::~ProgramApp() {
  shared_->running.store(false);
  // Tasks refer to the table, the state and the shell: finish them first.
  runtime_.reset();
}

bool ProgramApp::invoke(CommandCall call) { return dispatcher_->invoke(std::move(call)); }

Status ProgramApp::setup() {
  TAVIX_TRY(setup_app(handle_, shared_->setup, shared_->starts));
  if (shared_->delayed_prebuild) {
    // Detached and unnamed, nobody waits for it. It keeps the services
    // alive through `shared`; the handle's targets live as long as this
    // object, which lives for the whole event loop, and it builds nothing
    // more once this object is being destroyed.
    auto shared = shared_;
    AppHandle app = handle_;
    try {
      std::thread([shared, app] { delayed_startup(app, shared->setup, *shared->clock, &shared->running); }).detach();
    } catch (const std::system_error&) {
      fatal("failed to spawn thread");
    }
  }
  return {};
}

void ProgramApp::on_exit_requested() { run_exit_sequence(shared_->exit, *shared_->clock); }

void ProgramApp::on_window_event(const platform::WindowEvent& e) {
  if (e.kind != platform::WindowEventKind::ThemeChanged) return;
  // The shell reports the change once per window: only the first one flips.
  const char* before = resolved_theme();
  SYSTEM_LIGHT.store(e.flag);
  if (shared_->follow_system_theme) shared_->follow_system_theme(e.flag);
  const char* after = resolved_theme();
  if (std::strcmp(before, after) == 0) return;
  if (shared_->apply_backdrops) shared_->apply_backdrops(std::strcmp(after, "light") == 0);
  prefs::broadcast_prefs(handle_);
}

namespace {
// A scheme request's responder, answered exactly once: the first answer
// wins; dropped unanswered (a refused job, a responder that throws), it
// answers 500.
class OnceResponder {
 public:
  explicit OnceResponder(SchemeResponder r) : s_(std::make_shared<State>()) { s_->r = std::move(r); }
  void operator()(SchemeResponse resp) const {
    if (!s_->done.exchange(true)) s_->r(std::move(resp));
  }

 private:
  struct State {
    SchemeResponder r;
    std::atomic<bool> done{false};
    ~State() {
      if (!done.load() && r) {
        SchemeResponse resp;
        resp.status = 500;
        resp.reason = "Internal Server Error";
        r(std::move(resp));
      }
    }
  };
  std::shared_ptr<State> s_;
};

SchemeResponse not_found() {
  SchemeResponse r;
  r.status = 404;
  r.reason = "Not Found";
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = "not found";
  return r;
}
}  // namespace

void ProgramApp::serve_scheme(SchemeRequest req, SchemeResponder respond) {
  OnceResponder once(std::move(respond));
  const SchemeFn* fn = nullptr;
  if (req.scheme == "tavixfile") fn = &shared_->file_scheme;
  if (req.scheme == "tavixthumb") fn = &shared_->thumb_scheme;
  auto shared = shared_;
  AppHandle app = handle_;
  // A refused job (runtime stopping) is destroyed with its responder, which
  // then answers 500.
  runtime_->spawn_blocking([shared, app, fn, req = std::move(req), once = std::move(once)] {
    try {
      once(fn && *fn ? (*fn)(app, req) : not_found());
    } catch (const std::exception& e) {
      log_line("app", std::string("scheme responder threw: ") + e.what());
    }
  });
}

std::unique_ptr<ProgramApp> make_program_app(platform::Shell& shell, AppOptions opts) {
  return std::make_unique<ProgramApp>(shell, std::move(opts));
}

void attach_dock_theme(AppOptions& opts, std::function<dock::DockBar*()> bar) {
  opts.follow_system_theme = [bar](bool system_light) {
    if (dock::DockBar* b = bar()) {
      b->theme().set_system_light(system_light);
      b->theme().set_pref(THEME_PREF.load());
    }
  };
  // The dock is the one window with a backdrop so far.
  opts.apply_backdrops = [bar](bool) {
    if (dock::DockBar* b = bar()) b->apply_dock_backdrop();
  };
}

std::unique_ptr<Application> make_application(platform::Shell& shell) {
  AppOptions opts;
  register_builtin_starts(opts.starts);
  register_builtin_setup(opts.setup);
  register_builtin_apply_steps();
  opts.exit = default_exit_steps();
  attach_dock_theme(opts, dock::dock_bar);
  opts.file_scheme = filesearch::serve_file_scheme;
  return make_program_app(shell, std::move(opts));
}

void setup_or_exit(Application& app) {
  Status s = app.setup();
  if (!s.ok()) fatal(setup_failure_text(s.error()));
}

}  // namespace tavix::app
