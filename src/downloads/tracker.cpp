/*
 * Decides where each site download is written and follows it as a record until it ends. A request
 * is answered with a newly made file or an error, straight away or from a Save As dialog's
 * callback. Each operation then reports through its handlers, which find or create its record by a
 * key given in track(). The state handler and the sweep both end records through finish(), where
 * the first to arrive wins. Callbacks that can outlive the tracker test life_ before touching it,
 * and the work is split so that operations are mostly queried and files saved with no lock held.
 */
#include "downloads/tracker.h"

#include <system_error>

#include "core/log.h"
#include "downloads/names.h"
#include "i18n/i18n.h"
#include "pickers/pickers.h"
#include "prefs/prefs_file.h"
#include "sites/download_file.h"

namespace tavix::downloads {

namespace fs = std::filesystem;
using platform::SiteDownload;

namespace {

// The first of the numbered names of `name` in `folder` that is free (with
// the engine's files beside it), offered in the dialog; nothing is made.
fs::path free_path(const fs::path& folder, const std::string& name, const std::vector<std::string>& beside) {
  // The number counts up from 0 until neither the name nor any of its companions exists.
  // symlink_status does not follow links, so a dangling link counts as taken. So does a path whose
  // status cannot be read, because only a definite not_found means free.
  std::string base = sites::download_base_name(name);
  for (int n = 0; n <= sites::kMaxDownloadNumber; ++n) {
    fs::path p = folder / sites::numbered_name(base, n);
    std::error_code ec;
    bool taken = fs::symlink_status(p, ec).type() != fs::file_type::not_found;
    for (const std::string& b : beside) {
      fs::path q = p;
      // += appends without a separator: "a.zip" with the suffix ".x" tests "a.zip.x" in the same
      // folder.
      q += b;
      taken = taken || fs::symlink_status(q, ec).type() != fs::file_type::not_found;
    }
    if (!taken) return p;
  }
  // With every number taken the plain name is offered anyway. This is only a proposal, and
  // made_file() picks the real name later.
  return folder / base;
}

// Unlike free_path() this creates the file, so the name returned may differ from the one offered:
// another file can have taken that name while the dialog was open.
Result<std::string> made_file(const fs::path& folder, const std::string& name, const std::vector<std::string>& beside) {
  auto path = sites::create_download_file(folder, name, beside);
  if (!path.ok()) return err(path.error());
  return path->string();
}

}  // namespace

DownloadTracker::DownloadTracker(TrackerDeps deps) : deps_(std::move(deps)) {}

// Ends the timer chain. Handlers still held by operations or dialogs find life_ expired once the
// members are destroyed.
DownloadTracker::~DownloadTracker() { stop_sweep(); }

Clock::time_point DownloadTracker::now() const { return (deps_.clock ? *deps_.clock : real_clock()).now(); }

// Without a queue fn runs inside this call, so callers must not hold a mutex that fn also needs.
void DownloadTracker::post_main(std::function<void()> fn) {
  if (deps_.post_main)
    deps_.post_main(std::move(fn));
  else
    fn();
}

int DownloadTracker::open_dialogs() const { return dialogs_.load(); }

// ---- the request ----

void DownloadTracker::place(const platform::DownloadRequest& req, platform::SiteViews::Answer answer) {
  std::string name = plain_suggested_name(req.suggested, req.url);
  // Read anew for each request, so a changed preference counts from the next download on.
  AppPrefs prefs = prefs::load_prefs(deps_.config);
  if (!req.user_gesture) {
    // A page can start downloads by itself (hidden frames, scripts) as
    // often as it likes: each is a question to the user, never a file
    // written unseen, and one question at a time, so such a page cannot
    // bury the desktop under dialogs.
    std::string why;
    // The order matters: exchange() tests and claims the single question in one step, so it may
    // run only when a picker exists to release it again. A claim made without a dialog would
    // refuse every later unasked download.
    if (!deps_.picker)
      why = "not started by the user";
    else if (unasked_open_.exchange(true))
      why = "not started by the user, a question is already open";
    if (!why.empty()) {
      log_line("download", "request " + req.url + " -> " + req.folder + "/" + name + " (refused: " + why + ")");
      answer(err(why));
      return;
    }
    ask(req, name, prefs, std::move(answer), true);
    return;
  }
  // Reached only with a user gesture. Without a picker the file is made directly even when the
  // preferences say to ask.
  if (!prefs.askSavePath || !deps_.picker) {
    Result<std::string> path = made_file(req.folder, name, req.beside);
    log_line("download", "request " + req.url + " -> " + (path.ok() ? *path : req.folder + "/" + name) + " (" +
                             (path.ok() ? "save" : "refused: " + path.error()) + ")");
    answer(std::move(path));
    return;
  }
  ask(req, name, prefs, std::move(answer), false);
}

void DownloadTracker::ask(const platform::DownloadRequest& req, const std::string& name, const AppPrefs& prefs,
                          platform::SiteViews::Answer answer, bool unasked) {
  // Each request gets a dialog of its own; they do not wait on each other
  // and may be answered in any order.
  fs::path offered = free_path(req.folder, name, req.beside);
  pickers::SaveRequest sr;
  if (!req.label.empty()) sr.owner = req.label;
  sr.suggested = offered;
  sr.start = prefs.lastSaveDir;
  // Counted before show(), so a picker that answers at once still finds the count raised; the
  // callback lowers it.
  ++dialogs_;
  std::weak_ptr<int> life = life_;
  deps_.picker->show(pickers::resolve_save(sr), [this, life, req, offered, answer, unasked](std::optional<fs::path> chosen) {
    // With the tracker gone no member may be touched, but the request still gets its answer
    // instead of staying open.
    if (life.expired()) {
      answer(err("the downloads list is gone"));
      return;
    }
    --dialogs_;
    // Released before the answer goes out, so a new unasked request that follows from it can
    // already open its own dialog.
    if (unasked) unasked_open_ = false;
    answer_picked(req, offered, std::move(chosen), answer);
  });
}

void DownloadTracker::answer_picked(const platform::DownloadRequest& req, const fs::path& offered,
                                    std::optional<fs::path> chosen, const platform::SiteViews::Answer& answer) {
  std::error_code ec;
  // An unusable choice is treated as a cancel: an empty path, one ending in "/" (which has no file
  // name), or one whose folder does not exist. The ec overload makes a failed lookup count as no
  // folder instead of throwing.
  if (chosen && (chosen->empty() || !chosen->has_filename() || !fs::is_directory(chosen->parent_path(), ec)))
    chosen.reset();
  if (!chosen) {
    // The offered path is registered, since a cancelled dialog gives no other. Later lookups
    // compare whole strings, so only exactly this path is held back.
    register_refused(offered.string());
    log_line("download", "request " + req.url + " -> " + offered.string() + " (cancelled by user)");
    answer(err("cancelled by user"));
    return;
  }
  // The folder goes into the preferences as they are now, not as they were
  // before the dialog: a preference changed meanwhile is kept. A failed
  // write still lets the download go where the user said.
  std::string dir = chosen->parent_path().string();
  (void)prefs::update_prefs(deps_.config, [&dir](AppPrefs& p) { p.lastSaveDir = dir; });
  log_line("download", "user picked " + chosen->string());
  // The chosen name is made as a new file: a file already there (the
  // dialog asked before replacing it) is left alone and the download gets
  // a numbered name beside it.
  Result<std::string> path = made_file(chosen->parent_path(), chosen->filename().string(), req.beside);
  log_line("download", "request " + req.url + " -> " + (path.ok() ? *path : chosen->string()) + " (" +
                           (path.ok() ? "save" : "refused: " + path.error()) + ")");
  answer(std::move(path));
}

void DownloadTracker::register_refused(const std::string& path) {
  Clock::time_point t = now();
  std::lock_guard lk(refused_mu_);
  // Expired entries are dropped on each call, which keeps the vector short. An entry exactly 30 s
  // old is already gone.
  std::erase_if(refused_, [t](const auto& e) { return t - e.second >= kRefusedFor; });
  refused_.emplace_back(path, t);
}

// The same path may be stored several times; each copy ages by itself, so the latest refusal
// decides. This also runs inside the list's lock, so it must never call back into the list.
bool DownloadTracker::refused_recently(const std::string& path) {
  Clock::time_point t = now();
  std::lock_guard lk(refused_mu_);
  std::erase_if(refused_, [t](const auto& e) { return t - e.second >= kRefusedFor; });
  for (const auto& e : refused_)
    if (e.first == path) return true;
  return false;
}

// ---- the operations ----

void DownloadTracker::track(const std::shared_ptr<SiteDownload>& op) {
  if (!op) return;
  deps_.list->load_once();
  // This key names the operation, not the record: new_entry() draws a separate id. Both handlers
  // capture it, so they find the same record even if the path changes later.
  std::string key = deps_.list->new_id();
  std::weak_ptr<int> life = life_;
  std::weak_ptr<SiteDownload> weak = op;  // the operation holds its handlers: no cycle
  op->on_progress([this, life, key, weak] {
    auto o = weak.lock();
    // o is passed twice: as a reference to read from, and as the shared pointer that on_progress()
    // may store in ops_.
    if (o && !life.expired()) on_progress(key, *o, o);
  });
  op->on_state([this, life, key, weak] {
    auto o = weak.lock();
    if (!o || life.expired()) return;
    std::optional<int> st = o->state();
    // No state, or 0, means the operation has not ended. Of the others, 2 is completion and the
    // rest are interruptions.
    if (!st || *st == 0) return;
    std::string path = o->result_path();
    log_line("download", "finished success=" + std::string(*st == 2 ? "true" : "false") + " " + o->url() +
                             " path=" + (path.empty() ? "<none>" : path));
    finish(key, *o, *st);
  });
  {
    // The flag lets only the first download start the timer chain, and after stop_sweep() none
    // does. The lock ends with this block because schedule_sweep() takes the same mutex.
    std::lock_guard lk(sweep_mu_);
    if (sweep_started_ || sweep_stopped_) return;
    sweep_started_ = true;
  }
  schedule_sweep();
}

// Must run inside with_list(), as the index holds only while the list is locked. The key is tried
// first; failing that, an active record with the same path is taken over by writing the new key
// into it. With Found::No the index means nothing.
std::pair<std::size_t, DownloadTracker::Found> DownloadTracker::find_index(std::vector<Entry>& list,
                                                                          const std::string& key,
                                                                          const SiteDownload& op) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].op_key == key) return {i, Found::Known};
  std::string path = op.result_path();
  if (!path.empty() && path.find('<') == std::string::npos) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].d.state == kActive && list[i].d.path == path) {
        list[i].op_key = key;
        return {i, Found::Adopted};
      }
    }
  }
  return {0, Found::No};
}

