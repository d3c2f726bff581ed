// The modules of this build, in the order they install. A new subsystem adds
// one line here (and its library in CMakeLists.txt).
#include "app/program.h"
#include "agent/module/module.h"
#include "agent/server.h"
#include "apps/scan.h"
#include "apps/module/module.h"
#include "clipboard/module/module.h"
#include "clipcapture/service.h"
#include "clipcapture/module/module.h"
#include "panels/panels.h"
#include "conf/module/module.h"
#include "core/env.h"
#include "dock/module/module.h"
#include "downloads/module/module.h"
#include "app/e2e_commands.h"
#include "filesearch/module/module.h"
#include "icon/local_ref.h"
#include "icon/module/module.h"
#include "icon_files/module/module.h"
#include "indicators/module/module.h"
#include "kernel/kernel_rows.h"
#include "pagewin/module/module.h"
#include "keys/module/module.h"
#include "ctxmenu/module/module.h"
#include "edge/module/module.h"
#include "panels/module/module.h"
#include "prefs/module/module.h"
#include "reveal/module/module.h"
#include "runs/runs.h"
#include "runs/module/module.h"
#include "sites/module/module.h"
#include "store/module/module.h"
#include "thumb/module/module.h"
#include "vault/module/module.h"
#include "notes/module/module.h"
#include "panels/notebook_paste.h"
#include "core/log.h"
#include "medialib/module/module.h"
#include "mediaweb/module/module.h"
#include "selectmenu/module/module.h"
#include "websearch/module/module.h"
#include "market/module/module.h"
#include "skill/module/module.h"
#include "updater/module/module.h"
#include "phone/clients_notify.h"
#include "phone/volume_wiring.h"
#include "clipcapture/writer.h"
#include "core/app_version.h"
#include "phone/module/module.h"
#include "phone/server.h"
#include "phone/module/pairing_commands.h"
#include "phone/ws_upgrade.h"
#include "phone/module/registration.h"

