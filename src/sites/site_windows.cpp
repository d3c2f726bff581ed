/*
 * Opens, places, remembers and closes the site windows. An open is planned on the calling thread,
 * then carried out on the main thread, where it either brings back the window with the plan's
 * label or builds a new one. Two records exist: table_, guarded by a mutex and read from several
 * threads, holds the key, address, item and current preset of windows that are not opened as
 * popups; windows_, which has no lock and belongs to the main thread, holds what the callbacks and
 * the close need, popups included. Geometry is saved by key on close and at exit, and read back
 * when a window is built.
 */
#include "sites/site_windows.h"

#include <future>

#include "core/log.h"
#include "core/main_thread.h"
#include "dock/geometry.h"
#include "i18n/i18n.h"
#include "platform/page_hooks.h"
#include "sites/download_file.h"
#include "sites/preset_math.h"
#include "store/window_state.h"
#include "text/trim.h"
#include "weburl/weburl.h"

namespace tavix::sites {

namespace {

constexpr std::chrono::seconds kMainWait{10};

std::string scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string s(url.substr(0, colon));
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

}  // namespace

SiteWindows::SiteWindows(SiteDeps deps) : deps_(std::move(deps)) {
  // Without views there is nothing to hook, and open_new_main later reports that windows cannot be
  // built.
  if (!deps_.views) return;
  // The hook keeps a pointer to this object, so the object has to outlive it.
  deps_.views->on_strip_press([this] { note_strip_press(); });
  deps_.views->on_download_destination([](const platform::DownloadRequest& r, platform::SiteViews::Answer answer) {
    // Nothing here can ask the user: a download the user did not start is
    // not written unseen.
    if (!r.user_gesture) {
      answer(err("not started by the user"));
      return;
    }
    auto path = create_download_file(r.folder, r.suggested, r.beside);
    answer(path.ok() ? Result<std::string>(path->string()) : Result<std::string>(err(path.error())));
  });
}

SiteWindows::time_point SiteWindows::now() const {
  return deps_.clock ? deps_.clock->now() : real_clock().now();
}

std::vector<platform::MonitorSnap> SiteWindows::monitors() const {
  return deps_.monitors ? deps_.monitors() : std::vector<platform::MonitorSnap>{};
}

void SiteWindows::unmaximize(std::string_view label) {
  if (deps_.control) (void)deps_.control->set_maximized(label, false);
}

std::pair<int, int> SiteWindows::frame_of(std::string_view label) {
  std::pair<int, int> f = deps_.frame_size ? deps_.frame_size(label) : std::pair<int, int>{0, 0};
  bool maximized = deps_.control && deps_.control->is_maximized(label);
  if (f != std::pair<int, int>{0, 0}) {
    // Windows are built later from this remembered value when their own frame reads as 0 x 0. With
    // nothing remembered yet, the zero frame is returned, and sizes are then computed as if there
    // were no border.
    if (!maximized) seen_frame_ = f;  // a maximised frame may lack its borders
    return f;
  }
  return seen_frame_.value_or(f);
}

Result<std::string> SiteWindows::on_main(std::function<Result<std::string>()> fn) {
  // Run in place on the main thread: posting and then waiting there would block the very loop that
  // has to run the function.
  if (on_main_thread()) return fn();
  // Shared, because the wait below can give up first; the posted function then still has a promise
  // to fulfil when it runs.
  auto done = std::make_shared<std::promise<Result<std::string>>>();
  auto fut = done->get_future();
  if (!deps_.shell->post_to_main([done, fn = std::move(fn)] { done->set_value(fn()); }))
    return err("the event loop has ended");
  // Giving up does not cancel the work. The function may still run later, so it must own what it
  // uses and not refer to the caller's stack.
  if (fut.wait_for(kMainWait) != std::future_status::ready) return err("the main thread did not answer");
  return fut.get();
}

void SiteWindows::post_main(std::function<void()> fn) {
  // Unlike on_main, this neither waits nor reports a result, so a caller off the main thread may
  // go on before the work is done.
  if (on_main_thread()) {
    fn();
    return;
  }
  (void)deps_.shell->post_to_main(std::move(fn));
}

// ---- the table ----

void SiteWindows::register_site_window(const std::string& label, SiteEntry entry) {
  std::lock_guard lk(table_mu_);
  table_[label] = std::move(entry);
}

std::optional<SiteEntry> SiteWindows::entry(std::string_view label) const {
  std::lock_guard lk(table_mu_);
  auto it = table_.find(label);
  if (it == table_.end()) return std::nullopt;
  // A copy, so callers can use the entry without holding the lock; it may be out of date by the
  // time they do.
  return it->second;
}

SiteSize SiteWindows::site_preset(std::string_view label) const {
  auto e = entry(label);
  return e ? e->preset : SiteSize::None;
}

SiteSize SiteWindows::writable_site_size(std::string_view label) const {
  auto e = entry(label);
  // None for a window without an item, since there is no item whose size could be written.
  return e && e->item_id ? e->preset : SiteSize::None;
}

std::optional<std::string> SiteWindows::site_window_url(std::string_view label) const {
  auto e = entry(label);
  if (!e) return std::nullopt;
  return e->url;
}

// ---- the blur toggle ----

void SiteWindows::note_site_blur(std::string_view label) {
  // Only a focus loss to the dock counts. The click on a tile takes the focus from the site window
  // before the open arrives, so this record is what tells open_existing_main that the window was
  // in front a moment ago.
  if (!deps_.dock_is_foreground || !deps_.dock_is_foreground() || !deps_.control) return;
  auto handle = deps_.control->native_id(label);
  if (!handle) return;
  std::lock_guard lk(blur_mu_);
  blur_ = Blur{*handle, now()};
}

void SiteWindows::note_strip_press() {
  if (!deps_.control) return;
  auto active = deps_.control->active_window();
  if (!active) return;
  for (const std::string& label : site_windows_list()) {
    // The press is noted while the site window is still the active one, so the toggle has its
    // record even if no blur event was noted for it. An active window that is not a site window
    // leaves the earlier record alone.
    if (deps_.control->native_id(label) != active) continue;
    std::lock_guard lk(blur_mu_);
    blur_ = Blur{*active, now()};
    return;
  }
}

bool SiteWindows::take_recent_site_blur(std::optional<std::uint64_t> handle) {
  std::optional<Blur> rec;
  {
    std::lock_guard lk(blur_mu_);
    // Taken out whether or not it matches, so one record can minimise at most one window and an
    // old one cannot affect a later click.
    rec = std::exchange(blur_, std::nullopt);
  }
  return rec && handle && rec->handle == *handle && now() - rec->at < kBlurToggle;
}

// ---- opening ----

Result<SiteWindows::OpenPlan> SiteWindows::plan_open(std::string_view address, std::optional<std::string> title,
                                                     std::optional<std::string> item_id, bool popup,
                                                     SiteSize preset) const {
  // Both address checks come before any window work, so a bad address fails here on the calling
  // thread.
  TAVIX_ASSIGN_OR_RETURN(norm, weburl::normalize_url(address));
  TAVIX_ASSIGN_OR_RETURN(parsed, url::parse(norm));
  OpenPlan p;
  // An item's key does not contain its address, so its window is found again after the address was
  // edited. Without an item the normalised address is the key, and two spellings that normalise
  // alike share a window.
  p.key = item_id ? item_key(*item_id) : norm;
  p.label = site_label_for(p.key);
  if (preset == SiteSize::None)
    preset = item_window_preset(deps_.items ? deps_.items() : std::vector<Item>{}, item_id, norm);
  // Moved only now: the key and the preset lookup above still needed the address, and the same
  // holds for item_id below.
  p.url = std::move(norm);
  p.parsed = std::move(parsed);
  p.title = std::move(title);
  p.item_id = std::move(item_id);
  p.popup = popup;
  p.preset = preset;
  return p;
}

Result<std::string> SiteWindows::open_planned_main(const OpenPlan& p) {
  // The check and the opening run in one main-thread task, so of two queued opens with the same
  // key the second finds the window the first has built.
  return deps_.shell->has_window(p.label) ? open_existing_main(p) : open_new_main(p);
}

Result<std::string> SiteWindows::open_site_window(std::string_view address, std::optional<std::string> title,
                                                  std::optional<std::string> item_id, bool popup, SiteSize preset) {
  TAVIX_ASSIGN_OR_RETURN(p, plan_open(address, std::move(title), std::move(item_id), popup, preset));
  return on_main([this, p = std::move(p)]() -> Result<std::string> { return open_planned_main(p); });
}

void SiteWindows::open_site_window_then(std::string_view address, std::optional<std::string> title,
                                        std::optional<std::string> item_id, bool popup, SiteSize preset,
                                        std::function<void(Result<std::string>)> done) {
  Result<OpenPlan> planned = plan_open(address, std::move(title), std::move(item_id), popup, preset);
  if (!planned) {
    // A planning error is answered on the calling thread, not on the main thread, so the callback
    // must not assume where it runs.
    done(Error{planned.error()});
    return;
  }
  if (on_main_thread()) {
    done(open_planned_main(*planned));
    return;
  }
  // Held here too: a post the loop refuses destroys its function unrun.
  auto finish = std::make_shared<std::function<void(Result<std::string>)>>(std::move(done));
  if (!deps_.shell->post_to_main([this, p = std::move(*planned), finish] { (*finish)(open_planned_main(p)); }))
    (*finish)(err("the event loop has ended"));
}

Result<std::string> SiteWindows::open_existing_main(const OpenPlan& p) {
  platform::Shell& sh = *deps_.shell;
  auto old = entry(p.label);
  // An item whose address changed keeps its window, which is sent to the new address instead of
  // being built again.
  bool moved = old && old->url != p.url;
  if (moved) {
    log_line("site", p.label + " moved to " + p.url);
    Status nav = deps_.views ? deps_.views->navigate(p.label, p.parsed.href) : err("no site views");
    if (!nav) log_line("site", "navigate " + p.label + " failed: " + nav.error());
  }
  SiteEntry e{p.key, p.url, p.item_id, p.preset};
  // A window with an unchanged preset that still lies on a monitor keeps the place and size the
  // user gave it. One stranded by a monitor that went away gets its preset again.
  if (p.preset != site_preset(p.label) || window_off_screen(p.label)) {
    if (Status st = apply_size_preset(p.label, p.preset); !st)
      log_line("site", "resize " + std::string(size_variant(p.preset)) + " failed for " + p.label + ": " + st.error());
    register_site_window(p.label, e);
  } else if (moved) {
    register_site_window(p.label, e);
  }
  if (p.item_id) {
    std::optional<std::uint64_t> handle = deps_.control ? deps_.control->native_id(p.label) : std::nullopt;
    // A click on the tile of the window that was just in front minimises it; otherwise the click
    // brings the window forward. The record is taken before the minimised check, so it is used up
    // in either case.
    if (take_recent_site_blur(handle) && !sh.is_minimized(p.label)) {
      log_line("site", p.label + " 收起到任务栏");
      (void)sh.minimize(p.label);
      return p.label;
    }
  }
  (void)sh.unminimize(p.label);
  (void)sh.show(p.label);
  (void)sh.focus(p.label);
  return p.label;
}

Result<std::string> SiteWindows::open_new_main(const OpenPlan& p) {
  if (!deps_.views) return err("site windows cannot be built on this desktop");
  platform::Shell& sh = *deps_.shell;
  // The flag is shared with the download callback below: on_committed_main sets it once the popup
  // shows a real document, and the callback reads it to decide whether the popup may be dismissed.
  WindowState ws{p.key, p.item_id, p.popup, p.preset, std::make_shared<std::atomic<bool>>(false)};
  platform::SiteViewSpec spec;
  spec.label = p.label;
  spec.url = p.parsed.href;
  spec.title = site_title(p.title, p.parsed);
  spec.popup = p.popup;
  std::string label = p.label;
  // Callbacks capture the label by value and look the window up again when they run, so they find
  // nothing, rather than a dangling entry, once it has gone.
  spec.on_new_window = [this, label](std::string url) { on_new_window_main(label, url); };
  if (p.popup) spec.on_committed = [this, label](std::string url) { on_committed_main(label, url); };
  // A popup that only starts a download is hidden while it runs and closed
  // when it ends, unless it showed a document. Every download is handed to
  // the tracker when it starts.
  platform::Shell* shell = deps_.shell;
  auto shown = ws.shown_document;
  bool popup = p.popup;
  auto track = deps_.track_download;
  spec.on_download = [shell, label, shown, popup, track](platform::SiteDownloadPhase phase, std::string url,
                                                        std::shared_ptr<platform::SiteDownload> op) {
    if (phase == platform::SiteDownloadPhase::Started && op && track) track(op);
    if (popup)
      platform::dismiss_blank_popup(shell, label, shown->load(), url, phase == platform::SiteDownloadPhase::Ended);
  };
  // Nothing is recorded before this succeeds, so a failed creation leaves no entry behind and the
  // item is not marked open.
  TAVIX_TRY(deps_.views->create(spec));
  // Read only for a new window: a re-shown one keeps where it is.
  std::optional<SavedGeom> saved;
  WindowStates states = store::load_window_states(deps_.config);
  if (auto it = states.find(p.key); it != states.end()) saved = it->second;
  // A failure to place the window is logged and the opening goes on, since a window in the wrong
  // place is more use than none.
  if (Status st = apply_saved_geometry(p.label, p.preset, saved); !st)
    log_line("site", "size " + std::string(size_variant(p.preset)) + " failed for " + p.label + ": " + st.error());
  // A popup gets no table entry here, which keeps it out of the exit snapshot and the rescue after
  // a display change.
  if (!p.popup) register_site_window(p.label, SiteEntry{p.key, p.url, p.item_id, p.preset});
  if (p.item_id && deps_.set_item_open) deps_.set_item_open(*p.item_id, true);
  windows_[p.label] = std::move(ws);
  // Shown after the geometry has been applied, so the window is not asked to appear in one place
  // and then move to another.
  TAVIX_TRY(sh.show(p.label));
  return p.label;
}

void SiteWindows::on_committed_main(const std::string& label, const std::string& url) {
  auto it = windows_.find(label);
  // An about: page such as about:blank is what a popup holds before its real content, so it does
  // not count as a shown document.
  if (it == windows_.end() || !it->second.popup || scheme_of(url) == "about") return;
  it->second.shown_document->store(true);
  (void)deps_.shell->show(label);
}

Result<std::string> SiteWindows::open_url_in_site_window(std::string_view address, std::optional<std::string> title,
                                                         SiteSize preset) {
  if (title && text::trim(*title).empty()) title.reset();
  // With no item id the window is keyed by its address, and with no preset given it takes the size
  // of the first item that has this very address.
  return open_site_window(address, std::move(title), std::nullopt, false, preset);
}

void SiteWindows::on_new_window_main(const std::string& label, const std::string& url) {
  std::string scheme = scheme_of(url);
  auto it = windows_.find(label);
  if (it != windows_.end() && (scheme == "http" || scheme == "https")) {
    time_point t = now();
    std::optional<time_point>& last = it->second.last_popup;
    // The time is kept for each opening window. A dropped request does not move it: with requests
    // at 0, 0.6 and 1.2 times the spacing, the second is dropped and the third opens, being
    // measured from the first.
    if (last && t - *last < kPopupSpacing) {
      log_line("popup", "dropped " + url + " (" + label + " opened a window less than a second ago)");
      return;
    }
    last = t;
  }
  open_popup_url(url);
}

void SiteWindows::open_popup_url(std::string_view address) {
  std::string scheme = scheme_of(address);
  if (scheme != "http" && scheme != "https") {
    log_line("popup", "dropped " + std::string(address) + " (unsupported scheme)");
    return;
  }
  // The address is copied because the caller's view may be gone when a spawned task runs. Without
  // a spawner the task runs right here, inside the page's callback.
  auto task = [this, url = std::string(address)] {
    auto parsed = url::parse(url);
    // Text that does not parse is passed on as it is, so that open_site_window words the error
    // that gets logged.
    std::string text = parsed.ok() ? parsed.value().href : url;
    auto opened = open_site_window(text, std::nullopt, std::nullopt, true, SiteSize::None);
    if (!opened.ok()) log_line("popup", text + " could not be opened: " + opened.error());
  };
  if (deps_.spawn)
    deps_.spawn(std::move(task));
  else
    task();
}

// ---- presets and geometry ----

Status SiteWindows::apply_size_preset(std::string_view label, SiteSize preset) {
  std::optional<Rect> work = deps_.work_area ? deps_.work_area() : std::nullopt;
  // An unknown work area counts as success and leaves the window where it is.
  if (!work) return {};
  platform::Shell& sh = *deps_.shell;
  if (preset == SiteSize::Large || preset == SiteSize::None) {
    auto mons = monitors();
    if (!mons.empty()) {
      std::uint64_t i = deps_.dock_monitor ? deps_.dock_monitor() : 0;
      // The dock's monitor number may be out of date after a monitor was removed, so one beyond
      // the list falls back to the first monitor.
      if (i >= mons.size()) i = 0;
      (void)sh.set_position(label, mons[i].work.left, mons[i].work.top);
    }
    // The move comes first because a window is maximised on the monitor it is on; without it,
    // Large would fill whichever monitor the window happened to be on.
    if (deps_.control) (void)deps_.control->set_maximized(label, true);
    return {};
  }
  double scale = sh.scale_factor(label);
  Size inner = preset_inner_size(preset, *work, scale);
  std::pair<int, int> frame = frame_of(label);
  unmaximize(label);
  // The size is an inner one in logical pixels, while the position below is the outer corner in
  // physical ones. At scale 1.5, an inner width of 585 is passed as 390.
  TAVIX_TRY(sh.set_size(label, to_logical(inner.w, scale), to_logical(inner.h, scale)));
  auto [x, y] = centred_position(*work, frame, inner);
  return sh.set_position(label, x, y);
}

Status SiteWindows::apply_saved_geometry(std::string_view label, SiteSize preset,
                                         const std::optional<SavedGeom>& saved) {
  // Remembered geometry applies only to the preset it was saved under. If the item's size has been
  // changed since, the new preset wins over the old place.
  if (!saved || saved->preset != size_word(preset)) return apply_size_preset(label, preset);
  auto fit = dock::monitor_for_rect(monitors(), saved->x, saved->y, saved->w, saved->h);
  if (!fit) {
    log_line("site", "remembered " + std::string(size_word(preset)) + " position is off-screen; using the preset");
    return apply_size_preset(label, preset);
  }
  platform::Shell& sh = *deps_.shell;
  // Unmaximised before the frame is measured, since a maximised frame can lack borders that the
  // subtraction below relies on.
  unmaximize(label);
  std::pair<int, int> frame = frame_of(label);
  double scale = sh.scale_factor(label);
  // The saved size includes the frame, but set_size wants the inner one. For example, 816 wide
  // with a frame of 16 at scale 1.25 gives 800 / 1.25 = 640. The lower bound of 1 covers a saved
  // size smaller than the frame.
  TAVIX_TRY(sh.set_size(label, to_logical(std::max(1, fit->w - frame.first), scale),
                        to_logical(std::max(1, fit->h - frame.second), scale)));
  TAVIX_TRY(sh.set_position(label, fit->x, fit->y));
  // Maximised last, so the size and place set above are what the window returns to when the user
  // restores it.
  if (saved->maximized && deps_.control) (void)deps_.control->set_maximized(label, true);
  return {};
}

std::optional<SavedGeom> SiteWindows::read_site_geometry(std::string_view label, SiteSize preset) {
  platform::Shell& sh = *deps_.shell;
  // A minimised window's rectangle is not where the user left it, so nothing is read and the
  // geometry saved earlier stays.
  if (sh.is_minimized(label)) return std::nullopt;
  auto r = sh.outer_rect(label);
  if (!r || r->width == 0 || r->height == 0) return std::nullopt;
  (void)frame_of(label);  // remembered for windows built later
  SavedGeom g;
  g.x = r->x;
  g.y = r->y;
  g.w = r->width;
  g.h = r->height;
  g.preset = std::string(size_word(preset));
  g.maximized = deps_.control && deps_.control->is_maximized(label);
  return g;
}

bool SiteWindows::window_off_screen(std::string_view label) {
  platform::Shell& sh = *deps_.shell;
  // A minimised window, or one whose rectangle cannot be read, counts as on screen, so it is not
  // moved on a guess.
  if (sh.is_minimized(label)) return false;
  auto r = sh.outer_rect(label);
  if (!r) return false;
  return !dock::monitor_for_rect(monitors(), r->x, r->y, r->width, r->height);
}

void SiteWindows::save_site_position(std::string_view label, const std::string& key, SiteSize preset) {
  auto g = read_site_geometry(label, preset);
  if (!g) return;
  // Merges this one key into the stored states, under the same lock as the exit snapshot, so that
  // two writers do not overwrite each other's windows.
  if (Status st = store::merge_window_states(deps_.config, window_states_lock(), {{key, *g}}); !st)
    log_line("site", "save position for " + key + " failed: " + st.error());
}

std::vector<std::string> SiteWindows::site_windows_list() const {
  std::vector<std::string> out;
  for (std::string& label : deps_.shell->window_labels())
    if (is_site_label(label)) out.push_back(std::move(label));
  return out;
}

void SiteWindows::snapshot_site_windows() {
  std::vector<std::pair<std::string, SavedGeom>> pairs;
  for (const std::string& label : site_windows_list()) {
    auto e = entry(label);
    if (!e) continue;  // a popup
    if (auto g = read_site_geometry(label, e->preset)) pairs.emplace_back(e->key, std::move(*g));
  }
  // Merged in one write for all windows. A window that could not be read is absent from the pairs
  // and keeps its stored geometry.
  if (Status st = store::merge_window_states(deps_.config, window_states_lock(), pairs); !st)
    log_line("site", "exit snapshot failed: " + st.error());
}

void SiteWindows::rescue_site_windows() {
  for (const std::string& label : site_windows_list()) {
    if (deps_.shell->is_minimized(label)) continue;
    SiteSize preset = site_preset(label);
    // A window without a table entry reads as None and is left alone.
    if (preset == SiteSize::None || !window_off_screen(label)) continue;
    log_line("site", label + " is off-screen after a display change; restoring its preset");
    unmaximize(label);
    if (Status st = apply_size_preset(label, preset); !st) log_line("site", "rescue " + label + " failed: " + st.error());
  }
}

void SiteWindows::on_display_change() {
  if (!deps_.timers) return;
  for (auto delay : kRescueDelays) {
    // One pass follows after each delay, since monitors can take a while to settle after a change.
    // A window that an earlier pass brought back on screen is skipped by the later ones. The timer
    // only posts; the window work stays on the main thread.
    deps_.timers->after(delay, [this] { (void)deps_.shell->post_to_main([this] { rescue_site_windows(); }); });
  }
}

// ---- closing ----

void SiteWindows::on_window_event(const platform::WindowEvent& e) {
  if (!is_site_label(e.label)) return;
  switch (e.kind) {
    case platform::WindowEventKind::CloseRequested: on_close_requested_main(e.label); break;
    case platform::WindowEventKind::Blurred: note_site_blur(e.label); break;
    // The entry outlives the close request and goes here, so callbacks that arrive between the two
    // still find their window.
    case platform::WindowEventKind::Destroyed: windows_.erase(e.label); break;
    default: break;
  }
}

void SiteWindows::on_close_requested_main(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  const WindowState& ws = it->second;
  SiteSize preset = ws.preset;
  {
    std::lock_guard lk(table_mu_);
    if (auto t = table_.find(label); t != table_.end()) {
      // The table's preset is preferred because set_site_window_size updates the table and not
      // windows_. Saving under the older preset would make the geometry fail the match on the next
      // open.
      preset = t->second.preset;
      table_.erase(t);
    }
  }
  // Done after the table lock is released, so writing the file does not hold up threads that read
  // the table.
  if (!ws.popup) save_site_position(label, ws.key, preset);
  if (ws.item_id && deps_.set_item_open) deps_.set_item_open(*ws.item_id, false);
}

void SiteWindows::close_item_site_windows(const std::string& item_id) {
  std::vector<std::string> labels;
  {
    std::lock_guard lk(table_mu_);
    for (auto it = table_.begin(); it != table_.end();) {
      // Entries are removed on the calling thread, ahead of the windows themselves, so an exit
      // snapshot taken in between no longer sees them. Entries without an item id do not match.
      if (it->second.item_id == item_id) {
        labels.push_back(it->first);
        it = table_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (labels.empty()) return;
  post_main([this, labels = std::move(labels)] {
    for (const std::string& label : labels) {
      // The user may have closed the window between the collection of the labels and this task.
      if (!deps_.shell->has_window(label)) continue;
      windows_.erase(label);  // no close handler runs for it
      if (deps_.views) (void)deps_.views->destroy(label);
    }
  });
}

// ---- the size preset from the context menu ----

Status SiteWindows::set_site_window_size(std::string_view label_in, SiteSize preset) {
  // By value: a main thread that answers late runs this after we gave up.
  auto resized = on_main([this, label = std::string(label_in), preset]() -> Result<std::string> {
    if (!deps_.shell->has_window(label)) return err(tr("那个站点窗口已经关了"));
    auto e = entry(label);
    if (!e) return err(tr("这个窗口不在站点表里"));
    if (!e->item_id) return err(tr("这个窗口不属于任何图标"));
    // The table is updated only after this succeeds, so a failed resize leaves the old preset on
    // record.
    TAVIX_TRY(apply_size_preset(label, preset));
    register_site_window(label, SiteEntry{e->key, e->url, e->item_id, preset});
    // The item id travels back as the result's string, because the table entry was read on the
    // main thread.
    return *e->item_id;
  });
  if (!resized.ok()) return err(resized.error());
  if (!deps_.store_item_size) return {};
  // Stored on the calling thread, after the window has been resized. If the resize failed or the
  // wait ran out, the item's size is not written.
  return deps_.store_item_size(resized.value(), preset);
}

}  // namespace tavix::sites