// Starts active whatever the operation's state, which lets finish() add a record and then end it
// by its normal route.
Entry DownloadTracker::new_entry(const std::string& key, const SiteDownload& op, std::uint64_t received,
                                 std::uint64_t total) {
  Entry e;
  e.op_key = key;
  e.d.id = deps_.list->new_id();
  e.d.url = op.url();
  e.d.path = op.result_path();
  e.d.name = record_name(e.d.path, e.d.url);
  e.d.state = std::string(kActive);
  e.d.received = received;
  e.d.total = total;
  e.d.startedAt = deps_.list->now_ms();
  return e;
}

void DownloadTracker::on_progress(const std::string& key, SiteDownload& op,
                                  const std::shared_ptr<SiteDownload>& ref) {
  std::uint64_t received = op.received();
  std::uint64_t total = op.total();
  struct Seen {
    bool stop = false, attached = false;
    std::string id, name;
    std::uint64_t total = 0;
  };
  // Finding and updating happen under one lock, so two reports cannot both insert. What is needed
  // afterwards is copied into Seen, because references into the list are not valid once the lock
  // is released.
  Seen seen = deps_.list->with_list([&](std::vector<Entry>& list) {
    Seen s;
    auto [i, how] = find_index(list, key, op);
    if (how == Found::No) {
      std::string path = op.result_path();
      // Nothing is stored on this path, so the next report is judged afresh: one with bytes gets
      // its record then, and a refused path gets one once its refusal has expired.
      if (received == 0 || refused_recently(path)) {
        s.stop = true;
        return s;
      }
      DownloadList::insert_front(list, new_entry(key, op, received, total));
      i = 0;
    }
    Download& d = list[i].d;
    d.received = received;
    // A report without a size keeps the total learned earlier.
    if (total > 0) d.total = total;
    // how still says No after an insertion, so both new and adopted records count as attached and
    // go through the save and window steps below.
    s.attached = how != Found::Known;
    s.id = d.id;
    s.name = d.name;
    s.total = d.total;
    return s;
  });
  if (seen.stop) return;
  // The frequent case: a known record only has its numbers pushed, with no write to disk.
  if (!seen.attached) {
    deps_.list->push(false);
    return;
  }
  {
    std::lock_guard lk(ops_mu_);
    // From here the table owns a share of the operation, which cancel() and poll() rely on until
    // finish() erases it.
    ops_[seen.id] = ref;
  }
  log_line("dl", "start " + seen.name + " (" + seen.id + ") total=" + std::to_string(seen.total));
  deps_.list->save();
  if (deps_.show_window) deps_.show_window();
  deps_.list->push(true);
}

