/*
 * Runs the volume, brightness and media threads, connects the pointer hook to them, and registers
 * it all with the application. start() publishes the monitors, starts the threads and applies the
 * preferences; the hook then feeds wheel events into the shared state. Each thread sleeps until
 * its mailbox rings, and the volume thread also owns the card's windows, so other threads reach
 * the card by posting to its mailbox. Shutdown has two phases: stop() only asks, join_threads()
 * waits.
 */
#include "edge/module/module.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "icon/cache.h"
#include "json/strict.h"
#include "kernel/commands.h"
#include "prefs/prefs_file.h"

namespace tavix::edge {
namespace {

// A worker's loop: each wake-up runs the step, a quit ends it.
template <typename Step>
void serve(Mailbox& box, std::atomic<Mailbox*>& published, Step step) {
  // Other threads reach the worker through this pointer only while the loop runs; it is null again
  // before the thread's mailbox work ends.
  published.store(&box);
  for (;;) {
    auto t = box.wait(std::nullopt);
    if (t.quit) break;
    if (t.woken) step();
  }
  published.store(nullptr);
}

}  // namespace

// media copies from deps before deps_ takes it by move, so media must stay declared ahead of
// deps_. The callback reads deps_ only when it is called later, on the media thread, and posts the
// redraw instead of touching the card's windows from there.
EdgeProgram::EdgeProgram(EdgeProgramDeps deps)
    : media(MediaDeps{deps.ports ? deps.ports->mpris.get() : nullptr, deps.clock, deps.epoch_ms, deps.fetch_http,
                      deps.push_media,
                      [this] {
                        // The card's play button follows the state while it is up.
                        if (osd_state.visible.load() && osd_state.card.load() != 0) vol_box_.post(kOsdRedraw, 0);
                        if (deps_.media_state_changed) deps_.media_state_changed();
                      }}),
      deps_(std::move(deps)),
      clock_(deps_.clock ? *deps_.clock : real_clock()) {}

EdgeProgram::~EdgeProgram() { join_threads(); }

void EdgeProgram::join_threads() {
  stop();
  // One deadline for all three threads, so the whole wait is bounded by kDestroyWait and not by
  // three times that. stop() has already asked each of them, so they wind down side by side.
  auto deadline = std::chrono::steady_clock::now() + platform::LoopThread::kDestroyWait;
  for (auto* t : {&vol_, &bri_, &media_thread_}) (void)t->stop_and_join(deadline);
}

void EdgeProgram::publish_monitors() {
  std::vector<Rect> rects;
  if (deps_.monitors)
    for (const auto& m : deps_.monitors()) rects.push_back(m.rect);
  state.publish_monitors(rects);
}

void EdgeProgram::start(const AppPrefs& p) {
  publish_monitors();
  platform::AudioPort* audio = deps_.ports ? deps_.ports->audio.get() : nullptr;
  Status vol = vol_.start("dock-edge-run", [this, audio](const platform::StopToken& token) {
    // A stop request alone would not end a blocked poll; the quit action rings the mailbox to wake
    // the thread.
    token.set_quit_action([this] { vol_box_.quit(); });
    // Takes the place of a missing audio port: opening a device fails with a reason, and the
    // worker needs no null check. It lives on this thread's stack for the whole of run_volume.
    struct NoAudio : platform::AudioPort {
      std::unique_ptr<platform::AudioDevice> open(platform::AudioOpenError& why) override {
        why = {platform::AudioOpenError::Stage::Connect, "no sound server port"};
        return nullptr;
      }
    } none;
    run_volume(audio ? *audio : none);
  });
  // Without the volume thread nothing else is started and the preferences are not applied;
  // volume_started_ also keeps apply_prefs from enabling the wheel later.
  if (!vol.ok()) {
    log_line("edge", "音量线程没起来，边缘滚轮关闭");
    return;
  }
  volume_started_ = true;
  if (platform::DdcBus* bus = deps_.ports ? deps_.ports->ddc.get() : nullptr) {
    Status bri = bri_.start("dock-edge-bri", [this, bus](const platform::StopToken& token) {
      token.set_quit_action([this] { bri_box_.quit(); });
      // The worker lives and dies on its own thread. Its level goes out through the volume
      // thread's mailbox, because that thread owns the card.
      BrightnessWorker w(state, *bus, clock_, deps_.monitors,
                         [this](std::int32_t v) { osd_post(osd_state, &vol_box_, true, v); });
      serve(bri_box_, state.brightness_box, [&] { w.on_wake(); });
    });
    if (!bri.ok()) log_line("edge", "亮度线程没起来，只剩音量那半边");
  }
  Status med = media_thread_.start("dock-edge-media", [this](const platform::StopToken& token) {
    token.set_quit_action([this] { media_box_.quit(); });
    media.run(media_box_);
  });
  if (!med.ok()) log_line("media", "媒体线程没起来，音量提示窗和媒体面板上都没有播放控制");
  apply_prefs(p);
}

// The volume thread: the volume worker and the card's windows, woken by its
// mailbox, by the card's X events and by the card's hide check.
void EdgeProgram::run_volume(platform::AudioPort& audio) {
  // Declared before osd, which holds a raw pointer to it, so that osd is destroyed first.
  std::unique_ptr<platform::OsdDisplay> display;
  std::optional<Osd> osd;
  if (deps_.ports && deps_.ports->osd) {
    display = deps_.ports->osd();
    if (display) {
      osd.emplace(OsdDeps{&osd_state, &state, display.get(), &clock_, [this] { return media.play_state.load(); },
                          [this](int which) { media.post_command(static_cast<std::uint64_t>(which)); }});
      if (auto e = osd->create_osd_windows()) {
        log_line("edge", "提示窗建不起来（音量照常，没提示）：" + *e);
        // Volume control carries on without a card; each later use tests osd first.
        osd.reset();
      }
    }
  }
  VolumeWorker w(state, audio, clock_, [&osd](std::int32_t v) {
    if (osd) osd->show(false, v);
  });
  Mailbox& box = vol_box_;
  state.volume_box.store(&box);
  for (;;) {
    // take() and not wait(), because this thread blocks in the poll at the bottom, where the
    // display can wake it too. Anything posted between here and that poll leaves the mailbox
    // descriptor readable, so it is not missed.
    auto t = box.take();
    // A stop that came before the mailbox was published found nothing to
    // quit: the flag, set first, ends the loop instead.
    if (t.quit || state.stop.load()) break;
    if (t.woken) w.on_wake();
    for (const auto& [kind, arg] : t.posted) {
      if (!osd) continue;
      if (kind == kOsdShow) {
        OsdShow sh = osd_show_of(arg);
        osd->show(sh.brightness, sh.level);
      } else if (kind == kOsdRedraw) {
        osd->redraw();
      }
    }
    int timeout = -1;
    if (osd) {
      osd->tick();
      // Handling an event may read more of them off the connection: drain
      // until none are left, so that the wait below sees every new one.
      for (auto ev = display->events(); !ev.empty(); ev = display->events())
        for (const auto& in : ev) osd->on_strip(in);
      if (auto d = osd->deadline()) {
        // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and spin until the
        // deadline. A deadline already past gives 0, and a far one is cut to a minute, after which
        // the loop simply computes it again.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*d - clock_.now()).count();
        timeout = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
      }
    }
    // poll ignores a negative descriptor, so without a card only the mailbox wakes the thread.
    pollfd fds[2] = {{box.fd(), POLLIN, 0}, {osd ? display->fd() : -1, POLLIN, 0}};
    ::poll(fds, 2, timeout);
  }
  state.volume_box.store(nullptr);
  if (osd) osd->destroy_osd_window();
}

void EdgeProgram::apply_prefs(const AppPrefs& p) {
  state.enabled.store(volume_started_ && p.edgeScroll);
  state.fullscreen_pass.store(p.edgeFullscreenPass);
  auto strip = deps_.strip ? deps_.strip() : std::nullopt;
  // Stored before strip_known, so a reader that sees the flag turn true finds the value already
  // there. When no strip is reported, the old value stays and only the flag is cleared.
  if (strip) state.strip.store(*strip);
  state.strip_known.store(strip.has_value());
  log_line("edge", std::string("边缘滚轮：") + (p.edgeScroll ? "开" : "关") + "，全屏闸门：" +
                       (p.edgeFullscreenPass ? "开" : "关"));
}

void EdgeProgram::stop() {
  state.stop_threads(&media_box_);
  // Returns without waiting. On exit it runs more than once: as its own step and again from
  // join_threads.
  for (auto* t : {&vol_, &bri_, &media_thread_}) t->request_stop();
}

bool EdgeProgram::hook_wheel(std::int32_t x, std::int32_t y, std::uint32_t time, std::int32_t delta) {
  // The edge feature is asked first; the hotkey handler sees only the wheel events it did not
  // take.
  if (state.wheel(x, y, time, delta)) return true;
  return deps_.edge_hotkey_wheel && deps_.edge_hotkey_wheel(x, y, delta);
}

void EdgeProgram::start_hook() {
  if (!deps_.hook) return;
  platform::PointerHookDeps d;
  d.wheel = [this](std::int32_t x, std::int32_t y, std::uint32_t time, std::int32_t delta) {
    return hook_wheel(x, y, time, delta);
  };
  d.active = [this](bool present, bool shell, const Rect& r) { state.set_active_window(present, shell, r); };
  // The button handlers have to be added before d is moved into the hook.
  if (deps_.hook_buttons) deps_.hook_buttons(d);
  deps_.hook->start(std::move(d));
}

void EdgeProgram::quit_hook() {
  if (deps_.hook_quitting) deps_.hook_quitting();
  if (deps_.hook) deps_.hook->quit();
}

void EdgeProgram::stop_hook() {
  if (deps_.hook) deps_.hook->stop();
}

std::vector<MonitorStatus> EdgeProgram::probe(bool retry) {
  platform::DdcBus* bus = deps_.ports ? deps_.ports->ddc.get() : nullptr;
  // Lets probe_monitors take a reference whether or not there is a bus; each call on this one
  // fails with a message.
  struct NoBus : platform::DdcBus {
    Result<std::vector<platform::DdcDisplay>> detect() override { return err("ddcutil: not available"); }
    Result<platform::VcpReading> read(int) override { return err("no bus"); }
    Status write(int, std::uint32_t) override { return err("no bus"); }
  } none;
  return probe_monitors(state, bus ? *bus : none, deps_.monitors ? deps_.monitors() : std::vector<NamedMonitor>{},
                        retry);
}

std::string status_json(const std::vector<MonitorStatus>& rows) {
  std::string o = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (i) o += ",";
    o += "{\"name\":";
    json::append_string(o, r.name);
    // Width and height are computed in 64 bits, since right minus left can exceed 32 bits. A
    // monitor left of the primary, from -1920 to 0, reports left -1920 and width 1920.
    o += ",\"left\":" + std::to_string(r.rect.left) + ",\"top\":" + std::to_string(r.rect.top) +
         ",\"width\":" + std::to_string(std::int64_t{r.rect.right} - r.rect.left) +
         ",\"height\":" + std::to_string(std::int64_t{r.rect.bottom} - r.rect.top) +
         ",\"primary\":" + (r.primary ? "true" : "false") + ",\"ok\":" + (r.ok ? "true" : "false") + ",\"note\":";
    json::append_string(o, r.note);
    o += "}";
  }
  return o + "]";
}

