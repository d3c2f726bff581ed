// The program object: it owns everything that lives as long as the program
// (the task runtime, the shared state, the undo history, the item store, the
// vault, the dock strip, the panels, and the subsystems that join later), builds them
// from the desktop ports and the program's folders, installs every module
// of the module list into one wiring, and is the shell's client.
//
// A test builds one on a fake desktop in a temporary folder:
//
//   platform::FakeShell shell;
//   platform::Desktop desktop;            // no dock ports: no dock strip
//   desktop.shell = &shell;
//   app::Program p(std::move(desktop), Paths{tmp / "config", tmp / "local"});
//
// Threads: built, set up and destroyed on the main thread; the ShellClient
// methods run there too (serve_scheme moves its work to the blocking pool).
// Building it makes its language and theme (ui()) the main thread's
// (core/ui_state.h), and each ShellClient method sets them again for its
// call, so a test that builds two programs sees each speak its own.
// The object must outlive the shell's event loop; its destructor stops the
// features' threads through the exit slots' thread stops (once, on this or
// the first exit request), then the runtime (joining the pools), before
// anything else goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/env.h"
#include "core/paths.h"
#include "core/ui_state.h"
#include "history/history.h"
#include "kernel/apply_steps.h"
#include "core/clock.h"
#include "kernel/commands.h"
#include "kernel/dispatcher.h"
#include "kernel/exit.h"
#include "kernel/startup.h"
#include "kernel/wiring.h"
#include "platform/bridge.h"
#include "platform/desktop.h"
#include "platform/runtime.h"
#include "pickers/pickers.h"
#include "store/app_state.h"

namespace tavix::store {
class ConfirmedRuns;
class ItemStore;
}
namespace tavix::vault {
class VaultCore;
}
namespace tavix::dock {
class DockProgram;
class RuntimeScheduler;
}
namespace tavix::panels {
class Panels;
struct PanelDeps;
}
namespace tavix::icon {
class IconService;
}
namespace tavix::clipboard {
class ClipHistory;
}
namespace tavix::sites {
class SiteWindows;
}
namespace tavix::pagewin {
class DockMenu;
class PageWindows;
}
namespace tavix::indicators {
class HostService;
}
namespace tavix::runs {
class Runs;
}
namespace tavix::apps {
class AppsService;
}
namespace tavix::thumb {
class ThumbService;
}
namespace tavix::clipcapture {
class ClipService;
}
namespace tavix::clipdrag {
class ClipDrag;
}
namespace tavix::ocr {
class OcrEngine;
}
namespace tavix::keys {
class Keys;
}
namespace tavix::ctxmenu {
class CtxMenu;
}
namespace tavix::edge {
class EdgeProgram;
struct EdgeProgramDeps;
}
namespace tavix::agent {
class AgentServer;
}
namespace tavix::filesearch {
class FileSearch;
class SearchEngine;
}
namespace tavix::fileindex {
class FileIndex;
}

namespace tavix::downloads {
class Downloads;
}
namespace tavix::mediaweb {
class MediaWebServer;
}
namespace tavix::notes {
class NoteSearch;
}
namespace tavix::medialib {
class MediaLibrary;
}
namespace tavix::market {
class Market;
}
namespace tavix::updater {
class Updater;
}
namespace tavix::phone {
class PhoneClients;
class PhoneVolume;
class PhoneServer;
}
namespace tavix::selectmenu {
class SelectProgram;
}

namespace tavix::app {

struct ProgramOptions {
  Clock* clock = nullptr;  // nullptr: the real clock
  // Milliseconds since the Unix epoch for the clipboard history's ids and
  // times; empty: the system clock.
  std::function<std::uint64_t()> wall_ms;
  platform::TaskRuntime::Options runtime;
  // Start the prebuild thread from setup() (tests that do not want it off).
  bool delayed_prebuild = true;
  // Installs the modules; nullptr: the module list (modules.cpp). Tests
  // install rows of their own.
  std::function<void(kernel::Wiring&)> install;
  // Which rows the table takes: the page commands (the program) or any
  // (tests of the table's mechanics).
  kernel::CommandTable::Names names = kernel::CommandTable::Names::PageCommands;
  // The environment the program reads (its user's locale, the runtime
  // folder, what the indicator hosts search); empty: the process's own.
  EnvLookup env;
  // The text recogniser of the clipboard history; null: libtesseract.
  std::function<std::unique_ptr<ocr::OcrEngine>()> ocr;
  // The file search's engine, made on its thread; null: the scripted one
  // of an end-to-end run (TAVIX_E2E_FILE_ROWS), else the file index.
  std::function<std::unique_ptr<filesearch::SearchEngine>()> file_engine;
};

class Program final : public platform::ShellClient {
 public:
  Program(platform::Desktop desktop, Paths paths, ProgramOptions opts = {});
  ~Program() override;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The setup hook, called once after the dock window exists.
  Status setup();
  // The dock's page finished a load (main thread). The first one runs the
  // feature starts (kernel::StartGate) in a job posted to the main thread,
  // once setup() has succeeded; an exception out of a start ends the process
  // as a failed setup hook does.
  void dock_page_loaded();

