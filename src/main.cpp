// The process entry: builds the application context (the compiled-in pages
// and the configured dock window) on a thread with an 8 MiB stack, carries
// the older identifier's folders over, starts the toolkit and the shell,
// creates the dock window once the loop runs, calls the setup hook, starts
// the features once the dock's page has loaded, and runs the loop until an
// exit request ends it.
#include <malloc.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "app/program.h"
#include "core/log.h"
#include "core/main_thread.h"
#include "core/paths.h"
#include "migrate/migrate.h"
#include "platform/gtk/assets.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/toolkit_types.h"
#include "platform/gtk/desktop_x11.h"
#include "edge/ddcutil_bus.h"
#include "platform/gtk/site_views_gtk.h"

namespace {

using tavix::platform::gtk::AssetStore;
using tavix::platform::gtk::GtkShell;

constexpr int kFatalExit = 101;
constexpr size_t kContextStack = 8u * 1024 * 1024;
constexpr int kDockWidth = 64;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  _exit(kFatalExit);
}

// The application context: what the program was built with. Built before
// anything else; a broken build (a page asset missing or corrupt) ends here.
struct AppContext {
  std::unique_ptr<AssetStore> assets;
  std::string error;
};

void* build_context(void* arg) {
  auto* ctx = static_cast<AppContext*>(arg);
  try {
    ctx->assets = std::make_unique<AssetStore>(tavix::platform::gtk::embedded_ui_assets());
    for (const char* required : {"index.html", "bridge.js"}) {
      if (!ctx->assets->get(required)) ctx->error = std::string("the page asset ") + required + " is missing or corrupt";
    }
  } catch (const std::exception& e) {
    ctx->error = e.what();
  } catch (...) {
    ctx->error = "unknown error";
  }
  return nullptr;
}

AppContext make_context() {
  AppContext ctx;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t t;
  int rc = pthread_create(&t, &attr, build_context, &ctx);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(t, nullptr);
  if (!ctx.error.empty()) fatal("error while creating the application context: " + ctx.error);
  return ctx;
}

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fatal(std::string("cannot read ") + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The dock strip until the dock bar places it: the right edge of the primary
// monitor, 64 px wide, full height.
tavix::platform::WindowOptions dock_window_options() {
  tavix::platform::WindowOptions o;
  o.label = "dock";
  o.page = "index.html";
  o.title = "TavixDock";
  auto mon = tavix::platform::gtk::primary_monitor_rect().value_or(tavix::platform::Rect{0, 0, 1920, 1080});
  o.width = kDockWidth;
  o.height = mon.height;
  o.x = mon.x + mon.width - kDockWidth;
  o.y = mon.y;
  o.decorations = false;
  o.resizable = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.role = tavix::platform::WindowRole::Dock;
  // Shown by the dock bar once it stands in its band.
  o.visible = false;
  return o;
}

struct Running {
  std::unique_ptr<GtkShell> shell;
  std::unique_ptr<tavix::app::Program> program;
  bool dock_loaded = false;  // a load that ended before the program existed
};

// Called once the loop runs: the configured window, the desktop ports on it,
// the program object, then the setup hook. No page call can arrive before
// this returns: the pages load from the loop.
void ready(Running* p);

gboolean on_ready(gpointer data) {
  // Nothing may unwind into the toolkit's C frames: an exception here ends
  // start-up as a failed setup hook does.
  try {
    ready(static_cast<Running*>(data));
  } catch (const std::exception& e) {
    fatal("Failed to setup app: error encountered during setup hook: " + std::string(e.what()));
  } catch (...) {
    fatal("Failed to setup app: error encountered during setup hook: unknown exception");
  }
  return G_SOURCE_REMOVE;
}

void ready(Running* p) {
  tavix::platform::WindowOptions dock = dock_window_options();
  // The feature starts wait for the dock's page (Program::dock_page_loaded).
  dock.on_page_load = [p](std::string_view event) {
    if (event != "Finished") return;
    p->dock_loaded = true;
    if (p->program) p->program->dock_page_loaded();
  };
  if (auto st = p->shell->create_window(dock); !st) {
    fatal("Failed to setup app: error encountered during setup hook: " + st.error());
  }
  auto desktop = tavix::platform::gtk::make_gtk_desktop(*p->shell, {"dock"});
  desktop.edge.ddc = std::make_unique<tavix::edge::DdcutilBus>();
  desktop.sites = tavix::platform::gtk::make_site_views(*p->shell, (tavix::local_dir() / "sites").string());
  p->program = std::make_unique<tavix::app::Program>(std::move(desktop), tavix::environment_paths());
  p->shell->set_client(p->program.get());
  tavix::app::setup_or_exit(*p->program);
  if (p->dock_loaded) p->program->dock_page_loaded();
  // Test hook (only with TAVIX_EXTRA_WINDOW set): one more window of the program.
  if (const char* extra = std::getenv("TAVIX_EXTRA_WINDOW"); extra && *extra) {
    tavix::platform::WindowOptions o;
    o.label = "e2e-extra";
    o.page = extra;
    o.width = 480;
    o.height = 360;
    o.x = 100;
    o.y = 100;
    if (auto st = p->shell->create_window(o); !st) tavix::log_line("shell", "extra window: " + st.error());
  }
}

gboolean on_signal(gpointer data) {
  static_cast<GtkShell*>(data)->request_exit(0);
  return G_SOURCE_CONTINUE;
}

// A failure that escapes start-up on the main thread: its message, then
// exit code 101 (never an abort with a core dump).
[[noreturn]] void on_terminate() {
  std::string what = "unknown exception";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
    }
  }
  fatal("fatal: uncaught exception: " + what);
}

