// The run table: records, the store's and the pages' operations, stopping,
// and publishing.
#include "runs/runs.h"

#include "core/log.h"
#include "core/owned_threads.h"
#include "i18n/i18n.h"
#include "records/codec.h"

namespace tavix::runs {

namespace {

// At exit the hosts stop together: one pause for all of them.
void stop_hosts_together(std::vector<std::unique_ptr<IndicatorHost>>& hosts) {
  // Each stop runs on a thread of its own over a bare pointer, so the vector must keep its hosts
  // until join() returns. A host whose thread cannot be started is stopped right here instead.
  OwnedThreads stopping;
  for (auto& h : hosts)
    if (!stopping.start([host = h.get()] { host->stop(); }).ok()) h->stop();
  stopping.join();
}

}  // namespace

Runs::Runs(RunEnv env) : env_(std::move(env)) {}

Runs::~Runs() {
  // The supervisor is stopped before the records are emptied, so it does not start passes over
  // them afterwards.
  shutdown();
  std::vector<std::unique_ptr<RunProcess>> ending;
  std::vector<std::unique_ptr<IndicatorHost>> hosts;
  {
    std::lock_guard lk(mu_);
    for (auto& [id, r] : runs_) {
      if (r.process) ending.push_back(std::move(r.process));
      if (r.host) hosts.push_back(std::move(r.host));
    }
    for (auto& h : hosts_ending_) hosts.push_back(std::move(h));
    hosts_ending_.clear();
  }
  // The empty sleep skips the pause of end_child: input closed, then the kill at once. Children
  // end one after another, each within kReapBound.
  for (auto& p : ending)
    if (p->child) end_child(*p->child, [](std::chrono::milliseconds) {});
  stop_hosts_together(hosts);
}

ItemRun& Runs::get_or_create(std::string_view id) {
  // The map's std::less<> lets a string_view be looked up as it is; a std::string is built only
  // for a new record. The reference returned stays valid while other ids are added, until this
  // record is erased.
  auto it = runs_.find(id);
  if (it == runs_.end()) it = runs_.emplace(std::string(id), ItemRun{}).first;
  return it->second;
}

void Runs::push_log(ItemRun& r, std::string line) {
  log_line("item", line);
  r.log.push_back(std::move(line));
  while (r.log.size() > kLogKept) r.log.pop_front();
}

void Runs::take_for_ending(std::string_view id, std::unique_ptr<RunProcess> p, Ending& ending) {
  // A count, not a flag: an id can have several old runs ending at once, and finished() takes one
  // off for each.
  ++unfinished_[std::string(id)];
  ending.processes.emplace_back(std::string(id), std::move(p));
}

// Leaves state.error, wanted and the item itself alone; what becomes of them is the caller's
// choice.
void Runs::stop_run(std::string_view id, ItemRun& r, Ending& ending) {
  if (r.process) {
    // The lines move over before the process is handed off, so item_log still shows them. With 150
    // log lines and 200 output lines the log reaches 350, and the trim below drops the 150 oldest.
    for (auto& l : r.process->output.lines) r.log.push_back(std::move(l));
    r.process->output.lines.clear();
    take_for_ending(id, std::move(r.process), ending);
  }
  if (r.host) ending.hosts.push_back(std::move(r.host));
  r.host_token = 0;  // a spawn under way is dropped when it lands
  r.retry_at.reset();
  r.last_tick.reset();
  while (r.log.size() > kLogKept) r.log.pop_front();
  r.state.running = false;
  r.state.starting = false;
  r.state.healthy = false;
  r.start_token = 0;
}

void Runs::finished(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  {
    std::lock_guard lk(mu_);
    for (const auto& id : ids) {
      auto it = unfinished_.find(id);
      // A count of 2 becomes 1 and the entry stays; 1 becomes 0 and it goes. An id without an
      // entry is passed over.
      if (it != unfinished_.end() && --it->second <= 0) unfinished_.erase(it);
    }
  }
  ended_.notify_all();
}

void Runs::end_now(Ending ending) {
  for (auto& h : ending.hosts) h->stop();
  if (ending.processes.empty()) return;
  // One pause for the whole batch; the kill waits until each group is gone.
  for (auto& [id, p] : ending.processes) p->child->close_stdin();
  // Every input is closed before this one sleep, so three children cost 120 ms, not 360. The kills
  // below still run in turn, each with its own bound.
  env_.clock->sleep_for(kStopPause);
  std::vector<std::string> ids;
  for (auto& [id, p] : ending.processes) {
    p->child->kill_group(kReapBound);
    p.reset();
    ids.push_back(std::move(id));
  }
  // Reported once for the whole batch: an id whose group went early is still marked until the last
  // kill returns.
  finished(ids);
}

// For the store's calls on the main thread, which must not sleep; a start
// of the same id waits until this has run.
void Runs::end_later(Ending ending) {
  end_hosts_later(std::move(ending.hosts));
  if (ending.processes.empty()) return;
  // std::function needs a copyable callable and Ending holds unique_ptrs, so the batch travels in
  // a shared_ptr. The task also uses this object, which has to outlive it.
  auto batch = std::make_shared<Ending>();
  batch->processes = std::move(ending.processes);
  env_.background([this, batch] { end_now(std::move(*batch)); });
}

// A host's stop pauses 80 ms before the kill: never on the caller.
void Runs::end_hosts_later(std::vector<std::unique_ptr<IndicatorHost>> hosts) {
  if (hosts.empty()) return;
  auto batch = std::make_shared<std::vector<std::unique_ptr<IndicatorHost>>>(std::move(hosts));
  env_.background([batch] {
    for (auto& h : *batch) h->stop();
  });
}

void Runs::init_item_runs() {
  // The list is fetched before the lock is taken, since loading it may be slow.
  std::vector<Item> items = env_.list_items();
  if (env_.runs_known) env_.runs_known(items);
  bool indicator = false;
  {
    std::lock_guard lk(mu_);
    for (const Item& it : items) {
      ItemRun& r = get_or_create(it.id);
      r.item = it;
      r.fingerprint = run_fingerprint(it);
      if (it.kind == "indicator") {
        r.wanted = true;
        indicator = true;
      }
    }
  }
  if (indicator) ensure_supervisor();
}

void Runs::sync_item_run(const Item& item) {
  std::string fp = run_fingerprint(item);
  bool indicator = item.kind == "indicator";
  bool changed = false;
  Ending ending;
  {
    std::lock_guard lk(mu_);
    // Has to be asked before get_or_create, which would add the record and make every id look
    // known.
    bool fresh = runs_.find(item.id) == runs_.end();
    ItemRun& r = get_or_create(item.id);
    // A save of a run that waited for confirmation confirmed it: it starts.
    changed = fresh || r.fingerprint != fp || r.awaiting_confirmation;
    // Replaced even when the fingerprint is the same, so other edits reach the record without
    // stopping its run.
    r.item = item;
    if (changed) {
      stop_run(item.id, r, ending);
      r.fingerprint = std::move(fp);
      // Whether the window is open does not depend on the run, so it survives the reset.
      bool open = r.state.open;
      r.state = ItemState{};
      r.state.open = open;
      // Also discards the lines stop_run has just moved in: a changed item starts with an empty
      // log.
      r.log.clear();
      r.wanted = indicator;
      r.awaiting_confirmation = false;
    }
  }
  end_later(std::move(ending));
  if (indicator) ensure_supervisor();
  if (changed) publish(true);
}

void Runs::drop_item_run(std::string_view id) {
  Ending ending;
  bool removed = false;
  {
    std::lock_guard lk(mu_);
    auto it = runs_.find(id);
    if (it != runs_.end()) {
      stop_run(id, it->second, ending);
      // Only the record goes. The count in unfinished_ is kept apart from it, so an item added
      // again under this id still waits for the old child.
      runs_.erase(it);
      removed = true;
    }
  }
  end_later(std::move(ending));
  if (removed) publish(true);
}

void Runs::stop_item(std::string_view id) {
  Ending ending;
  {
    std::lock_guard lk(mu_);
    auto it = runs_.find(id);
    if (it == runs_.end()) return;
    ItemRun& r = it->second;
    stop_run(id, r, ending);
    r.state.error.clear();
    r.wanted = false;
    r.state.updatedAt = now_unix();
  }
  end_now(std::move(ending));
  publish(true);
}

void Runs::set_item_open(std::string_view id, bool open) {
  {
    std::lock_guard lk(mu_);
    ItemRun& r = get_or_create(id);
    // An unchanged value returns before the timestamp and the push, though the record may have
    // been created above.
    if (r.state.open == open) return;
    r.state.open = open;
    r.state.updatedAt = now_unix();
  }
  publish(true);
}

void Runs::stop_all_runs() {
  Ending ending;
  {
    std::lock_guard lk(mu_);
    for (auto& [id, r] : runs_) stop_run(id, r, ending);
    for (auto& h : hosts_ending_) ending.hosts.push_back(std::move(h));
    hosts_ending_.clear();
  }
  stop_hosts_together(ending.hosts);
  // Destroys the stopped hosts before hosts_ended is called, and leaves end_now only the
  // processes.
  ending.hosts.clear();
  if (env_.hosts_ended) env_.hosts_ended();
  // At exit the children end together: one pause for all of them.
  end_now(std::move(ending));
}

Status Runs::click_indicator(std::string_view id) {
  {
    std::lock_guard lk(mu_);
    auto it = runs_.find(id);
    if (it != runs_.end() && it->second.host) {
      it->second.host->send("click");
      return {};
    }
  }
  // No host: one that waits for the user's confirmation asks for it now.
  std::optional<Item> item = env_.find_item(id);
  if (item && item->kind == "indicator" && unconfirmed(*item)) {
    ask(*item);
    return Error{unconfirmed_text(*item)};
  }
  std::lock_guard lk(mu_);
  // Looked up afresh, since the lock was released for find_item and the record may have changed or
  // gone.
  auto it = runs_.find(id);
  if (it != runs_.end() && !it->second.state.error.empty()) return Error{it->second.state.error};
  return Error{tr("指示器未运行")};
}

std::vector<std::string> Runs::item_log(std::string_view id) const {
  std::lock_guard lk(mu_);
  auto it = runs_.find(id);
  if (it == runs_.end()) return {};
  const ItemRun& r = it->second;
  std::vector<std::string> out(r.log.begin(), r.log.end());
  // At most 200 kept log lines and then 200 from the running process, oldest first.
  if (r.process) out.insert(out.end(), r.process->output.lines.begin(), r.process->output.lines.end());
  return out;
}

ItemStateMap Runs::list_states() const {
  std::lock_guard lk(mu_);
  ItemStateMap m;
  for (const auto& [id, r] : runs_) m.emplace(id, r.state);
  return m;
}

std::optional<ItemState> Runs::get_state(std::string_view id) const {
  std::lock_guard lk(mu_);
  auto it = runs_.find(id);
  if (it == runs_.end()) return std::nullopt;
  return it->second.state;
}

std::optional<std::string> Runs::service_url(std::string_view id) const {
  std::lock_guard lk(mu_);
  auto it = runs_.find(id);
  if (it == runs_.end()) return std::nullopt;
  const ItemState& s = it->second.state;
  if (!s.running || !s.healthy || s.url.empty()) return std::nullopt;
  return s.url;
}

std::string Runs::states_json() const { return write_compact(list_states()); }

void Runs::publish(bool force) {
  {
    std::lock_guard lk(publish_mu_);
    auto now = env_.clock->now();
    // After a push at 0 ms, an unforced one at 150 ms is dropped, not queued. A forced one at 150
    // ms goes out and restarts the gap, so unforced pushes are dropped until 350 ms.
    if (!force && last_publish_ && now - *last_publish_ < kPublishGap) return;
    last_publish_ = now;
  }
  // states_json takes the table's lock, so the throttle's lock is released first and the two are
  // never held together.
  env_.push_states(states_json());
}

}  // namespace tavix::runs
