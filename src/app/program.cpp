#include "app/program.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <map>
#include <thread>

#include "agent/discovery.h"
#include "agent/server.h"
#include "mediaweb/server.h"
#include "phone/server.h"
#include "apps/service.h"
#include "core/app_version.h"
#include "clipboard/history.h"
#include "clipcapture/service.h"
#include "clipdrag/drag.h"
#include "ocr/engine.h"
#include "core/answer_once.h"
#include "core/env.h"
#include "core/log.h"
#include "core/run_captured.h"
#include "i18n/i18n.h"
#include "i18n/lang.h"
#include "dock/module/module.h"
#include "downloads/downloads.h"
#include "curl/curl_get.h"
#include "market/market.h"
#include "records/prefs.h"
#include "notes/search.h"
#include "medialib/library.h"
#include "medialib/module/module.h"
#include "panels/panels.h"
#include "icon/local_ref.h"
#include "icon/service.h"
#include "pagewin/dock_menu.h"
#include "pagewin/page_windows.h"
#include "keys/keys.h"
#include "keys/module/module.h"
#include "ctxmenu/ctx_menu.h"
#include "prefs/prefs_file.h"
#include "edge/module/module.h"
#include "filesearch/ansi_text.h"
#include "filesearch/file_search.h"
#include "filesearch/scripted_engine.h"
#include "fileindex/file_index.h"
#include "fileindex/roots.h"
#include "platform/page_hooks.h"
#include "phone/clients.h"
#include "phone/volume.h"
#include "indicators/module/module.h"
#include "runs/runs.h"
#include "runs/module/module.h"
#include "store/confirmed_runs.h"
#include "store/item_store.h"
#include "thumb/thumbs.h"
#include "vault/vault_core.h"
#include "sites/site_windows.h"
#include "selectmenu/normalize.h"
#include "selectmenu/select_program.h"
#include "platform/window_facts.h"
#include "browser/browser.h"
#include "platform/main_call.h"
#include "websearch/search_url.h"
#include <unistd.h>
#include "updater/updater.h"

