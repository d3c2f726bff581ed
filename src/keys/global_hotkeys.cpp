/*
 * Turns presses of grabbed chords into panel toggles. Chords are grabbed under their slot's id
 * through grab_slot(), and apply() adds the outcome to the status sent to the settings page. The
 * worker takes presses from the grabs and from the queue that on_press() fills, then toggles the
 * slot's panel, or reports the chord to the page if that slot was being recorded. A recording lets
 * every id go and holds only Alt+Space; ending it registers the preferences again. close() lets
 * the worker finish what is queued before it returns.
 */
#include "keys/global_hotkeys.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/main_thread.h"
#include "i18n/i18n.h"
#include "platform/page_hooks.h"

namespace tavix::keys {

// Relies on the ids running consecutively from the Search id in the order of kHotkeySlots: 3358
// minus 3356 gives index 2.
std::optional<Slot> slot_of_id(std::int64_t id) {
  std::int64_t n = id - slot_hotkey_id(Slot::Search);
  if (n < 0 || n >= static_cast<std::int64_t>(kHotkeySlots.size())) return std::nullopt;
  return kHotkeySlots[static_cast<size_t>(n)];
}

Status grab_slot(platform::HotkeyGrabs& grabs, Slot slot, const std::optional<hotkey::Chord>& chord) {
  int id = slot_hotkey_id(slot);
  // Comes before every check, so a chord refused below leaves the slot with nothing grabbed, not
  // with its old chord.
  grabs.ungrab(id);
  if (!chord) return {};
  if (!chord->key) return err(tr("这个组合键只有修饰键，系统注册需要一个主键（比如 K）"));
  platform::GrabOutcome o = grabs.grab(id, chord->mods, chord->key->vk());
  switch (o.kind) {
    case platform::GrabOutcome::Kind::Ok: return {};
    case platform::GrabOutcome::Kind::Taken: return err(tr("这个组合键已被其他程序占用"));
    case platform::GrabOutcome::Kind::Failed: break;
  }
  return err(tr_fmt("注册失败：{e}", {{"e", o.text}}));
}

GlobalHotkeys::GlobalHotkeys(HotkeyDeps deps) : deps_(std::move(deps)) {}

GlobalHotkeys::~GlobalHotkeys() { stop(); }

void GlobalHotkeys::close() {
  {
    // The worker's wait predicate reads closed_ under this lock; without it the notify could fall
    // between that check and the sleep, and be lost.
    std::lock_guard lk(queue_mu_);
    closed_ = true;
  }
  queue_cv_.notify_all();
  if (deps_.grabs) deps_.grabs->wake();
}

void GlobalHotkeys::stop() {
  close();
  (void)worker_.stop_and_join(platform::LoopThread::kDestroyWait);
}

bool GlobalHotkeys::on_owner_thread() const {
  return deps_.on_owner_thread ? deps_.on_owner_thread() : on_main_thread();
}

Status GlobalHotkeys::register_slot(Slot slot, const std::optional<hotkey::Chord>& chord) {
  auto missing = [] { return err(tr_fmt("找不到工具条窗口：{e}", {{"e", "dock window missing"}})); };
  platform::HotkeyGrabs* grabs = deps_.grabs;
  if (!grabs) return missing();
  // The owner thread must grab directly: if it waited below for a task that it has to run itself,
  // it would only time out.
  if (on_owner_thread()) return grab_slot(*grabs, slot, chord);

  // The result comes back through a shared box; a late one finds nobody
  // waiting and is dropped, the grab itself has still happened.
  struct Box {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Status> result;
  };
  auto box = std::make_shared<Box>();
  if (!deps_.shell || !deps_.shell->post_to_main([box, grabs, slot, chord] {
        Status s = grab_slot(*grabs, slot, chord);
        {
          std::lock_guard lk(box->mu);
          box->result = std::move(s);
        }
        box->cv.notify_all();
      }))
    return err("the event loop has ended");
  std::unique_lock lk(box->mu);
  if (!box->cv.wait_for(lk, deps_.register_timeout, [&] { return box->result.has_value(); }))
    return err(tr("主线程没有及时响应"));
  return std::move(*box->result);
}

Status GlobalHotkeys::apply(Slot slot, const std::optional<hotkey::Chord>& chord) {
  {
    std::lock_guard lk(capture_mu_);
    // Ends only a recording of this same slot, and before the grab, so that presses of the new
    // chord toggle the panel instead of being reported as captured.
    if (capturing_ == slot) capturing_.reset();
  }
  Status result = register_slot(slot, chord);
  {
    std::lock_guard lk(status_mu_);
    SlotStatus& st = status_[static_cast<size_t>(slot)];
    // Tested before the result, so a slot without a chord reads "off" with no error.
    if (!chord) {
      st = {"off", ""};
    } else if (!result.ok()) {
      st = {"off", tr_fmt("{c} 无法注册：{e}", {{"c", hotkey::fmt_chord(*chord)}, {"e", result.error()}})};
    } else {
      st = {hotkey::fmt_chord(*chord), ""};
    }
  }
  // status_json() locks status_mu_ again and the mutex is not recursive, so the push comes after
  // the block above has let it go.
  push_status();
  return result;
}

void GlobalHotkeys::register_from_prefs() {
  for (Slot s : kHotkeySlots) {
    AppPrefs p = deps_.load_prefs ? deps_.load_prefs() : AppPrefs{};
    (void)apply(s, hotkey::Chord::parse_opt(prefs::slot_chord(p, s)));
  }
}

void GlobalHotkeys::unregister_all() {
  for (Slot s : kHotkeySlots) (void)register_slot(s, std::nullopt);
}

void GlobalHotkeys::set_capture(Slot slot, bool on) {
  if (on) {
    {
      // Set before Alt+Space is grabbed, so that even its first press is marked as captured.
      std::lock_guard lk(capture_mu_);
      capturing_ = slot;
    }
    // Must precede the Alt+Space grab, which uses the slot's own id and would otherwise be let go
    // with the rest.
    unregister_all();
    (void)register_slot(slot, hotkey::Chord::parse_opt(kSystemMenuChord));
    return;
  }
  (void)end_capture();
}

bool GlobalHotkeys::end_capture() {
  std::optional<Slot> was;
  {
    std::lock_guard lk(capture_mu_);
    // Read and cleared under one lock, so when two callers end the same recording only one of them
    // registers again.
    was = capturing_;
    capturing_.reset();
  }
  if (!was) return false;
  // Alt+Space held under the recorded slot's id goes first, so a slot whose
  // own chord is Alt+Space can take it back.
  (void)register_slot(*was, std::nullopt);
  register_from_prefs();
  return true;
}

std::optional<Slot> GlobalHotkeys::capturing() const {
  std::lock_guard lk(capture_mu_);
  return capturing_;
}

void GlobalHotkeys::enqueue(Slot slot) {
  bool captured;
  {
    std::lock_guard lk(capture_mu_);
    // Decided on arrival and kept in the message: a press made while recording stays a report even
    // if the recording ends before the worker reaches it.
    captured = capturing_ == slot;
  }
  std::lock_guard lk(queue_mu_);
  queue_.push_back({slot, captured});
}

void GlobalHotkeys::on_press(std::int64_t id) {
  std::optional<Slot> slot = slot_of_id(id);
  if (!slot || !started_.load()) return;
  {
    std::lock_guard lk(queue_mu_);
    if (closed_) return;
  }
  enqueue(*slot);
  // The worker may be waiting in the grabs rather than on the queue.
  queue_cv_.notify_one();
  if (deps_.grabs) deps_.grabs->wake();
}

std::string GlobalHotkeys::status_json() const {
  nlohmann::ordered_json j;
  {
    std::lock_guard lk(status_mu_);
    for (Slot s : kHotkeySlots) {
      const SlotStatus& st = status_[static_cast<size_t>(s)];
      j[std::string(to_word(s))] = nlohmann::ordered_json{{"live", st.live}, {"error", st.error}};
    }
  }
  j["saves"] = saves_.load();
  return j.dump();
}

void GlobalHotkeys::push_status() { platform::push_page_hook(deps_.shell, platform::HookPush::HotkeyStatus, status_json()); }

void GlobalHotkeys::report_captured(Slot slot) {
  nlohmann::ordered_json j{{"chord", std::string(kSystemMenuChord)}, {"slot", std::string(to_word(slot))}};
  platform::push_page_hook(deps_.shell, platform::HookPush::HotkeyCaptured, j.dump());
}

void GlobalHotkeys::worker() {
  // The latency bench (bench/keys/hotkey_latency.sh) reads when each press
  // reached this thread; steady_clock is CLOCK_MONOTONIC, shared with it.
  const bool stamp = deps_.stamp_presses;
  platform::HotkeyGrabs* grabs = deps_.grabs;
  std::vector<int> ids;
  for (;;) {
    bool closing;
    {
      std::unique_lock lk(queue_mu_);
      if (!grabs) queue_cv_.wait(lk, [&] { return closed_ || !queue_.empty(); });
      // A close() after this read wakes the wait below; the loop then comes round again, sees
      // closed_ and takes its last look.
      closing = closed_;
    }
    // Once closed, one last look without waiting takes the presses that
    // came in before.
    ids.clear();
    if (grabs) grabs->take_presses(ids, !closing);
    for (int id : ids)
      if (auto slot = slot_of_id(id)) enqueue(*slot);
    for (;;) {
      Msg m;
      {
        // Held only to take one message, so presses can be queued while a toggle runs.
        std::lock_guard lk(queue_mu_);
        if (queue_.empty()) break;
        m = queue_.front();
        queue_.pop_front();
      }
      if (stamp) {
        auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
        log_line("hotkey", std::string(to_word(m.slot)) + " received " + std::to_string(ns.count()));
      }
      if (m.captured) {
        report_captured(m.slot);
        continue;
      }
      Status s = deps_.toggle ? deps_.toggle(m.slot) : err("no panels");
      if (!s.ok()) log_line("hotkey", std::string(to_word(m.slot)) + " toggle failed: " + s.error());
    }
    if (closing) return;  // closed and drained
  }
}

Status GlobalHotkeys::start() {
  Status s = worker_.start("dock-hotkey", [this](const platform::StopToken& stop) {
    stop.set_quit_action([this] { close(); });
    worker();
  });
  if (!s.ok()) return err("[hotkey] worker not started: " + s.error());
  // Set once the worker exists; until then on_press() drops what it is given.
  started_.store(true);
  for (Slot s : kHotkeySlots) {
    AppPrefs p = deps_.load_prefs ? deps_.load_prefs() : AppPrefs{};
    // A slot that fails keeps its reason in the status and does not stop the others; start() still
    // succeeds.
    Status r = apply(s, hotkey::Chord::parse_opt(prefs::slot_chord(p, s)));
    if (!r.ok()) log_line("hotkey", std::string(to_word(s)) + " " + r.error());
  }
  return {};
}

}  // namespace tavix::keys