// Works in two passes over the list, with the operation queried in between while the list is
// unlocked. The caller must hold its own share of op, because erasing it from ops_ may drop
// another.
void DownloadTracker::finish(const std::string& key, SiteDownload& op, int state) {
  std::optional<std::string> id = deps_.list->with_list([&](std::vector<Entry>& list) -> std::optional<std::string> {
    auto [i, how] = find_index(list, key, op);
    if (how == Found::No) {
      // An interrupted download that never received a byte leaves no record.
      if (state != 2) return std::nullopt;
      DownloadList::insert_front(list, new_entry(key, op, 0, 0));
      i = 0;
    }
    // Makes ending happen once: if the state handler and the sweep both report, the later one
    // stops here. A record just inserted is active and passes.
    if (list[i].d.state != kActive) return std::nullopt;  // already ended
    return list[i].d.id;
  });
  if (!id) return;
  {
    std::lock_guard lk(ops_mu_);
    ops_.erase(*id);
  }
  std::uint64_t received = op.received();
  std::string result = op.result_path();
  // The sweep passes state 0 for a stalled download, so the interrupt reason decides how that
  // record ends.
  int reason = state == 2 ? 0 : op.interrupt_reason();
  struct Ended {
    bool gone = false, refused = false;
    Download d;
  };
  Ended ended = deps_.list->with_list([&](std::vector<Entry>& list) {
    Ended e;
    // Looked up again by id, since the list was unlocked meanwhile and the record may have moved
    // or been removed.
    auto it = std::find_if(list.begin(), list.end(), [&](const Entry& x) { return x.d.id == *id; });
    if (it == list.end()) {
      e.gone = true;
      return e;
    }
    // Catches a completion that had no progress record: the first pass inserted it, and it is
    // taken out here if its path was refused.
    if (refused_recently(it->d.path)) {
      std::erase_if(list, [&](const Entry& x) { return x.d.id == *id; });
      e.refused = true;
      return e;
    }
    Download& d = it->d;
    d.received = received;
    if (!result.empty()) {
      d.path = result;
      // Without a slash rfind() gives npos, and npos + 1 wraps to 0, so the whole string becomes
      // the name. A result ending in "/" leaves the old name.
      if (auto slash = result.rfind('/'); slash + 1 < result.size()) d.name = result.substr(slash + 1);
    }
    std::error_code ec;
    if (!d.path.empty()) {
      // The size on disk replaces the operation's count when it can be read; otherwise ec is set
      // and the count stays.
      auto size = fs::file_size(d.path, ec);
      if (!ec) d.received = size;
    }
    if (state == 2) {
      d.state = std::string(kDone);
      d.error.clear();
    } else {
      // Reason 26 is recorded as cancelled, any other interruption as failed.
      d.state = std::string(reason == 26 ? kCancelled : kFailed);
      d.error = tr(reason_text(reason));
    }
    d.endedAt = deps_.list->now_ms();
    e.d = d;
    return e;
  });
  if (ended.gone) return;
  if (ended.refused) {
    deps_.list->push(true);
    return;
  }
  if (state != 2) log_line("dl", "reason=" + std::to_string(reason));
  log_line("dl", ended.d.state + " " + ended.d.name + " -> " + ended.d.path + " (" + std::to_string(ended.d.received) +
                     ")");
  deps_.list->save();
  deps_.list->push(true);
}

