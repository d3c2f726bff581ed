/*
 * Takes hook messages from a queue and turns them into menu shows and hides on one thread. send()
 * appends, run() takes one message at a time and handle() acts on it: a swallowed press shows at
 * once, a hold is parked in pending_ until decide() settles it, a close goes to the surface. The
 * queue and quit_ are shared under mu_; pending_ is touched by the loop alone and needs no lock.
 */
#include "ctxmenu/worker.h"

#include <cstdlib>

#include "core/log.h"

namespace tavix::ctxmenu {

CtxWorker::CtxWorker(WorkerDeps deps) : deps_(std::move(deps)) {
  if (!deps_.clock) deps_.clock = &real_clock();
  if (!deps_.log) deps_.log = [](const std::string& line) { log_line("ctx", line); };
}

CtxWorker::~CtxWorker() { stop(); }

Status CtxWorker::start() {
  return thread_.start("dock-ctx-worker", [this](const platform::StopToken& stop) {
    // The loop may be asleep on cv_ with no timeout, so a stop request has to set quit_ under the
    // lock and wake it; otherwise the join would wait on a thread that never looks.
    stop.set_quit_action([this] {
      std::lock_guard lk(mu_);
      quit_ = true;
      cv_.notify_all();
    });
    run();
  });
}

void CtxWorker::stop() { (void)thread_.stop_and_join(platform::LoopThread::kDestroyWait); }

void CtxWorker::send(CtxMsg m) {
  std::lock_guard lk(mu_);
  if (quit_) return;
  queue_.push_back(std::move(m));
  cv_.notify_one();
}

void CtxWorker::run() {
  for (;;) {
    // A due hold is settled before the next message is taken. The threshold is read anew on each
    // pass, so a change also applies to a hold already waiting; 0 makes it due at once, and
    // decide() then refuses it.
    if (pending_) {
      auto hold = std::chrono::milliseconds(deps_.shared->hold_ms.load());
      if (deps_.clock->now() - pending_->start >= hold) {
        PendingHold h = std::move(*pending_);
        pending_.reset();
        decide(h);
        continue;
      }
    }
    std::optional<CtxMsg> m;
    {
      std::unique_lock lk(mu_);
      auto ready = [&] { return quit_ || !queue_.empty(); };
      // The timeout only paces the looks at the injected clock, which may run apart from real
      // time.
      if (pending_) cv_.wait_for(lk, kHoldLook, ready);
      else cv_.wait(lk, ready);
      // Quitting wins over queued messages: those left are not handled.
      if (quit_) break;
      if (queue_.empty()) continue;
      m.emplace(std::move(queue_.front()));
      queue_.pop_front();
    }
    // Runs with mu_ released, so a slow show does not hold up send().
    handle(*m);
  }
  pending_.reset();
}

std::optional<std::string> CtxWorker::wait_text(std::optional<TextReply>& r) {
  // wait_for() on a future without shared state is undefined, hence the valid() check.
  if (!r || !r->valid()) return std::nullopt;
  if (r->wait_for(kTextWait) != std::future_status::ready) return std::nullopt;
  try {
    return r->get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the sampler ended before answering
  }
}

void CtxWorker::show(const CtxHit& hit, std::optional<std::string> text, const HookEvent& e) {
  if (auto why = deps_.surface->show(hit, std::move(text), e.x, e.y)) deps_.log("菜单没弹出来：" + *why);
}

void CtxWorker::handle(CtxMsg& m) {
  if (auto* p = std::get_if<msg::Press>(&m)) {
    deps_.log("按下 " + fmt_hook_event(p->event) + " 吞=" + (p->swallowed ? "是" : "否"));
    if (!p->swallowed) {
      deps_.log("「" + p->hit.exe + "」禁用了中键菜单，放行不弹");
      return;
    }
    std::optional<TextReply> reply;
    if (deps_.ask_text) reply = deps_.ask_text(p->event.x, p->event.y, kPressTextMax);
    show(p->hit, wait_text(reply), p->event);
  } else if (auto* h = std::get_if<msg::Hold>(&m)) {
    // The hold is timed from its arrival, before the line is written: a
    // reader that acts on the line (a test advancing its clock) must find
    // the start already taken.
    PendingHold ph;
    ph.start = deps_.clock->now();
    deps_.log("按住 " + fmt_hook_event(h->event) + " / " + (h->hit.exe.empty() ? "(拿不到 exe)" : h->hit.exe) +
              " —— 等 " + std::to_string(deps_.shared->hold_ms.load()) + " ms 看是不是长按");
    if (deps_.ask_text) ph.reply = deps_.ask_text(h->event.x, h->event.y, kHoldTextMax);
    ph.hit = std::move(h->hit);
    ph.event = h->event;
    ph.up_count = h->up_count;
    pending_ = std::move(ph);  // an earlier hold is dropped undecided
  } else if (auto* r = std::get_if<msg::Release>(&m)) {
    deps_.log("抬起 " + fmt_hook_event(r->event));
  } else if (auto* rp = std::get_if<msg::Repeat>(&m)) {
    deps_.log("中键重复按下（不是用户按的，" + fmt_hook_event(rp->event) + "）—— " + rp->reason);
  } else if (auto* c = std::get_if<msg::Close>(&m)) {
    deps_.surface->dismiss(c->reason, c->event, c->shown_at);
  }
}

void CtxWorker::decide(PendingHold& h) {
  CtxShared& s = *deps_.shared;
  if (s.shutdown.load() || !s.enabled.load()) return;
  std::int32_t dist = 0;
  // The larger of the two axis offsets counts: from (100, 100) to (103, 104) is 4 and passes, 105
  // would fail. An unreadable pointer counts as not moved.
  if (auto p = deps_.pointer ? deps_.pointer() : std::nullopt)
    dist = std::max(std::abs(p->first - h.event.x), std::abs(p->second - h.event.y));
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(deps_.clock->now() - h.start);
  std::uint32_t up = s.up_count.load();
  std::uint32_t hold = s.hold_ms.load();
  if (up == h.up_count && dist <= kHoldSlackPx && hold != 0 && elapsed.count() >= hold) {
    deps_.log("长按到 " + std::to_string(elapsed.count()) + " ms，弹菜单");
    show(h.hit, wait_text(h.reply), h.event);
    return;
  }
  std::string why;
  if (up != h.up_count) why = "已经松开了";
  else if (dist > kHoldSlackPx) why = "指针移了 " + std::to_string(dist) + "px";
  else why = "阈值被改成了 0（长按关掉了）";
  deps_.log("长按没成（" + why + "），这次不弹");
}

}  // namespace tavix::ctxmenu
