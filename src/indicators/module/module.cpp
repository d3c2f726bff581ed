/*
 * Assembles the HostService from the program's parts and offers it, with the run table, as page
 * commands. make_program_hosts fills a HostSetup whose callbacks reach the runtime, the site
 * windows and the UI state through raw pointers, so those objects must live as long as a callback
 * may still run. The same holds for the host service and the runs, whose addresses the handlers
 * added by install keep.
 */
#include "indicators/module/module.h"

#include "core/log.h"
#include "i18n/i18n.h"
#include "kernel/blocking_reply.h"
#include "platform/runtime.h"
#include "runs/runs.h"
#include "sites/site_windows.h"

namespace tavix::embedded {
std::string_view en_json();
std::string_view indicator_host_js();
}  // namespace tavix::embedded

namespace tavix::indicators {
using kernel::ArgType;

std::unique_ptr<HostService> make_program_hosts(ProgramHostParts parts) {
  HostSetup s;
  s.config_dir = parts.config_dir;
  s.env = std::move(parts.env);
  s.launcher = std::make_shared<runs::PosixLauncher>();
  s.temp = std::make_shared<TempFolder>(parts.temp_parent);
  platform::TaskRuntime* rt = parts.runtime;
  sites::SiteWindows* sites = parts.sites;
  // The host has its answer already; the window opens later, as a task.
  s.open = [rt, sites](std::string url, std::string name) {
    // The job holds its own copies of url and name, because it may run after the callback has
    // returned. An empty name becomes no title at all.
    auto job = [sites, url, name] {
      std::optional<std::string> title;
      if (!name.empty()) title = name;
      auto r = sites->open_url_in_site_window(url, title, sites::SiteSize::None);
      if (!r.ok()) log_line("host", "open failed: " + r.error());
    };
    if (!rt || !rt->spawn(job)) log_line("host", "open failed: the program is ending");
  };
  // A null runtime gives the same false as a refused job.
  s.background = [rt](std::function<void()> job) { return rt && rt->spawn_blocking(std::move(job)); };
  const UiState* ui = parts.ui;
  // Loaded anew on each call, so a language switch reaches a service already built; without a
  // UiState the answer is false.
  s.english = [ui] { return ui && ui->english.load(); };
  s.clock = parts.clock;
  s.script = std::string(embedded::indicator_host_js());
  s.dictionary = std::string(embedded::en_json());
  return std::make_unique<HostService>(std::move(s));
}

void install(kernel::Wiring& w, HostService& hosts, runs::Runs& runs) {
  HostService* h = &hosts;
  runs::Runs* r = &runs;
  w.commands.add(kernel::sync_command("node_status", {}, [h](const kernel::CallContext&, const kernel::Args&) -> Result<json> {
    auto p = h->node_path();
    // Finding no node is a normal answer, JSON null, and not an error.
    return p ? json(*p) : json(nullptr);
  }));
  w.commands.add(kernel::sync_command("click_indicator", {kernel::arg("id", ArgType::Text)},
                                      [r](const kernel::CallContext&, const kernel::Args& a) -> Result<json> {
                                        TAVIX_TRY(r->click_indicator(a.at<std::string>("id")));
                                        return json(nullptr);
                                      }));
  w.commands.add(kernel::deferred_async_command(
      "test_indicator",
      {kernel::arg("script", ArgType::Text), kernel::opt_arg("cwd", ArgType::Text),
       kernel::opt_arg("name", ArgType::Text)},
      [h](kernel::CallContext c, kernel::Args a, kernel::Reply reply) {
        std::string script = a.at<std::string>("script");
        std::string cwd = a.has("cwd") ? a.at<std::string>("cwd") : std::string();
        std::string name = a.has("name") ? a.at<std::string>("name") : tr("测试");
        // The closure owns its three strings, because `a` ends with this handler while the job may
        // run later.
        kernel::answer_from_blocking(c, reply, [h, script, cwd, name]() -> Result<json> {
          return kernel::json_text(h->run_once(script, cwd, name).to_json_text());
        });
      }));
}

}  // namespace tavix::indicators
