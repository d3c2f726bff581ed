// The vault's page rows on a real dispatcher and task runtime, with a fake
// clipboard (sequence numbers, the program's own writes, the secret hint)
// and timers that fire when the test moves the clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/dispatcher.h"
#include "platform/runtime.h"
#include "support.h"
#include "support/wiring_rig.h"
#include "vault/module/module.h"

namespace tavix::vault::testing {

struct Answer {
  bool ok = false;
  std::string json;
  bool secret = false;
};

// Calls a row and waits (bounded) for its one answer. `on_secret` sees the
// text of a secret answer while it is still in wiping memory; the answer then
// carries no text.
inline Answer call_row_seeing(kernel::Dispatcher& d, const std::string& name, const std::string& payload,
                              std::function<void(std::string_view)> on_secret = {}) {
  struct Box {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Answer> got;
    void put(Answer a) {
      std::lock_guard lk(mu);
      got = std::move(a);
      cv.notify_all();
    }
  };
  auto box = std::make_shared<Box>();
  platform::CommandCall c;
  c.name = name;
  c.payload = payload;
  c.window_label = "vault";
  c.respond = [box](bool ok, std::string json) { box->put({ok, std::move(json), false}); };
  c.respond_secret = [box, on_secret](SecretString json) {
    if (on_secret) on_secret(view(json));
    wipe(json);
    box->put({true, "", true});
  };
  EXPECT_TRUE(d.invoke(std::move(c))) << name;
  std::unique_lock lk(box->mu);
  box->cv.wait_for(lk, std::chrono::seconds(60), [&] { return box->got.has_value(); });
  return box->got.value_or(Answer{false, "(no answer)"});
}

// The same, a secret answer's text copied into `json` only when keep_secret
// is set.
inline Answer call_row(kernel::Dispatcher& d, const std::string& name, const std::string& payload,
                       bool keep_secret = true) {
  auto kept = std::make_shared<std::string>();  // shared: a late answer outlives a timed-out wait
  Answer a = call_row_seeing(d, name, payload, [kept, keep_secret](std::string_view s) {
    if (keep_secret) kept->assign(s);
  });
  if (a.secret) a.json = *kept;
  return a;
}

// The clipboard as the vault sees it through VaultEnv: every write gets the
// next sequence number; an emptying is a change of its own.
struct FakeClipboard {
  std::mutex mu;
  std::uint32_t seq = 0;
  std::optional<SecretString> text;  // none: empty
  bool hinted = false;               // the current content carries the secret hint
  int writes = 0, clears = 0, clear_calls = 0;
  bool fail_clears = false;
  // Another program takes the clipboard right after the vault's next write,
  // before the vault could look at it.
  bool snatch_after_write = false;

  Result<std::uint32_t> write(std::string_view t, bool armed) {
    std::lock_guard lk(mu);
    ++writes;
    text = secret(t);
    hinted = armed;
    std::uint32_t mine = ++seq;
    if (snatch_after_write) {
      snatch_after_write = false;
      text = secret("someone else");
      hinted = false;
      ++seq;
    }
    return mine;
  }
  Result<bool> clear_if_seq(std::uint32_t s) {
    std::lock_guard lk(mu);
    ++clear_calls;
    if (fail_clears) return err("剪贴板被其他程序占用");
    if (s == 0 || s != seq) return false;
    text.reset();
    hinted = false;
    ++seq;
    ++clears;
    return true;
  }
  // Another program's copy.
  void user_copies(std::string_view t) {
    std::lock_guard lk(mu);
    text = secret(t);
    hinted = false;
    ++seq;
  }
  std::optional<std::string> holds() {
    std::lock_guard lk(mu);
    if (!text) return std::nullopt;
    return std::string(view(*text));
  }
};

// Timers on the test's clock: advance() runs, in due order, those whose time
// has come.
struct FakeTimers {
  std::mutex mu;
  std::uint64_t now_ms = 0;
  std::multimap<std::uint64_t, std::function<void()>> due;
  std::size_t set_count = 0;

  void after(std::chrono::milliseconds d, std::function<void()> fn) {
    std::lock_guard lk(mu);
    ++set_count;
    due.emplace(now_ms + static_cast<std::uint64_t>(d.count()), std::move(fn));
  }
  void advance_ms(std::uint64_t ms) {
    std::uint64_t target;
    {
      std::lock_guard lk(mu);
      target = now_ms + ms;
    }
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lk(mu);
        auto it = due.begin();
        if (it == due.end() || it->first > target) break;
        now_ms = it->first;
        fn = std::move(it->second);
        due.erase(it);
      }
      fn();
    }
    std::lock_guard lk(mu);
    now_ms = target;
  }
  std::size_t pending() {
    std::lock_guard lk(mu);
    return due.size();
  }
};

// A core wired as the program wires it (clip_restore takes the armed copy
// back), its rows on a real runtime.
struct SecretRows {
  Harness h;
  FakeClipboard clip;
  FakeTimers timers;
  std::atomic<std::uint32_t> clip_clear{30};
  platform::TaskRuntime runtime;
  tavix::testing::WiringRig rig;
  std::unique_ptr<kernel::Dispatcher> dispatcher;

  SecretRows() {
    VaultEnv e = h.env();
    e.load_prefs = [this] { return VaultPrefs{h.lock_minutes.load(), clip_clear.load()}; };
    e.clip_write = [this](std::string_view t, bool armed) { return clip.write(t, armed); };
    e.clip_clear_if_seq = [this](std::uint32_t s) { return clip.clear_if_seq(s); };
    e.after = [this](std::chrono::milliseconds d, std::function<void()> fn) { timers.after(d, std::move(fn)); };
    e.clip_restore = [this] {
      ++h.clip_restores;
      h.core->spawn_clip_restore();
    };
    h.core = std::make_unique<VaultCore>(std::move(e));
    kernel::AppHandle app{&h.shell, nullptr, &runtime};
    auto w = rig.wiring(app);
    install(w, *h.core);
    dispatcher = std::make_unique<kernel::Dispatcher>(rig.commands, app);
  }
  Answer call(const std::string& name, const std::string& payload) {
    return call_row(*dispatcher, name, payload);
  }
  // Seconds pass for the vault's clocks and for the timers alike.
  void advance_secs(std::uint64_t s) {
    h.advance_secs(s);
    timers.advance_ms(s * 1000);
  }
};

inline std::string quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace tavix::vault::testing