void DownloadTracker::cancel(const std::string& id) {
  std::shared_ptr<SiteDownload> op;
  {
    std::lock_guard lk(ops_mu_);
    auto it = ops_.find(id);
    if (it == ops_.end()) return;
    // The copy keeps the operation alive until the posted call runs, even if finish() erases it
    // first. The record is not changed here; it ends when the operation reports its new state or
    // the sweep sees it.
    op = it->second;
  }
  // Captures op and not this, so it needs no life_ test.
  post_main([op] {
    if (Status st = op->cancel(); !st) log_line("dl", "cancel failed: " + st.error());
  });
}

// ---- the sweep ----

void DownloadTracker::schedule_sweep() {
  if (!deps_.runtime) return;
  std::weak_ptr<int> life = life_;
  std::lock_guard lk(sweep_mu_);
  if (sweep_stopped_) return;
  // sweep_mu_ is held until the handle is stored. stop_sweep() therefore either finds this timer
  // to cancel, or has set its flag first and no timer is made.
  sweep_timer_ = deps_.runtime->after(kSweepEvery, [this, life] {
    if (life.expired()) return;
    // The operations are read where they live.
    post_main([this, life] {
      // Tested again because the tracker can go away between the timer firing and the posted pass
      // running.
      if (life.expired()) return;
      poll();
      // The next timer is set only after poll() returns, so passes do not overlap however long one
      // takes.
      schedule_sweep();
    });
  });
}