void install(kernel::Wiring& w, EdgeProgram& edge) {
  using kernel::ArgType;
  using kernel::CallContext;
  using nlohmann::json;
  // The handlers below keep this raw pointer, so edge must outlive the wiring and everything
  // registered in it.
  EdgeProgram* e = &edge;
  auto& t = w.commands;
  t.add(kernel::sync_command("media_now", {}, [e](const CallContext&, const kernel::Args&) -> Result<json> {
    return kernel::json_text(media_json(e->media.snapshot()));
  }));
  t.add(kernel::sync_command("media_art", {}, [e](const CallContext&, const kernel::Args&) -> Result<json> {
    auto art = e->media.art_snapshot();
    if (!art) return json(nullptr);
    return json(icon::icon_data_url(art->mime, art->bytes));
  }));
  t.add(kernel::sync_command("media_command", {kernel::arg("idx", ArgType::U64)},
                             [e](const CallContext&, const kernel::Args& a) -> Result<json> {
                               e->media.post_command(a.at<std::uint64_t>("idx"));
                               return json(nullptr);
                             }));
  // The probe may run ddcutil and wait for it, so this command is asynchronous; the media commands
  // only copy held state or post a message.
  t.add(kernel::async_command("edge_scroll_status", {kernel::opt_arg("retry", ArgType::Bool)},
                              [e](const CallContext&, const kernel::Args& a) -> Result<json> {
                                // An omitted argument gives a null pointer and counts as false.
                                const bool* retry = a.get<bool>("retry");
                                return kernel::json_text(status_json(e->probe(retry && *retry)));
                              }));
  w.starts.add("start_edge_scroll", [e](const kernel::AppHandle& app) -> Status {
    e->start(prefs::load_prefs(kernel::config_dir_of(app)));
    return {};
  });
  // Only asks the threads to end; the waiting is left to join_edge_threads.
  w.exit.add("stop_edge_threads", [e](Clock&) { e->stop(); });
  // The pointer hook is the context menu's too; its buttons join it later.
  w.starts.add("start_ctx_menu", [e](const kernel::AppHandle&) -> Status {
    e->start_hook();
    return {};
  });
  w.exit.add("mouse_hook_quit", [e](Clock&) { e->quit_hook(); });
  // The hook asks the edge features and the key features: it ends before them.
  w.exit.add("stop_pointer_hook", [e](Clock&) { e->stop_hook(); });
  w.exit.add("join_edge_threads", [e](Clock&) { e->join_threads(); });
  // Read again: a writer on another thread that saved meanwhile has the last word.
  w.apply.set(kernel::ApplyStep::EdgeScroll, [e](const kernel::ApplyContext& c) {
    e->apply_prefs(prefs::load_prefs(kernel::config_dir_of(c.app)));
  });
  // The shared state holds a copy of the monitor rectangles, which would go stale when a display
  // is added, removed or resized.
  w.desktop_events.listen([e](const platform::DesktopEvent& ev) {
    if (ev.kind == platform::DesktopEventKind::DisplayChanged) e->publish_monitors();
  });
}

}  // namespace tavix::edge