  bool invoke(platform::CommandCall call) override;
  void serve_scheme(platform::SchemeRequest req, platform::SchemeResponder respond) override;
  void on_exit_requested() override;
  void on_window_event(const platform::WindowEvent& e) override;

  const kernel::AppHandle& handle() const { return handle_; }
  UiState& ui() { return ui_; }
  const EnvLookup& env() const { return env_; }  // what the modules read of the environment
  const Paths& paths() const { return paths_; }
  AppState& state() { return state_; }
  History& history() { return history_; }
  store::ItemStore& store() { return *store_; }
  store::ConfirmedRuns& confirmed_runs() { return *confirmed_runs_; }
  vault::VaultCore& vault() { return *vault_; }
  dock::DockProgram* dock() { return dock_.get(); }  // none without a desktop
  panels::Panels& panels() { return *panels_; }
  icon::IconService& icons() { return *icons_; }
  clipboard::ClipHistory& clip() { return *clip_; }
  sites::SiteWindows& sites() { return *sites_; }
  pagewin::DockMenu& menu() { return *menu_; }
  pagewin::PageWindows& page_windows() { return *page_windows_; }
  runs::Runs& runs() { return *runs_; }
  indicators::HostService& hosts() { return *hosts_; }
  apps::AppsService& apps() { return *apps_; }
  thumb::ThumbService& thumbs() { return *thumbs_; }
  clipcapture::ClipService& clip_service() { return *clip_service_; }
  clipdrag::ClipDrag& clip_drag() { return *clip_drag_; }
  ocr::OcrEngine& ocr() { return *ocr_; }
  keys::Keys& keys() { return *keys_; }
  edge::EdgeProgram& edge() { return *edge_; }
  ctxmenu::CtxMenu& ctx() { return *ctx_; }
  agent::AgentServer& agent() { return *agent_; }
  filesearch::FileSearch& files() { return *files_; }
  fileindex::FileIndex* file_index() { return file_index_.get(); }  // none when another engine stands in
  downloads::Downloads& downloads() { return *downloads_; }
  notes::NoteSearch& note_search() { return *note_search_; }
  medialib::MediaLibrary& media_library() { return *media_library_; }
  mediaweb::MediaWebServer& mediaweb() { return *mediaweb_; }
  market::Market& market() { return *market_; }
  updater::Updater& updater() { return *updater_; }
  // The product web site: kProductSiteUrl, or the test override read from
  // the environment (TAVIX_PRODUCT_SITE; set but empty: none), passed on as
  // a value.
  const std::string& product_site() const { return product_site_; }
  phone::PhoneClients& phone_clients() { return *phone_clients_; }
  phone::PhoneVolume& phone_volume() { return *phone_volume_; }
  phone::PhoneServer& phone() { return *phone_; }
  selectmenu::SelectProgram& select_menu() { return *select_; }
  platform::Desktop& desktop() { return desktop_; }
  // The vault's file dialogs: marked open for their owner, whose focus check
  // then counts them as its own. Null without a desktop picker.
  platform::FilePicker* vault_picker();
  const kernel::CommandTable& table() const { return table_; }
  const kernel::FeatureStarts& starts() const { return starts_; }
  const kernel::SetupServices& setup_services() const { return setup_; }
  const kernel::ExitSlots& exit_slots() const { return exit_; }
  platform::TaskRuntime& runtime() { return *runtime_; }
  Clock& clock() { return *clock_; }

 private:
  kernel::Wiring wiring();
  panels::PanelDeps panel_deps();
  edge::EdgeProgramDeps edge_deps();
  void build_ctx_menu();
  void build_sites();
  void build_page_windows();
  void build_agent();
  void build_downloads();
  void build_select_menu();
  void build_updater();

  platform::Desktop desktop_;
  pickers::OpenDialogs open_dialogs_;
  std::unique_ptr<pickers::MarkingPicker> vault_picker_;
  Paths paths_;
  Clock* clock_;
  bool delayed_prebuild_;
  EnvLookup env_;
  UiState ui_;  // before everything that may speak or paint