int run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
  // The vault's passwords and keys pass through this process: no core dump
  // of it, and no other process of the user may attach to it or read its
  // memory. Before any thread starts, so every thread is covered. Programs
  // it starts are dumpable again after their exec. (The sanitizers' leak
  // check attaches from a task of its own; it makes the process dumpable
  // for that moment itself.)
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) std::perror("prctl(PR_SET_DUMPABLE)");
  // Blocks of 128 KiB and more get their own mapping, given back to the
  // system when freed. Fixing the threshold also turns off glibc's sliding
  // one, which after the first large free would keep 1 MiB request bodies
  // and the 19 MiB working areas of password derivations in the heap for
  // good, so a burst of them left the program hundreds of MiB larger.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  tavix::mark_main_thread();
  std::set_terminate(on_terminate);
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    fatal(std::string("start-up failed: ") + e.what());
  } catch (...) {
    fatal("start-up failed: unknown exception");
  }
}

namespace {

int run(int argc, char** argv) {
  AppContext ctx = make_context();
  // Before anything opens the data folders (the web view profile below included).
  tavix::migrate::migrate_profile(tavix::kAppId);
  if (!gtk_init_check(&argc, &argv)) fatal("failed to build the application: cannot open the display");

  tavix::platform::gtk::ShellOptions opts;
  opts.data_dir = (tavix::local_dir() / tavix::migrate::kProfileDir).string();
  // Test hooks: off unless the test environment sets them.
  if (const char* script = std::getenv("TAVIX_E2E_SCRIPT"); script && *script) {
    opts.test_mode = true;
    opts.test_script = read_text(script);
  }
  if (const char* script = std::getenv("TAVIX_E2E_PANEL_SCRIPT"); script && *script && opts.test_mode)
    opts.test_panel_script = read_text(script);

  Running p;
  p.shell = std::make_unique<GtkShell>(*ctx.assets, std::move(opts));

  // A termination request from the system is an exit request like any other.
  g_unix_signal_add(SIGTERM, on_signal, p.shell.get());
  g_unix_signal_add(SIGINT, on_signal, p.shell.get());
  g_idle_add(on_ready, &p);

  int code = p.shell->run();
  // Feature threads may still be running; end the process without unwinding
  // objects they may use.
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace
