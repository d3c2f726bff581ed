// The supervisor: one pass over every record four times a second (output,
// exit, address, state), the one-time port probe and the health probes off
// the table's lock, and waiting for a service to come up.
#include "runs/runs.h"

#include <system_error>

#include "core/log.h"
#include "i18n/i18n.h"
#include "kernel/startup.h"
#include "runs/address.h"
#include "text/trim.h"

namespace tavix::runs {
namespace {

// The ten values the dock draws (updatedAt moves on every pass and is not one).
void copy_shown(const ItemState& from, ItemState& to) {
  to.running = from.running;
  to.starting = from.starting;
  to.healthy = from.healthy;
  to.port = from.port;
  to.url = from.url;  // assignment keeps the capacity: a settled pass allocates nothing
  to.open = from.open;
  to.error = from.error;
  to.color = from.color;
  to.blink = from.blink;
  to.text = from.text;
}

// Compares the same ten fields that copy_shown copies, and the two lists must stay in step. A
// field compared here but not copied would differ on every pass and publish each time; one copied
// but not compared would change without a publish of its own.
bool shown_differs(const ItemState& a, const ItemState& b) {
  return a.running != b.running || a.starting != b.starting || a.healthy != b.healthy || a.port != b.port ||
         a.url != b.url || a.open != b.open || a.error != b.error || a.color != b.color || a.blink != b.blink ||
         a.text != b.text;
}

}  // namespace

// Both callers hold the table's lock. Only the process record changes here; the next tick carries
// the address and port into the item's state. An address without a port leaves the earlier
// detected_port as it was.
void Runs::set_service_address(RunProcess& p, std::string_view text) {
  std::string next = normalize_address(text, p.host);
  if (next != p.address) log_line("run", "address -> " + next);
  if (auto port = url_port(next)) p.detected_port = *port;
  p.address = std::move(next);
}

// Addresses are tried in order of trust: one found in the output first, then the port probe's
// result, and the configured hint only once that probe has finished without leaving an address.
void Runs::look_for_address(RunProcess& p) {
  // The walk reads only the lines, so until a line arrives it would find
  // what it found last time.
  if (p.walked_serial != p.output.serial) {
    // Noted before the search, so lines that hold no address are not walked again either.
    p.walked_serial = p.output.serial;
    if (auto a = find_address(p.output.lines)) {
      set_service_address(p, *a);
      return;
    }
    // New lines without an address do not drop the one already known; only its port is read again.
    if (!p.address.empty()) {
      if (auto port = url_port(p.address)) p.detected_port = *port;
    }
  }
  if (p.address.empty() && p.ports_probed && !p.url_hint.empty()) set_service_address(p, p.url_hint);
}

// Runs with the table's lock held, so nothing slow happens here: port probes and host starts are
// only queued in the two lists, and supervisor_pass hands them to the background after unlocking.
void Runs::tick(const std::string& id, ItemRun& r, std::vector<PortProbe>& port_probes,
                std::vector<HostStart>& host_starts) {
  if (r.process) {
    RunProcess& p = *r.process;
    auto now = env_.clock->now();
    const std::string_view label = p.kind == "remote" ? "远程" : "本地";
    // The buffers are drained even after the process has exited, so text that arrives late still
    // reaches the stored lines.
    record_output(p.output, p.out_buf->take_text(), label, Stream::Out, now);
    record_output(p.output, p.err_buf->take_text(), label, Stream::Err, now);
    if (!p.exited) {
      ExitPoll e = p.child->poll_exit();
      if (e.kind == ExitPoll::Kind::Ended) {
        p.exited = true;
        p.exit_code = e.code;
        log_line("run", "pid " + std::to_string(p.child->pid()) + " exited (" +
                            (e.code ? std::to_string(*e.code) : std::string("signal")) + ")");
      }
    }
    if (!p.exited) {
      look_for_address(p);
      // The wait counts from the first output, or from the launch while nothing has been printed.
      // A program started at 0 s that first prints at 8 s has its wait measured from 8 s.
      auto since = p.output.first_output_at.value_or(p.started_at);
      if (p.address.empty() && !p.ports_probed && !p.port_probing && now - since > kPortProbeWait) {
        // Set before the lock is released, so later passes do not queue a second probe while this
        // one runs. The serial in the request ties the answer to this process and not to a
        // successor under the same id.
        p.port_probing = true;
        port_probes.push_back(PortProbe{id, p.serial, probe_ports(p.port, p.kind == "remote")});
      }
    }
    ItemState& s = r.state;
    s.running = !p.exited;
    s.port = p.detected_port;
    // Health belongs to one address. A new one starts as unhealthy, and supervisor_pass then
    // probes it without waiting out kHealthGap, because it differs from probed_url.
    if (s.url != p.address) {
      s.url = p.address;
      s.healthy = false;
    }
    // launch_run leaves starting set when it stores the child; the first pass over the stored
    // process clears it.
    s.starting = false;
    if (!p.exited) {
      if (s.healthy)
        s.error.clear();
      else if (p.address.empty() && p.ports_probed && s.error.empty())
        s.error = tr("程序在运行，但没能从输出里认出地址。给它填上「端口」，或把地址写进「兜底地址」。");
    } else if (s.error.empty()) {
      // Built once: after this the error is no longer empty, so later passes keep the same text. A
      // process without an exit code gets the "unknown" wording in place of a number.
      std::string tail = output_tail(p.output.lines);
      std::string code = p.exit_code ? std::to_string(*p.exit_code) : tr("未知");
      s.error = tail.empty() ? tr_fmt("进程已退出（代码 {code}）", {{"code", code}})
                             : tr_fmt("进程已退出（代码 {code}）：\n{tail}", {{"code", code}, {"tail", tail}});
    }
    s.updatedAt = now_unix();
  }
  if (!r.item || r.item->kind != "indicator") return;
  auto now = env_.clock->now();
  // A nonzero host_token means a start is already in flight, so at most one is queued per record.
  // After a host has ended, retry_at holds the next start back until that time is reached.
  if (r.wanted && !r.host && r.host_token == 0 && !(r.retry_at && now < *r.retry_at)) {
    if (text::trim(r.item->script).empty()) {
      // Nothing to run, and nothing changes until the item is saved again.
      r.wanted = false;
      r.state.error = tr("指示器还没有脚本");
      r.state.color = "#8b949e";
      r.state.text = tr("未配置");
    } else if (env_.spawn_host) {
      // Writing the files and starting node happen off the table's lock;
      // the token tells the start that lands whether the record still wants it.
      r.host_token = ++next_token_;
      r.state.starting = true;
      host_starts.push_back(HostStart{id, r.host_token, *r.item});
    }
  }
  if (r.host) host_step(r, now);
}

// Applies what the host reported since the last pass, in order, then either retires the host or
// sends it a tick. Called from tick, under the table's lock.
void Runs::host_step(ItemRun& r, Clock::time_point now) {
  std::vector<HostOutcome> outcomes = r.host->pump(r.item ? r.item->id : std::string());
  // Read after pump, so the last messages of a host that has stopped are still applied below.
  bool ended = r.host->stopped();
  bool load_failed = false;
  ItemState& s = r.state;
  for (HostOutcome& o : outcomes) {
    switch (o.kind) {
      case HostOutcome::Kind::Log:
        push_log(r, std::move(o.text));
        break;
      case HostOutcome::Kind::Indicator:
        // An indicator message may carry only some of the values; those it leaves out keep what
        // the dock already shows.
        if (o.color) s.color = std::move(*o.color);
        if (o.blink) s.blink = *o.blink;
        if (o.dot_text) s.text = std::move(*o.dot_text);
        break;
      case HostOutcome::Kind::Loaded:
        s.running = true;
        s.starting = false;
        s.error.clear();
        break;
      case HostOutcome::Kind::LoadFailed:
        // Logged before the next line moves the text into the state's error.
        push_log(r, o.text);
        s.error = std::move(o.text);
        s.running = false;
        s.starting = false;
        s.color = "#f85149";
        s.blink = false;
        s.text = tr("脚本错误");
        ended = load_failed = true;
        break;
      // Ends the host as a failed load does, but load_failed stays false, so this host is started
      // again after kHostRetry.
      case HostOutcome::Kind::Error:
        push_log(r, o.text);
        s.error = std::move(o.text);
        s.running = false;
        ended = true;
        break;
    }
  }
  if (ended) {
    // Only set aside here, because the lock is held; supervisor_pass passes it to end_hosts_later
    // once unlocked. The move leaves r.host empty, which is what lets a later tick queue a new
    // start.
    hosts_ending_.push_back(std::move(r.host));
    s.running = false;
    s.starting = false;
    s.updatedAt = now_unix();
    // A script that does not load would fail the same way again.
    if (!load_failed) {
      // start_host cleared wanted when it stored the host, so it has to be set again for a retry.
      // After a failed load it stays false and the passes start nothing.
      r.wanted = true;
      r.retry_at = now + kHostRetry;
    }
    return;
  }
  if (!r.last_tick || now - *r.last_tick > kHostTickGap) {
    r.last_tick = now;
    r.host->send("tick");
  }
  s.updatedAt = now_unix();
}

// Runs in the background. The token is compared under the lock before the record is touched, since
// a stop or a newer start may have come in between.
void Runs::start_host(HostStart start) {
  const Item& item = start.item;
  // A script that came by sync does not start by itself: the record waits,
  // saying why, until the user confirms it (a click asks) or saves it here.
  if (unconfirmed(item)) {
    {
      std::lock_guard lk(mu_);
      auto it = runs_.find(start.id);
      if (it == runs_.end() || it->second.host_token != start.token) return;
      ItemRun& r = it->second;
      r.host_token = 0;
      r.wanted = false;
      r.awaiting_confirmation = true;
      r.state.starting = false;
      r.state.running = false;
      r.state.error = unconfirmed_text(item);
      r.state.color = "#8b949e";
      r.state.updatedAt = now_unix();
    }
    publish(true);
    return;
  }
  // Spawned without the lock, so the result may arrive too late: a host whose token no longer
  // matches goes into stale and is stopped after the lock is released.
  auto spawned = env_.spawn_host(item.name, item.cwd);
  std::unique_ptr<IndicatorHost> stale;
  {
    std::lock_guard lk(mu_);
    auto it = runs_.find(start.id);
    if (it == runs_.end() || it->second.host_token != start.token) {
      if (spawned.ok()) stale = std::move(spawned.value());
    } else {
      ItemRun& r = it->second;
      r.host_token = 0;
      // Cleared on failure too, so a host that cannot be spawned is not tried again on every pass.
      r.wanted = false;
      r.awaiting_confirmation = false;
      ItemState& s = r.state;
      s.starting = false;
      if (!spawned.ok()) {
        s.running = false;
        s.error = spawned.error();
        s.color = "#f85149";
        s.text = tr("无法启动");
        push_log(r, spawned.error());
      } else {
        r.host = std::move(spawned.value());
        r.host->send("load", item.script);
        s.running = true;
        s.error.clear();
        s.color = "#8b949e";
        s.blink = false;
        s.text.clear();
        // Counts as a tick, so the first real one follows kHostTickGap after the load.
        r.last_tick = env_.clock->now();
        // A final newline does not add a line: "a\nb\n" gives 2, and so does "a\nb". Writing i + 1
        // < size() also keeps the empty script from wrapping below zero.
        std::size_t lines = item.script.empty() ? 0 : 1;
        for (std::size_t i = 0; i + 1 < item.script.size(); ++i)
          if (item.script[i] == '\n') ++lines;
        push_log(r, tr_fmt("指示器已启动（{n} 行脚本）", {{"n", std::to_string(lines)}}));
      }
      s.updatedAt = now_unix();
    }
  }
  if (stale) stale->stop();
  publish(true);
}

// Works in two stages: under the lock each record is advanced and the work it needs is collected,
// then that work is handed out with the lock released.
void Runs::supervisor_pass() {
  // The scratch lists are moved out (keeping their capacity) so work that
  // runs a pass of its own meanwhile cannot change them under this one.
  std::vector<Probe> due_probes = std::move(due_probes_);
  std::vector<std::string> due_icons = std::move(due_icons_);
  std::vector<PortProbe> due_ports = std::move(due_ports_);
  std::vector<HostStart> due_hosts = std::move(due_hosts_);
  std::vector<std::unique_ptr<IndicatorHost>> hosts_ended;
  due_hosts.clear();
  due_probes.clear();
  due_icons.clear();
  due_ports.clear();
  bool changed = false;
  {
    std::lock_guard lk(mu_);
    auto now = env_.clock->now();
    for (auto& [id, r] : runs_) {
      tick(id, r, due_ports, due_hosts);
      if (shown_differs(r.shown, r.state)) {
        changed = true;
        copy_shown(r.state, r.shown);
      }
      const std::string& url = r.state.url;
      // One health probe per record at a time, repeated after kHealthGap or as soon as the address
      // changes.
      if (r.process && !r.process->exited && !url.empty() && !r.probing &&
          (url != r.probed_url || !r.probe_started || now - *r.probe_started > kHealthGap)) {
        // Only web addresses answer a probe; anything else never turns healthy.
        if (is_web_address(url)) {
          r.probing = true;
          r.probe_started = now;
          r.probed_url = url;
          due_probes.push_back(Probe{id, url});
        } else if (r.probed_url != url) {
          r.probed_url = url;
          r.probe_started = now;
        } else {
          r.probe_started = now;
        }
      }
      // The icon is asked for once per address; icon_url remembers the last one requested.
      if (!url.empty() && url != r.icon_url && r.item &&
          (r.item->kind == "local" || r.item->kind == "remote" || r.item->kind == "extension")) {
        r.icon_url = url;
        due_icons.push_back(url);
      }
    }
    hosts_ended.swap(hosts_ending_);
  }
  end_hosts_later(std::move(hosts_ended));
  for (auto& h : due_hosts) {
    HostStart start = std::move(h);
    env_.background([this, start = std::move(start)]() mutable { start_host(std::move(start)); });
  }
  for (auto& p : due_ports) {
    PortProbe probe = std::move(p);
    env_.background([this, probe = std::move(probe)]() mutable { run_port_probe(std::move(probe)); });
  }
  for (auto& p : due_probes) {
    Probe probe = std::move(p);
    env_.background([this, probe = std::move(probe)]() mutable { run_health_probe(std::move(probe)); });
  }
  if (!due_icons.empty()) env_.icon_refresh(due_icons);
  // The lists go back with their capacity; leftover moved-from entries are cleared at the start of
  // the next pass.
  due_probes_ = std::move(due_probes);
  due_icons_ = std::move(due_icons);
  due_ports_ = std::move(due_ports);
  due_hosts.clear();
  due_hosts_ = std::move(due_hosts);
  if (changed) publish(false);
}

// Connects without the lock and takes the first port that answers: with 3000 and 8080 to try and
// only 8080 open, the service address is set from 8080.
void Runs::run_port_probe(PortProbe probe) {
  std::optional<std::uint16_t> found;
  for (std::uint16_t port : probe.ports)
    if (env_.connect_port(port)) {
      found = port;
      break;
    }
  std::lock_guard lk(mu_);
  auto it = runs_.find(probe.id);
  if (it == runs_.end() || !it->second.process || it->second.process->serial != probe.serial) return;
  RunProcess& p = *it->second.process;
  p.port_probing = false;
  // Set even when no port answered, which is what allows look_for_address to use the hint and tick
  // to report that no address was recognized.
  p.ports_probed = true;
  if (found) {
    log_line("run", "probe found port " + std::to_string(*found));
    set_service_address(p, "http://127.0.0.1:" + std::to_string(*found));
  }
}

void Runs::run_health_probe(Probe probe) {
  bool ok = env_.probe_http(probe.url);
  {
    std::lock_guard lk(mu_);
    auto it = runs_.find(probe.id);
    if (it != runs_.end()) {
      ItemRun& r = it->second;
      // Cleared before the address is compared, so a result for an outdated address is dropped but
      // the new address can still be probed.
      r.probing = false;
      if (r.state.url == probe.url) {
        r.state.healthy = ok;
        r.state.updatedAt = now_unix();
      }
    }
  }
  publish(false);
}

// Polls the record until it is healthy with an address, has failed, or the time is up. The state
// is looked at before the clock, so even a zero timeout gets one check.
Result<std::string> Runs::wait_ready(std::string_view id, std::chrono::nanoseconds timeout) {
  auto start = env_.clock->now();
  std::optional<std::string> last_error;
  std::string last_tail;
  for (;;) {
    {
      std::lock_guard lk(mu_);
      auto it = runs_.find(id);
      if (it == runs_.end()) return Error{tr("图标不存在")};
      const ItemRun& r = it->second;
      const ItemState& s = r.state;
      if (s.running) {
        if (s.healthy && !s.url.empty()) return s.url;
        // An error on a running process is not final, as it may still turn healthy; it is kept to
        // be returned if the time runs out.
        if (!s.error.empty()) last_error = s.error;
      }
      if (!s.running && !s.error.empty()) return Error{s.error};
      // No process is normal while the start is still preparing; without starting set as well,
      // nothing is left to wait for.
      if (r.process)
        last_tail = output_tail(r.process->output.lines);
      else if (!s.starting)
        return Error{tr("启动失败")};
    }
    if (env_.clock->now() - start > timeout) break;
    env_.clock->sleep_for(kWaitPoll);
  }
  if (last_error) return Error{*last_error};
  // Whole seconds, rounded down: 1500 ms is reported as 1.
  std::string secs = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
  if (!last_tail.empty())
    return Error{tr_fmt("等待服务启动超时（{secs} 秒）。最近的输出：\n{last}", {{"secs", secs}, {"last", last_tail}})};
  return Error{tr_fmt("等待服务启动超时（{secs} 秒）", {{"secs", secs}})};
}

// May be called after every start: the flags, guarded by sup_mu_, let the thread start once and
// not at all after shutdown has begun.
void Runs::ensure_supervisor() {
  std::lock_guard lk(sup_mu_);
  if (sup_started_ || sup_stopping_ || !env_.supervisor_thread) return;
  sup_started_ = true;
  Status s = sup_thread_.start("dock-runs", [this](const platform::StopToken& stop) { supervisor_loop(stop); });
  if (!s.ok()) kernel::fatal("failed to spawn thread");
}

void Runs::supervisor_loop(const platform::StopToken& stop) {
  while (!stop.wait_for(kSupervisorPeriod)) supervisor_pass();
}

void Runs::shutdown() {
  {
    std::lock_guard lk(sup_mu_);
    // Set before the join so no thread can be started afterwards; sup_mu_ is released first, so
    // the wait does not block ensure_supervisor.
    sup_stopping_ = true;
  }
  (void)sup_thread_.stop_and_join(kSupervisorStopWait);
}

}  // namespace tavix::runs