  AppState state_;
  History history_;
  ItemEvents item_events_;
  Listeners<const platform::WindowEvent&> window_events_;
  kernel::ThemeEvents theme_events_;
  kernel::CommandTable table_;
  kernel::FeatureStarts starts_;
  kernel::ExitSlots exit_;
  kernel::ApplySteps apply_;
  kernel::SetupServices setup_;
  kernel::StartGate start_gate_;
  kernel::Schemes schemes_;

  std::unique_ptr<store::ConfirmedRuns> confirmed_runs_;  // outlives store_ and runs_, which record and ask
  std::unique_ptr<store::ItemStore> store_;
  std::unique_ptr<vault::VaultCore> vault_;
  std::unique_ptr<dock::DockProgram> dock_;
  std::unique_ptr<dock::RuntimeScheduler> panel_timers_;
  std::unique_ptr<panels::Panels> panels_;
  // Connected phones; outlives everything that pushes to them (icons_,
  // edge_, the phone server's sessions, the runtime's site pushes).
  std::unique_ptr<phone::PhoneClients> phone_clients_;
  // "dock-phone-volume"; pushes into phone_clients_, so it goes first.
  std::unique_ptr<phone::PhoneVolume> phone_volume_;
  std::unique_ptr<icon::IconService> icons_;  // its refresh runs are jobs of runtime_
  std::unique_ptr<clipboard::ClipHistory> clip_;
  std::unique_ptr<sites::SiteWindows> sites_;
  std::unique_ptr<pagewin::DockMenu> menu_;
  std::unique_ptr<pagewin::PageWindows> page_windows_;
  std::unique_ptr<indicators::HostService> hosts_;  // outlives runs_, whose hosts it started
  std::unique_ptr<runs::Runs> runs_;  // its slow endings are jobs of runtime_
  std::unique_ptr<apps::AppsService> apps_;      // its icon extraction is a job of runtime_
  std::unique_ptr<thumb::ThumbService> thumbs_;  // used by scheme jobs of runtime_
  std::unique_ptr<clipcapture::ClipService> clip_service_;  // its worker stores into clip_
  std::unique_ptr<clipdrag::ClipDrag> clip_drag_;
  std::unique_ptr<ocr::OcrEngine> ocr_;
  std::unique_ptr<keys::Keys> keys_;  // its threads end (exit slots) before the panels and the shell go
  std::unique_ptr<edge::EdgeProgram> edge_;  // likewise
  std::unique_ptr<ctxmenu::CtxMenu> ctx_;  // the hook calls it until the hook's exit slot; its worker joins here
  std::unique_ptr<agent::AgentServer> agent_;  // its answers call the store, the runs and the runtime
  std::unique_ptr<fileindex::FileIndex> file_index_;  // read by files_' thread: goes after it
  std::unique_ptr<filesearch::FileSearch> files_;  // its thread ends in an exit slot
  std::unique_ptr<downloads::Downloads> downloads_;  // its sweep is a timer of runtime_
  std::unique_ptr<notes::NoteSearch> note_search_;  // "note-search": stopped and joined by its destructor
  std::unique_ptr<medialib::MediaLibrary> media_library_;  // scanned by jobs of runtime_
  std::unique_ptr<mediaweb::MediaWebServer> mediaweb_;  // its answers read the thumbnails and the preferences
  std::string product_site_;
  std::unique_ptr<market::Market> market_;  // its fetch is a job of runtime_
  std::unique_ptr<updater::Updater> updater_;  // its check and download are jobs of runtime_
  std::unique_ptr<phone::PhoneServer> phone_;  // its answers read the items, icons, history, media and files
  std::unique_ptr<selectmenu::SelectProgram> select_;  // its worker asks the sampler and the clipboard: goes first

  // What the delayed start-up thread keeps alive past this object.
  struct Delayed;
  std::shared_ptr<Delayed> delayed_;

  std::unique_ptr<platform::TaskRuntime> runtime_;  // destroyed first: joins every task
  kernel::AppHandle handle_;
  std::unique_ptr<kernel::Dispatcher> dispatcher_;
};

// Calls p.setup(); on failure, a returned error or an exception, writes
// "Failed to setup app: error encountered during setup hook: {e}" and ends
// the process with code 101.
void setup_or_exit(Program& p);

// The modules of this build, installed in order (modules.cpp).
void install_modules(kernel::Wiring& w, Program& program);

}  // namespace tavix::app