namespace tavix::app {

namespace {

// The product web site, without a trailing "/": TAVIX_PRODUCT_SITE when set
// (the tests' loopback product server; set but empty: no product site at all,
// for test programs, which must never reach the real one), else the built-in one.
std::string product_site_of(const EnvLookup& env) {
  auto set = env ? env("TAVIX_PRODUCT_SITE") : std::nullopt;
  if (!set) return std::string(kProductSiteUrl);
  std::string site = *set;
  while (!site.empty() && site.back() == '/') site.pop_back();
  return site;
}

std::vector<std::filesystem::path> data_dirs_of(const std::vector<std::filesystem::path>& app_roots) {
  std::vector<std::filesystem::path> out;
  for (const auto& r : app_roots) out.push_back(r.parent_path());
  return out;
}

// The desktop's folders come from its environment variables (the XDG
// base-directory rules).
std::filesystem::path desktop_thumbnail_cache() {
  auto cache = env_value("XDG_CACHE_HOME");
  if (cache && !cache->empty() && (*cache)[0] == '/') return std::filesystem::path(*cache) / "thumbnails";
  auto home = env_value("HOME");
  if (home && !home->empty()) return std::filesystem::path(*home) / ".cache" / "thumbnails";
  return {};
}

// The hosts' private request folders go under the user's runtime folder,
// else the temporary folder.
std::filesystem::path runtime_files_parent(const EnvLookup& env) {
  if (auto run = env("XDG_RUNTIME_DIR"); run && !run->empty()) return *run;
  std::error_code ec;
  auto t = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : t;
}

// The file search: its engine (the given one; in an end-to-end run the
// scripted one over the rows of TAVIX_E2E_FILE_ROWS), favorites.json in the
// configuration folder, the legacy code page of the user's locale.
filesearch::FileSearchDeps file_search_deps(const EnvLookup& env, const Paths& paths, Clock* clock,
                                            filesearch::EngineFactory engine) {
  filesearch::FileSearchDeps d;
  d.engine = std::move(engine);
  auto rows = env("TAVIX_E2E_FILE_ROWS");
  if (!d.engine && env("TAVIX_E2E") == std::optional<std::string>("1") && rows && !rows->empty()) {
    d.engine = [file = *rows]() -> std::unique_ptr<filesearch::SearchEngine> {
      auto read = filesearch::read_scripted_rows(file);
      if (!read.ok()) log_line("e2e", read.error());
      return std::make_unique<filesearch::ScriptedEngine>(
          filesearch::match_rows_script(read.ok() ? *read : std::vector<filesearch::ScriptedRow>{}));
    };
  }
  d.clock = clock;
  if (!paths.config.empty()) d.favorites_file = paths.config / "favorites.json";
  d.codeset = filesearch::ansi_codeset(env("LC_ALL").value_or(""), env("LC_CTYPE").value_or(""),
                                       env("LANG").value_or(""));
  return d;
}

// The file index: the roots of TAVIX_FILE_INDEX_ROOTS (colon-separated;
// tests and benchmarks), else the home folder and the local mounts; its
// saved table in the local data folder.
fileindex::FileIndexOptions file_index_options(const EnvLookup& env, const Paths& paths, Clock* clock) {
  fileindex::FileIndexOptions o;
  auto list = env("TAVIX_FILE_INDEX_ROOTS");
  if (list && !list->empty())
    o.roots = fileindex::roots_from_list(*list);
  else
    o.roots = fileindex::default_roots(fileindex::read_mountinfo(), env("HOME").value_or(""));
  if (!paths.local.empty()) o.saved = paths.local / std::string(fileindex::kSavedTableFile);
  o.clock = clock;
  // An end-to-end run holds every walk while the file TAVIX_E2E_INDEX_HOLD
  // exists, to ask the saved table before the walk ends.
  auto hold = env("TAVIX_E2E_INDEX_HOLD");
  if (env("TAVIX_E2E") == std::optional<std::string>("1") && hold && !hold->empty())
    o.folder_listed = [file = std::filesystem::path(*hold)](std::string_view) {
      std::error_code ec;
      while (std::filesystem::exists(file, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
  return o;
}

}  // namespace

struct Program::Delayed {
  kernel::SetupServices setup;
  Clock* clock = nullptr;
  std::atomic<bool> running{true};  // false once the program is being destroyed
};

Program::Program(platform::Desktop desktop, Paths paths, ProgramOptions opts)
    : desktop_(std::move(desktop)),
      paths_(std::move(paths)),
      clock_(opts.clock ? opts.clock : &real_clock()),
      delayed_prebuild_(opts.delayed_prebuild),
      env_(opts.env ? std::move(opts.env) : EnvLookup(env_value)),
      ui_(system_ui_locale(env_)),
      table_(opts.names),
      delayed_(std::make_shared<Delayed>()) {
  // The main thread speaks this program's language from now on; what the
  // parts below start carries it along.
  set_current_ui(&ui_);
  // Before anything below writes a file: the folders and the credential files are the user's alone.
  secure_data_folders(paths_);
  // First: the dock's timers run on it. Its continuations that return to the
  // main thread go through the shell.
  if (!opts.runtime.post_main && desktop_.shell) {
    platform::Shell* shell = desktop_.shell;
    opts.runtime.post_main = [shell](std::function<void()> fn) { (void)shell->post_to_main(std::move(fn)); };
  }
  runtime_ = std::make_unique<platform::TaskRuntime>(std::move(opts.runtime));

  // Local, never synced: what this machine's user agreed to run.
  confirmed_runs_ = std::make_unique<store::ConfirmedRuns>(
      paths_.local.empty() ? std::filesystem::path() : paths_.local / store::kConfirmedRunsFile);
  store::StoreOptions so;
  so.config_dir = paths_.config;
  so.confirmed = confirmed_runs_.get();
  so.history = &history_;
  so.events = &item_events_;
  store_ = std::make_unique<store::ItemStore>(std::move(so));
  vault::VaultEnv venv = vault::default_vault_env(desktop_.shell, paths_.config);
  // The vault's clipboard goes through the clipboard service's writer (its
  // own writes are left out of the history); clears run on the runtime's timers.
  venv.clip_write = [this](std::string_view text, bool armed) -> Result<std::uint32_t> {
    if (!clip_service_) return err(tr("没有可用的剪贴板"));
    return armed ? clip_service_->writer().set_secret_text(text) : clip_service_->writer().set_text(text);
  };
  venv.clip_clear_if_seq = [this](std::uint32_t seq) -> Result<bool> {
    if (!clip_service_) return err(tr("没有可用的剪贴板"));
    return clip_service_->writer().clear_if_seq(seq);
  };
  venv.after = [this](std::chrono::milliseconds delay, std::function<void()> fn) {
    // Gone only while the program is being taken apart: nothing to clear then.
    if (runtime_) (void)runtime_->after(delay, std::move(fn));
  };
  venv.clip_restore = [this] { vault_->spawn_clip_restore(); };
  vault_ = std::make_unique<vault::VaultCore>(std::move(venv));
  dock_ = dock::DockProgram::build(desktop_, paths_.config, *runtime_);
  panel_timers_ = std::make_unique<dock::RuntimeScheduler>(*runtime_);
  panels_ = std::make_unique<panels::Panels>(panel_deps());
  platform::Shell* phone_shell = desktop_.shell;
  phone_clients_ = std::make_unique<phone::PhoneClients>(phone::PhoneClients::Deps{[phone_shell](std::string list) {
    platform::push_page_hook(phone_shell, platform::HookPush::Phones, std::move(list));
  }});
  phone::PhoneVolumeDeps volume_deps;
  volume_deps.port = desktop_.edge.phone_audio.get();
  volume_deps.push = [phones = phone_clients_.get()](const std::string& json) { phones->push_volume(json); };
  phone_volume_ = std::make_unique<phone::PhoneVolume>(std::move(volume_deps));
  icon::IconService::Options io;
  io.config = paths_.config;
  io.program_folder = icon::program_dir();
  io.shell = desktop_.shell;
  io.runtime = runtime_.get();
  io.items = [this] {
    (void)store_->ensure_items_loaded(state_);  // an error leaves whatever list there is
    return state_.items();
  };
  // The addresses the item runs found, by item id.
  io.run_urls = [this] {
    std::map<std::string, std::string> urls;
    if (runs_)
      for (auto& [id, s] : runs_->list_states())
        if (!s.url.empty()) urls.emplace(id, s.url);
    return urls;
  };
  phone::PhoneClients* phones = phone_clients_.get();
  io.phone_push_sites = [phones] { phones->push_sites(); };
  icons_ = std::make_unique<icon::IconService>(std::move(io));
  clipboard::ClipHistoryOptions co;
  co.config_dir = paths_.config;
  co.now_ms = std::move(opts.wall_ms);
  if (platform::Shell* shell = desktop_.shell)
    co.push_rows = [shell](std::string rows) { platform::push_page_hook(shell, platform::HookPush::ClipRows, std::move(rows)); };
  clip_ = std::make_unique<clipboard::ClipHistory>(std::move(co));
  build_sites();
  build_page_windows();
  build_downloads();
  hosts_ = indicators::make_program_hosts(
      {paths_.config, runtime_.get(), sites_.get(), clock_, env_, runtime_files_parent(env_), &ui_});
  runs::ProgramRunParts rp;
  rp.spawn_host = hosts_->spawner();
  // The program ends with _exit: the requests' folder goes once the hosts have.
  indicators::HostService* hosts = hosts_.get();
  rp.hosts_ended = [hosts] { hosts->end(); };
  rp.store = store_.get();
  rp.state = &state_;
  rp.shell = desktop_.shell;
  rp.runtime = runtime_.get();
  rp.clock = clock_;
  rp.config_dir = paths_.config;
  rp.confirmed = confirmed_runs_.get();
  pagewin::DockMenu* menu = menu_.get();
  platform::Shell* menu_shell = desktop_.shell;
  // Posted, not waited for: the start that asks answers at once.
  rp.show_confirmation = [menu, menu_shell](std::vector<MenuEntry> rows) {
    if (menu_shell)
      (void)menu_shell->post_to_main([menu, rows = std::move(rows)]() mutable { (void)menu->show(std::move(rows)); });
  };
  if (const char* path = std::getenv("PATH")) rp.path_var = path;
  icon::IconService* icons = icons_.get();
  rp.icon_refresh = [icons](std::vector<std::string> urls) { (void)icons->start_icon_refresh(urls); };
  runs_ = runs::make_program_runs(std::move(rp));
  apps::AppsService::Options ao;
  ao.roots = apps::application_roots(env_value);
  ao.config = paths_.config;
  ao.desktop = desktop_.apps.get();
  ao.shell = desktop_.shell;
  ao.runtime = runtime_.get();
  thumb::ThumbService::Options to;
  to.cache = paths_.local.empty() ? std::filesystem::path() : paths_.local / "media-thumbs";
  to.desktop_cache = desktop_thumbnail_cache();
  to.data_dirs = data_dirs_of(ao.roots);
  to.path_env = env_value("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  if (platform::DesktopApps* da = desktop_.apps.get()) {
    to.mime_of = [da](const std::filesystem::path& f) { return da->mime_type(f); };
    to.decode = [da](const std::filesystem::path& f, int fit) { return da->decode(f, fit); };
  }
  apps_ = std::make_unique<apps::AppsService>(std::move(ao));
  to.runtime = runtime_.get();
  thumbs_ = std::make_unique<thumb::ThumbService>(std::move(to));
  clipcapture::ClipServiceDeps cs;
  cs.clipboard = desktop_.clipboard.get();
  cs.paste = desktop_.paste.get();
  cs.history = clip_.get();
  cs.config = paths_.config;
  clip_service_ = std::make_unique<clipcapture::ClipService>(std::move(cs));
  platform::Shell* drag_shell = desktop_.shell;
  clip_drag_ = std::make_unique<clipdrag::ClipDrag>(desktop_.drag.get(), [drag_shell](std::function<void()> fn) {
    return drag_shell && drag_shell->post_to_main(std::move(fn));
  });
  ocr_ = opts.ocr ? opts.ocr() : ocr::make_tesseract_engine(env_("TESSDATA_PREFIX").value_or(""));
  keys::KeysDeps kd = keys::program_keys_deps(desktop_, panels_.get(), paths_.config, clock_);
  kd.stamp_hotkey_presses = env_("TAVIX_BENCH_HOTKEY_STAMP").has_value();
  keys_ = std::make_unique<keys::Keys>(std::move(kd));
  // Closing the settings window ends any chord it was recording, the edge
  // recorder's too: it released the hotkeys when it was armed.
  page_windows_->settings_closed.join([this] { (void)keys_->end_captures(); });
  build_ctx_menu();
  edge_ = std::make_unique<edge::EdgeProgram>(edge_deps());
  build_agent();
  build_updater();
  mediaweb::MediaWebOptions mo;
  thumb::ThumbService* thumbs = thumbs_.get();
  mo.thumbnail = [thumbs](const std::filesystem::path& f) { return thumbs->media_thumbnail(f); };
  mediaweb_ = std::make_unique<mediaweb::MediaWebServer>(std::move(mo));
  auto file_deps = file_search_deps(env_, paths_, clock_, opts.file_engine);
  if (!file_deps.engine) {
    file_index_ = std::make_unique<fileindex::FileIndex>(file_index_options(env_, paths_, clock_));
    fileindex::FileIndex* index = file_index_.get();
    file_deps.engine = [index] { return index->engine(); };
    file_deps.engine_stop = [index] { index->stop(); };
  }
  files_ = std::make_unique<filesearch::FileSearch>(std::move(file_deps));
  platform::TaskRuntime* rt = runtime_.get();
  note_search_ = std::make_unique<notes::NoteSearch>(
      files_->codeset(), [rt](std::chrono::milliseconds d, std::function<void()> fn) { rt->after(d, std::move(fn)); });
  media_library_ = medialib::make_media_library(paths_.config);
  market::MarketDeps md;
  md.site = product_site_;
  store::ItemStore* items_store = store_.get();
  AppState* items_state = &state_;
  platform::Shell* items_shell = desktop_.shell;
  md.items = [items_state] { return items_state->items(); };
  md.upsert = [items_store, items_state, items_shell](Item item, Actor actor) {
    return items_store->upsert_item(store::Ctx{*items_state, items_shell}, std::move(item), actor);
  };
  md.fetch = [](const std::string& url) { return curl::curl_get(url); };
  market_ = std::make_unique<market::Market>(std::move(md));
  phone_ = std::make_unique<phone::PhoneServer>();
  build_select_menu();
  handle_ = kernel::AppHandle{desktop_.shell, &state_, runtime_.get(), &paths_, &apply_, &ui_};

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
  // The features' threads, in the exit order (kernel/exit.h), unless an
  // exit request stopped them already: the servers first, since their
  // answers call into the store, the runs and the runtime; the runtime
  // after them all, since some hand it work until they end.
  exit_.stop_threads(*clock_);
  runtime_.reset();
  // Another program built later keeps its own; this one must not dangle.
  if (current_ui() == &ui_) set_current_ui(nullptr);
}

// The agent API answers through the same services as the pages; the
// opening of items joins when the site windows install.
void Program::build_agent() {
  agent::AgentServices as;
  as.store = store_.get();
  as.version = std::string(kAppVersion);
  runs::Runs* r = runs_.get();
  as.run_states = [r] { return r->list_states(); };
  as.run_state = [r](std::string_view id) { return r->get_state(id); };
  as.run_log = [r](std::string_view id) { return r->item_log(id); };
  as.start = [r](std::string_view id) { return r->start_item(id); };
  as.restart = [r](std::string_view id) { return r->restart_item(id); };
  as.stop = [r](std::string_view id) { r->stop_item(id); };
  as.click = [r](std::string_view id) { return r->click_indicator(id); };
  icon::IconService* icons = icons_.get();
  as.icon_refresh = [icons](std::vector<std::string> urls) { (void)icons->start_icon_refresh(urls); };
  agent::AgentServerOptions ao;
  if (!paths_.local.empty()) ao.discovery = paths_.local / agent::kDiscoveryFile;
  agent_ = std::make_unique<agent::AgentServer>(std::move(as), std::move(ao));
}

// The updater reads the server preference when a check starts, pushes to
// the dock and settings pages, and ends the program once an installer runs.
void Program::build_updater() {
  product_site_ = product_site_of(env_);
  updater::UpdaterDeps d;
  d.config = paths_.config;
  d.current = std::string(kAppVersion);
  d.dev_build = updater::dev_build();
  d.exe = updater::running_exe();
  d.product_site = product_site_;
  std::filesystem::path config = paths_.config;
  d.server_url = [config] { return config.empty() ? std::string() : prefs::load_prefs(config).serverUrl; };
  platform::Shell* shell = desktop_.shell;
  d.push = [shell](std::string status) { platform::push_page_hook(shell, platform::HookPush::UpdateState, std::move(status)); };
  d.request_exit = [shell](int code) {
    if (shell) shell->request_exit(code);
  };
  d.runtime = runtime_.get();
  d.clock = clock_;
  updater_ = std::make_unique<updater::Updater>(std::move(d));
}

// The edge wheel's ports are the desktop's; the media state goes to the
// dock and media pages on the main thread.
edge::EdgeProgramDeps Program::edge_deps() {
  edge::EdgeProgramDeps d;
  d.ports = &desktop_.edge;
  d.clock = clock_;
  if (platform::MonitorSource* m = desktop_.monitors.get())
    d.monitors = [m] {
      std::vector<edge::NamedMonitor> out;
      for (const auto& s : m->list()) out.push_back({s.rect, s.name, s.primary});
      return out;
    };
  if (dock_) {
    dock::DockBar* bar = &dock_->bar();
    d.strip = [bar] { return bar->dock_strip_rect(); };
  }
  d.epoch_ms = [] {
    auto t = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(t).count()));
  };
  d.fetch_http = [](const std::string& url) -> std::optional<std::string> {
    auto r = run_captured(std::string(kCurlPath), edge::art_curl_args(url), edge::kMaxArtBytes,
                          std::chrono::seconds(5));
    if (!r.started || r.exit_code != 0 || r.over_limit) return std::nullopt;
    return std::move(r.out);
  };
  d.hook = desktop_.pointer_hook.get();
  // The middle-click menu's buttons join the hook when it starts.
  std::filesystem::path config = paths_.config;
  d.hook_buttons = [this, config](platform::PointerHookDeps& hd) {
    if (ctx_) ctx_->add_hook_buttons(hd, prefs::load_prefs(config));
  };
  d.hook_quitting = [this] {
    if (ctx_) ctx_->quit();
  };
  d.edge_hotkey_wheel = [this](std::int32_t x, std::int32_t y, std::int32_t delta) {
    return keys_ && keys_->edge.wheel(x, y, delta);
  };
  platform::Shell* shell = desktop_.shell;
  phone::PhoneClients* phones = phone_clients_.get();
  d.push_media = [shell, phones](const std::string& json) {
    platform::push_page_hook(shell, platform::HookPush::NowPlaying, json);
    phones->push_media(json);
  };
  return d;
}

// The middle-click menu: the hook's buttons, the sampler's answers, the
// site table's addresses and sizes, and window facts asked on the worker
// thread over a connection of its own.
void Program::build_ctx_menu() {
  ctxmenu::CtxMenuDeps d;
  platform::PointerHook* hook = desktop_.pointer_hook.get();
  d.hook = hook;
  d.clock = clock_;
  d.self_pid = static_cast<std::uint32_t>(::getpid());
  ctxmenu::WindowDeps& w = d.window;
  w.shell = desktop_.shell;
  w.windows = desktop_.windows.get();
  w.look = desktop_.look.get();
  // The search row offers the selection as the select menu would read it.
  w.query_of = [](std::string_view text) { return selectmenu::normalize_selection(text); };
  if (platform::MonitorSource* m = desktop_.monitors.get()) w.monitors = [m] { return m->list(); };
  if (sites_) {
    sites::SiteWindows* s = sites_.get();
    w.site_url = [s](const std::string& label) { return s->site_window_url(label); };
    w.site_size = [s](const std::string& label) -> std::optional<std::string> {
      sites::SiteSize z = s->writable_site_size(label);
      if (z == sites::SiteSize::None) return std::nullopt;
      return std::string(sites::size_word(z));
    };
  }
  // Only the worker asks these, so the connection is the worker's.
  auto tree = std::make_shared<std::unique_ptr<platform::WindowTree>>();
  auto facts = [hook, tree]() -> platform::WindowTree* {
    if (!*tree && hook) *tree = hook->open_window_tree();
    return tree->get();
  };
  w.fullscreen = [facts](platform::XWindowId root) {
    platform::WindowTree* t = facts();
    return t && t->fullscreen(root);
  };
  w.kept_above = [facts](platform::XWindowId root) {
    platform::WindowTree* t = facts();
    return t && t->kept_above(root);
  };
  d.pointer = [facts]() -> std::optional<std::pair<std::int32_t, std::int32_t>> {
    platform::WindowTree* t = facts();
    return t ? t->pointer() : std::nullopt;
  };
  // The file manager under the pointer, asked of the sampler's thread by its
  // process and window title.
  w.query_explorer = [this, facts](const ctxmenu::CtxHit& hit) {
    if (!keys_) return ctxmenu::ExplorerInfo{};
    platform::WindowTree* t = facts();
    std::string title = t ? t->title(hit.root) : std::string();
    auto pointer = t ? t->pointer() : std::nullopt;
    auto r = keys_->sampler.query_file_manager(hit.pid, std::move(title), pointer ? pointer->first : -1,
                                               pointer ? pointer->second : -1);
    if (!r) return ctxmenu::ExplorerInfo{};
    return ctxmenu::explorer_info(ctxmenu::FileManagerAnswers{std::move(r->location), std::move(r->selection)});
  };
  d.ask_text = [this](std::int32_t x, std::int32_t y, std::int32_t max) -> std::optional<ctxmenu::TextReply> {
    if (!keys_) return std::nullopt;
    return keys_->sampler.query(1, x, y, max);
  };
  // The select menu's left-button handlers, asked first by the hook's procedure.
  d.left_press = [this](std::int32_t x, std::int32_t y, std::uint32_t time, bool injected) {
    return select_ && select_->menu().left_button(x, y, time, injected);
  };
  d.left_release = [this](std::int32_t x, std::int32_t y, std::uint32_t time) {
    return select_ && select_->menu().left_release(x, y, time);
  };
  ctx_ = std::make_unique<ctxmenu::CtxMenu>(std::move(d));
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
  // Built after the panels; asked only once events flow.
  d.dock_menu_open = [this] { return menu_ && menu_->is_open(); };
  d.dialog_open = [this](std::string_view label) { return open_dialogs_.open_for(label); };
  // The window in front before the clipboard panel shows, unless it is one
  // of the program's own listed windows.
  d.remember_paste_target = [this] {
    auto active = desktop_.windows ? desktop_.windows->active_window() : std::nullopt;
    clip_service_->paste_target().remember(active, [this](std::uint64_t id) { return panels_->is_own_panel_window(id); });
  };
  // The sampler belongs to the key features, built after the panels.
  d.sample_selection = [this]() -> std::optional<std::string> {
    return keys_ ? keys_->selection_for_search() : std::nullopt;
  };
  if (dock_) {
    dock::DockBar* bar = &dock_->bar();
    d.geometry = [bar] {
      // One reading of the monitors: each asks the X server for the work area.
      panel_layout::DockGeometry g;
      g.edge = bar->current_edge();
      if (auto m = dock::pick_monitor(bar->monitors(), bar->monitor_index())) {
        g.monitor = m->rect;
        g.work = m->work;
        g.strip = dock::strip_rect(*m, g.edge);
      }
      return g;
    };
    d.effective_light = [bar] { return bar->theme().effective_light(); };
  }
  return d;
}

void Program::build_sites() {
  sites::SiteDeps d;
  d.shell = desktop_.shell;
  d.control = desktop_.windows.get();
  d.views = desktop_.sites.get();
  d.clock = clock_;
  d.timers = panel_timers_.get();
  d.config = paths_.config;
  d.window_states_lock = &store_->window_states_lock();
  if (dock_) {
    dock::DockBar* bar = &dock_->bar();
    d.work_area = [bar] { return bar->dock_monitor_work_area(); };
    d.monitors = [bar] { return bar->monitors(); };
    d.dock_monitor = [bar] { return bar->monitor_index(); };
  }
  panels::Panels* panels = panels_.get();
  d.frame_size = [panels](std::string_view label) { return panels->window_frame_size(label); };
  d.dock_is_foreground = [panels] { return panels->dock_is_foreground(); };
  d.items = [this] {
    (void)store_->ensure_items_loaded(state_);  // an error leaves whatever list there is
    return state_.items();
  };
  d.set_item_open = [this](const std::string& id, bool open) {
    if (runs_) runs_->set_item_open(id, open);
  };
  d.store_item_size = [this](const std::string& id, sites::SiteSize preset) {
    return store_->set_size(store::Ctx{state_, desktop_.shell}, id, sites::size_word(preset), Actor::User);
  };
  platform::TaskRuntime* rt = runtime_.get();
  d.spawn = [rt](std::function<void()> task) {
    (void)rt->spawn(std::move(task));
  };
  d.track_download = [this](std::shared_ptr<platform::SiteDownload> op) {
    if (downloads_) downloads_->tracker().track(op);
  };
  sites_ = std::make_unique<sites::SiteWindows>(std::move(d));
}

// The downloads list and the tracking of the site windows' downloads, which
// also decides where each of them is saved.
void Program::build_downloads() {
  downloads::DownloadsDeps d;
  d.config = paths_.config;
  d.shell = desktop_.shell;
  d.runtime = runtime_.get();
  d.picker = desktop_.files.get();
  d.clock = clock_;
  pagewin::PageWindows* pw = page_windows_.get();
  d.show_window = [pw] { pw->build_downloads(std::nullopt, std::nullopt, false); };
  downloads_ = std::make_unique<downloads::Downloads>(std::move(d));
  if (platform::SiteViews* views = desktop_.sites.get()) {
    downloads::DownloadTracker* t = &downloads_->tracker();
    views->on_download_destination(
        [t](const platform::DownloadRequest& req, platform::SiteViews::Answer answer) { t->place(req, std::move(answer)); });
  }
}

// The dock menu and the page windows beside the strip: placed by the
// panels, sized from the dock's monitor, fed by the clipboard history.
void Program::build_page_windows() {
  pagewin::DockMenuDeps m;
  m.shell = desktop_.shell;
  m.control = desktop_.windows.get();
  m.look = desktop_.look.get();
  m.monitors = desktop_.monitors.get();
  m.panels = panels_.get();
  m.timers = panel_timers_.get();
  m.clock = clock_;
  m.state = &state_;
  menu_ = std::make_unique<pagewin::DockMenu>(std::move(m));
  pagewin::PageWindowsDeps w;
  w.shell = desktop_.shell;
  w.control = desktop_.windows.get();
  w.panels = panels_.get();
  w.state = &state_;
  w.config = paths_.config;
  w.files = desktop_.files.get();
  if (dock_) {
    dock::DockBar* bar = &dock_->bar();
    w.work_area = [bar] { return bar->dock_monitor_work_area(); };
  }
  clipboard::ClipHistory* clip = clip_.get();
  w.clip_target = [clip](std::string_view id) { return clip->target(id); };
  page_windows_ = std::make_unique<pagewin::PageWindows>(std::move(w));
}

kernel::Wiring Program::wiring() {
  return kernel::Wiring{table_,         starts_,        exit_,         apply_, setup_, schemes_, item_events_,
                        window_events_, theme_events_,  *desktop_.events, handle_};
}

bool Program::invoke(platform::CommandCall call) {
  UiScope scope(&ui_);
  return dispatcher_->invoke(std::move(call));
}

namespace {
// An exception out of the setup hook or a feature start ends the process
// with the setup hook's failure text and code 101, never an abort.
template <typename Fn>
void or_exit(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    kernel::fatal(kernel::setup_failure_text(e.what()));
  } catch (...) {
    kernel::fatal(kernel::setup_failure_text("unknown exception"));
  }
}
}  // namespace

Status Program::setup() {
  UiScope scope(&ui_);
  // The items this machine had before it kept a record of confirmed runs are
  // its user's own. The run records are made only after the dock's page has
  // loaded, and the page may ask to start an item before that: the record must
  // exist by then, or the user's own item would wait for a confirmation.
  if (auto items = store_->list_items(state_); items.ok()) (void)confirmed_runs_->adopt_if_new(*items);
  TAVIX_TRY(kernel::setup_app(handle_, setup_));
  start_gate_.setup_done(handle_, starts_);
  if (delayed_prebuild_) {
    // A job on the blocking pool, since it sleeps before it builds; nobody
    // waits for it. It keeps the services alive through `delayed`; the
    // handle's targets live as long as this object, which lives for the
    // whole event loop, and it builds nothing more once this object is
    // being destroyed (the program itself ends with _exit, never joining it).
    delayed_->setup = setup_;
    delayed_->clock = clock_;
    auto delayed = delayed_;
    kernel::AppHandle app = handle_;
    if (!runtime_->spawn_blocking(
            [delayed, app] { kernel::delayed_startup(app, delayed->setup, *delayed->clock, &delayed->running); }))
      kernel::fatal("failed to spawn thread");
  }
  return {};
}

void Program::dock_page_loaded() {
  auto start = [this] {
    UiScope scope(&ui_);
    or_exit([this] { start_gate_.page_loaded(handle_, starts_); });
  };
  // Posted: the shell ends its handling of the finished load (and the window
  // its first drawing) before the starts take the main thread. A loop that
  // has ended starts nothing.
  if (desktop_.shell)
    (void)desktop_.shell->post_to_main(std::move(start));
  else
    start();
}

void setup_or_exit(Program& p) {
  Status s;
  // An exception out of the hook ends the process like a returned error,
  // with its message, instead of an abort.
  or_exit([&] { s = p.setup(); });
  if (!s.ok()) kernel::fatal(kernel::setup_failure_text(s.error()));
}

void Program::on_exit_requested() {
  UiScope scope(&ui_);
  exit_.run_all(*clock_);
}

void Program::on_window_event(const platform::WindowEvent& e) {
  UiScope scope(&ui_);
  window_events_.notify(e);
}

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
  UiScope scope(&ui_);  // the job speaks this program's language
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

platform::FilePicker* Program::vault_picker() {
  if (!vault_picker_ && desktop_.files)
    vault_picker_ = std::make_unique<pickers::MarkingPicker>(*desktop_.files, open_dialogs_, [this](std::string_view l) {
      // The window manager may leave the focus nowhere when the dialog goes:
      // a panel still up takes it back, so its next real focus loss counts.
      if (panels_ && panels_->shown_at(l) && desktop_.shell) (void)desktop_.shell->focus(l);
    });
  return vault_picker_.get();
}

// The select menu on the program's ports: the sampler and PRIMARY for the
// selection, the dock bar for the placement, the opener, the clipboard, the
// browsers and the site windows for the actions.
void Program::build_select_menu() {
  selectmenu::SelectProgramDeps d;
  d.shell = desktop_.shell;
  d.config = paths_.config;
  std::filesystem::path config = paths_.config;
  selectmenu::SelectDeps& m = d.menu;
  m.clock = clock_;
  m.prefs = [config] { return prefs::load_prefs(config); };
  m.own_pid = static_cast<std::uint32_t>(getpid());
  m.selection.query = [this](std::int32_t kind, std::int32_t x, std::int32_t y,
                             std::int32_t max) -> std::optional<selectmenu::SelectionFuture> {
    if (!keys_) return std::nullopt;
    return keys_->sampler.query(kind, x, y, max);
  };
  m.selection.primary = desktop_.clipboard.get();
  if (platform::PointerHook* hook = desktop_.pointer_hook.get()) {
    // Window facts on a connection of the worker's own, opened there on first use.
    auto tree = std::make_shared<std::unique_ptr<platform::WindowTree>>();
    auto open_tree = [hook, tree]() -> platform::WindowTree* {
      if (!*tree) *tree = hook->open_window_tree();
      return tree->get();
    };
    std::uint32_t self = m.own_pid;
    m.target_at = [open_tree, self](std::int32_t x, std::int32_t y) {
      selectmenu::TargetFacts t;
      platform::WindowTree* facts = open_tree();
      if (!facts) return t;
      if (auto hit = platform::window_under_cursor(*facts, x, y, self)) {
        t.pid = hit->pid;
        t.exe = hit->exe;
      }
      return t;
    };
    m.selection.window_pid = [open_tree](std::uint32_t window) -> std::uint32_t {
      platform::WindowTree* facts = open_tree();
      if (!facts || window == 0) return 0;
      if (auto pid = facts->client_pid(window)) return *pid;
      return facts->net_wm_pid(window).value_or(0);
    };
    m.grab = [hook](bool on) { hook->set_button_grab(1, on); };
  }
  if (platform::GuideProbes* probes = desktop_.guide.get()) {
    // Opened on the guide's thread at its first pass with a stack shown.
    auto probe = std::make_shared<std::unique_ptr<platform::GuideProbe>>();
    auto get = [probes, probe]() -> platform::GuideProbe* {
      if (!*probe) *probe = probes->open();
      return probe->get();
    };
    m.guide.keys = [get] {
      selectmenu::GuideKeys k;
      if (platform::GuideProbe* p = get()) {
        auto s = p->keys();
        k.alt = s.alt;
        k.esc = s.esc;
      }
      return k;
    };
    m.guide.pointer = [get]() -> std::optional<selectmenu::Point> {
      platform::GuideProbe* p = get();
      auto xy = p ? p->pointer() : std::nullopt;
      if (!xy) return std::nullopt;
      return selectmenu::Point{xy->first, xy->second};
    };
    m.guide.foreground_pid = [get] {
      platform::GuideProbe* p = get();
      return p ? p->active_pid() : 0u;
    };
    m.guide.foreground_info = [get] {
      platform::GuideProbe* p = get();
      return p ? p->active_info() : std::string();
    };
    m.guide.idle = [probe] {
      if (*probe) (*probe)->idle();
    };
    m.guide.wait_change = [probe](int wake_fd, std::chrono::milliseconds limit) {
      return *probe && (*probe)->wait_change(wake_fd, limit);
    };
  }
  if (dock_) {
    dock::DockBar* bar = &dock_->bar();
    m.strip = [bar] { return bar->dock_strip_rect(); };
    m.work = [bar] { return bar->dock_monitor_work_area(); };
    m.edge = [bar] { return bar->current_edge(); };
  }
  if (platform::MonitorSource* mons = desktop_.monitors.get())
    m.dpi_at = [mons](std::int32_t x, std::int32_t y) { return mons->dpi_at_point(x, y); };

  selectmenu::ActionPorts& a = d.actions;
  platform::Shell* shell = desktop_.shell;
  if (platform::Opener* opener = desktop_.opener.get()) {
    // The opener belongs to the main thread; nothing waits for the program it starts.
    a.open = [shell, opener](const std::string& t) {
      if (shell) shell->post_to_main([opener, t] { opener->open(t); });
    };
    a.reveal = [shell, opener](const std::string& t) {
      if (shell) shell->post_to_main([opener, t] { opener->reveal(t); });
    };
  }
  a.copy = [this](const std::string& text) -> Status {
    if (!clip_service_) return err(tr("没有可用的剪贴板"));
    auto r = clip_service_->writer().set_text(text);
    if (!r.ok()) return Error{r.error()};
    return {};
  };
  a.search = [config](const std::string& text) -> std::optional<std::pair<std::string, std::string>> {
    auto s = websearch::search_url_default_engine(prefs::load_prefs(config).searchEngines, text);
    if (!s) return std::nullopt;
    return std::make_pair(s->url, s->name);
  };
  a.browser = [shell](const std::string& browser, const std::string& url) -> Status {
    if (!shell) return err("no shell");
    return platform::call_on_main(*shell, [browser, url] { return browser::open_in_browser(browser, url); },
                                  std::chrono::milliseconds(5000));
  };
  a.site = [this](const std::string& url, const std::string& title) -> Status {
    if (!sites_) return err("no site windows");
    auto r = sites_->open_url_in_site_window(url, title.empty() ? std::nullopt : std::optional(title), sites::SiteSize::None);
    if (!r.ok()) return Error{r.error()};
    return {};
  };
  select_ = std::make_unique<selectmenu::SelectProgram>(std::move(d));
}

}  // namespace tavix::app

