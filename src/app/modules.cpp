// The modules of this build, in the order they install. A new subsystem adds
// one line here (and its library in CMakeLists.txt).
#include "app/program.h"
#include "apps/scan.h"
#include "apps_commands/apps_commands.h"
#include "clipboard_commands/clipboard_commands.h"
#include "clipcapture/service.h"
#include "clipcapture_commands/clipcapture_commands.h"
#include "panels/panels.h"
#include "conf_commands/conf_commands.h"
#include "core/env.h"
#include "dock_commands/dock_program.h"
#include "e2e_commands/e2e_commands.h"
#include "filesearch_commands/file_scheme_handler.h"
#include "icon/local_ref.h"
#include "icon_commands/icon_commands.h"
#include "ico_commands/ico_commands.h"
#include "indicators_commands/indicators_commands.h"
#include "kernel/kernel_rows.h"
#include "pagewin_commands/pagewin_commands.h"
#include "keys_commands/keys_commands.h"
#include "edge_commands/edge_program.h"
#include "panels_commands/panels_commands.h"
#include "prefs_commands/prefs_commands.h"
#include "reveal_commands/reveal_commands.h"
#include "runs/runs.h"
#include "runs_commands/runs_commands.h"
#include "sites_commands/sites_commands.h"
#include "store_commands/store_commands.h"
#include "thumb_commands/thumb_commands.h"
#include "vault_commands/vault_commands.h"

namespace tavix::app {

namespace {

// The icon dialog opens in the user's applications folder.
ico::ExtractDeps extract_deps(Program& p) {
  ico::ExtractDeps d;
  d.picker = p.desktop().files.get();
  d.desktop = p.desktop().apps.get();
  d.program_dir = icon::program_dir();
  auto roots = apps::application_roots(env_value);
  if (!roots.empty()) d.start = roots.front();
  d.env = env_value;
  return d;
}

}  // namespace

void install_modules(kernel::Wiring& w, Program& p) {
  kernel::install_kernel_rows(w, p.clock());
  prefs::install(w);
  store::install(w, p.store());
  dock::install(w, p.dock(), p.paths().config);
  panels::install(w, &p.panels());
  vault::install(w, p.vault());
  clipboard::install(w, p.clip(), [&p] { p.clip_service().start_listener(); });
  clipcapture::install(w, {&p.clip(), &p.clip_service(), &p.clip_drag(), &p.ocr(),
                           [&p] { p.panels().hide_panel("clipboard"); }, {}});
  filesearch::install(w);
  conf::install(w, p.edge_capture(), &p.keys());
  e2e::install(w);
  icon::install(w, p.icons());
  sites::install(w, p.sites(), p.store(), p.dock() ? &p.dock()->bar() : nullptr, p.runs());
  runs::Runs* runs = &p.runs();
  pagewin::install(w, pagewin::PagewinParts{&p.menu(), &p.page_windows(), &p.store(), [runs](std::string_view id) {
                                              auto s = runs->get_state(id);
                                              return s && s->running;
                                            }});
  runs::install(w, p.runs());
  indicators::install(w, p.hosts(), p.runs());
  apps::install(w, p.apps());
  ico::install(w, extract_deps(p));
  thumb::install(w, p.thumbs());
  keys::install(w, p.keys());
  reveal::install(w, reveal::process_env());
  edge::install(w, p.edge());
}

}  // namespace tavix::app