namespace tavix::app {

namespace {

// The icon dialog opens in the user's applications folder.
icon_files::ExtractDeps extract_deps(Program& p) {
  icon_files::ExtractDeps d;
  d.picker = p.desktop().files.get();
  d.desktop = p.desktop().apps.get();
  d.program_dir = icon::program_dir();
  // The first root wins, so the order application_roots returns decides where the dialog opens.
  // With no roots, `start` keeps its default and the dialog gets no folder from here.
  auto roots = apps::application_roots(env_value);
  if (!roots.empty()) d.start = roots.front();
  d.env = env_value;
  return d;
}

}  // namespace

// Program's constructor calls this near its end, unless it was given an install function of its
// own: the services are built and the app handle is filled by then, but the dispatcher is made
// only afterwards, from the table filled here. `w` is a local of that constructor, while the
// callbacks made here keep pointers and references into `p`. A callback may therefore hold on to
// `p`, which has to outlive it, but must copy what it needs out of `w`.
void install_modules(kernel::Wiring& w, Program& p) {
  kernel::install_kernel_rows(w, p.clock());
  prefs::install(w);
  store::install(w, p.store(), p.env()("COMPUTERNAME"));
  dock::install(w, p.dock(), p.paths().config);
  panels::install(w, &p.panels());
  vault::install(w, p.vault(), p.vault_picker());
  // The listener is handed over as a callback, so this line by itself starts no listening.
  clipboard::install(w, p.clip(), [&p] { p.clip_service().start_listener(); });
  clipcapture::install(w, {&p.clip(), &p.clip_service(), &p.clip_drag(), &p.ocr(),
                           [&p] { p.panels().hide_panel("clipboard"); }, {}});
  filesearch::install(w, p.files(), p.desktop().opener.get());
  conf::install(w);
  e2e::install(w);
  icon::install(w, p.icons());
  // The returned opener is kept for the agent's `open` service below, so the sites have to install
  // before that assignment. Without a dock the bar is passed as null.
  sites::ItemOpener opener = sites::install(w, p.sites(), p.store(), p.dock() ? &p.dock()->bar() : nullptr, p.runs());
  runs::Runs* runs = &p.runs();
  // An id without a run state counts as not running, the same answer as for a run that has ended.
  pagewin::install(w, pagewin::PagewinParts{&p.menu(), &p.page_windows(), &p.store(), [runs](std::string_view id) {
                                              auto s = runs->get_state(id);
                                              return s && s->running;
                                            }});
  runs::install(w, p.runs(), &p.confirmed_runs());
  indicators::install(w, p.hosts(), p.runs());
  apps::install(w, p.apps());
  icon_files::install(w, extract_deps(p));
  thumb::install(w, p.thumbs());
  // The lookup gives an optional, so an unset variable compares unequal to "1" like any other
  // value: unset, "0" and "true" all give false.
  keys::install(w, p.keys(), p.env()("TAVIX_E2E") == std::optional<std::string>("1"));
  reveal::install(w, p.desktop().opener.get(), reveal::process_base());
  edge::install(w, p.edge());
  {
    ctxmenu::ModuleDeps cd;
    cd.windows = p.desktop().windows.get();
    sites::SiteWindows* sites = &p.sites();
    cd.open_popup_url = [sites](std::string_view u) { sites->open_popup_url(u); };
    const EnvLookup& env = p.env();
    // An unset variable becomes an empty string here, so the menu cannot tell the two apart.
    cd.env = [&env](const char* name) { return env(name).value_or(""); };
    cd.clock = &p.clock();
    // Without a pointer hook `kept_above` stays empty. With one, each call opens a window tree of
    // its own and drops it on return, apart from the tree that build_ctx_menu keeps for its worker
    // thread. A tree that cannot be opened answers false.
    if (platform::PointerHook* hook = p.desktop().pointer_hook.get())
      cd.kept_above = [hook](std::uint64_t id) {
        auto tree = hook->open_window_tree();
        return tree && tree->kept_above(static_cast<platform::XWindowId>(id));
      };
    ctxmenu::install(w, p.ctx(), std::move(cd));
  }
  // build_agent leaves `open` unset because the opener exists only once the sites are installed.
  // The lambda holds copies of the opener and the app handle, so it does not depend on `w` later.
  p.agent().services().open = [opener, app = w.app](const std::string& id) { return opener(app, id); };
  agent::install(w, p.agent());
  downloads::install(w, p.downloads());
  // The note search was built with this same code page, so the notes module and the search agree
  // on how legacy text is read.
  notes::install(w, p.desktop().opener.get(), p.desktop().trash.get(), p.files().codeset(),
                  &p.note_search());
  // A failed hook is only logged: the remaining modules still install, and the program runs
  // without it.
  if (Status st = panels::hook_notebook_paste({w.app.shell, p.desktop().clipboard.get(), &p.runtime()}); !st.ok())
    log_line("notebook", "paste hook: " + st.error());
  medialib::install(w, p.media_library());
  mediaweb::install(w, p.mediaweb(), p.desktop().opener.get(), &p.media_library());
  websearch::install(w, websearch::program_ports({w.app.shell, p.desktop().opener.get(), &p.sites(), &p.menu(), &p.panels()}));
  market::install(w, p.market(), &p.agent().services());
  skill::install(w, skill::SkillDeps{{skill::home_folder(p.env()), p.env()}, &p.agent(), p.agent().services().version, {}});
  updater::install(w, p.updater());
  // The same clients object is passed to the live channel and to pairing below, so all three work
  // on one set of phones.
  phone::join_site_pushes(w.items, p.runtime(), p.phone_clients());
  phone::PhoneModuleDeps phone_deps;
  phone_deps.services = {std::string(kAppVersion), p.env()("COMPUTERNAME"), &p.store(), &p.icons(), &p.clip(),
                         &p.edge().media, &p.files()};
  // Text goes through the clipboard service's writer, whose own writes are left out of the
  // history. The writer returns a sequence number on success; it is dropped here and only the
  // error text is passed on.
  phone_deps.set_clipboard_text = [&p](std::string_view text) -> Status {
    auto seq = p.clip_service().writer().set_text(text);
    return seq.ok() ? Status{} : Status{Error{seq.error()}};
  };
  phone::install(w, p.phone(), std::move(phone_deps));
  // The live channel and the volume module both plug into the hooks of this one phone server.
  phone::plug_live_channel(p.phone().hooks(), p.phone_clients());
  phone::install_volume(w, p.phone_volume(), p.phone().hooks());
  phone::install_pairing(w, p.phone(), p.phone_clients());
  selectmenu::install(w, p.select_menu());
  phone::install_registration(w, p.phone(), {std::string(kAppVersion), p.product_site(), &p.clock(), nullptr, {}});
}

}  // namespace tavix::app