void DownloadTracker::stop_sweep() {
  platform::TimerHandle t;
  {
    std::lock_guard lk(sweep_mu_);
    sweep_stopped_ = true;
    t = sweep_timer_;
  }
  // Cancelled outside the lock, so a callback waiting for sweep_mu_ is not held up by it.
  t.cancel();
}

void DownloadTracker::poll() {
  // Collects ids, then operations, each under its own lock, and acts only afterwards, because
  // finish() takes both locks itself.
  std::vector<std::pair<std::string, std::string>> active = deps_.list->with_list([](std::vector<Entry>& list) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Entry& e : list)
      if (e.d.state == kActive) out.emplace_back(e.d.id, e.op_key);
    return out;
  });
  std::vector<std::tuple<std::string, std::string, std::shared_ptr<SiteDownload>>> live;
  {
    std::lock_guard lk(ops_mu_);
    // Active records without an operation in the table are passed over. The shared pointers in
    // live keep each operation valid while finish() erases it from ops_.
    for (auto& [id, key] : active)
      if (auto it = ops_.find(id); it != ops_.end()) live.emplace_back(id, key, it->second);
  }
  for (auto& [id, key, op] : live) {
    std::optional<int> st = op->state();
    if (!st) continue;
    if (*st != 0) {
      log_line("dl", "sweep: " + id + " ended without a state change");
      finish(key, *op, *st);
      std::lock_guard lk(stalls_mu_);
      stalls_.erase(id);
      continue;
    }
    int reason = op->interrupt_reason();
    std::uint64_t bytes = op->received();
    Clock::time_point t = now();
    bool stalled = false;
    {
      std::lock_guard lk(stalls_mu_);
      auto it = stalls_.find(id);
      // since is the time of the last change in bytes, whatever the reason was. At 500 bytes from
      // second 0, a reason first seen at second 40 ends the download in that same pass, as 40 s
      // exceeds the 30 s limit.
      if (it == stalls_.end()) {
        stalls_[id] = Stall{bytes, t};
      } else if (it->second.bytes != bytes) {
        it->second = Stall{bytes, t};
      } else if (reason != 0 && t - it->second.since >= kStallLimit) {
        // A slow download (no reason) is never ended here.
        stalls_.erase(it);
        stalled = true;
      }
    }
    if (stalled) {
      log_line("dl", "sweep: " + id + " stalled at " + std::to_string(bytes) + " bytes, reason " +
                         std::to_string(reason));
      // Called after stalls_mu_ is released, since finish() takes the list's and the operations'
      // locks.
      finish(key, *op, 0);
    }
  }
}

}  // namespace tavix::downloads
