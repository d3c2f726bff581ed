#include "panels/panels.h"

#include <future>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/main_thread.h"
#include "i18n/i18n.h"
#include "platform/page_hooks.h"
#include "prefs/prefs_file.h"
#include "text/split.h"
#include "text/trim.h"

namespace tavix::panels {
namespace {

constexpr auto kMainWait = std::chrono::seconds(5);
constexpr auto kSettleDelay = std::chrono::milliseconds(500);

bool listed(std::string_view list, std::string_view label) {
  for (std::string_view piece : text::comma_list(list))
    if (piece == label) return true;
  return false;
}

}  // namespace

std::optional<std::string> trimmed_context(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  std::string_view t = text::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

Panels::Panels(PanelDeps deps) : deps_(std::move(deps)), clock_(deps_.clock ? deps_.clock : &real_clock()) {}

Panels::time_point Panels::now() const { return clock_->now(); }

panel_layout::DockGeometry Panels::geometry() const { return deps_.geometry ? deps_.geometry() : panel_layout::DockGeometry{}; }

Status Panels::on_main(std::function<Status()> fn) {
  if (on_main_thread()) return fn();
  auto done = std::make_shared<std::promise<Status>>();
  auto fut = done->get_future();
  if (!deps_.shell->post_to_main([done, fn = std::move(fn)] { done->set_value(fn()); }))
    return err("the event loop has ended");
  if (fut.wait_for(kMainWait) != std::future_status::ready) return err("the main thread did not answer");
  return fut.get();
}

// ---- building ----

Status Panels::ensure_panel(const PanelSpec& spec) {
  // The main thread builds without the lock: a worker may hold it while it
  // waits for the main thread to build.
  if (on_marked_main_thread()) return build_main(spec);
  std::lock_guard lk(build_mu_);
  const PanelSpec* s = &spec;
  return on_main([this, s] { return build_main(*s); });
}

Status Panels::build_main(const PanelSpec& spec) {
  platform::Shell& sh = *deps_.shell;
  std::string label(spec.label);
  if (sh.has_window(label)) return {};
  platform::WindowOptions o;
  o.label = label;
  o.page = std::string(spec.page);
  o.title = tr(spec.title);
  o.visible = false;
  o.resizable = false;
  o.decorations = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.transparent = true;
  o.role = platform::WindowRole::Utility;
  // Files dropped on the notebook become its attachments.
  o.takes_file_drops = spec.label == panel_layout::kNotebookPanel.label;
  if (spec.beside_dock && spec.dip.kind == panel_layout::DipKind::Fixed) {
    o.width = static_cast<int>(spec.dip.width);
    o.height = static_cast<int>(spec.dip.height);
  }
  time_point start = now();
  Clock* clock = clock_;
  o.on_page_load = [label, start, clock](std::string_view event) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start).count();
    log_raw("[" + label + "] page " + std::string(event) + " at " + std::to_string(ms) + "ms");
  };
  TAVIX_TRY(sh.create_window(o));
  // The page draws a rounded card on the transparent window.
  if (deps_.look) (void)deps_.look->set_corners(label, true);
  return {};
}

Status Panels::prebuild(std::string_view label) {
  const PanelSpec* spec = panel_layout::panel_spec_for(label);
  if (!spec) return err("not a panel: " + std::string(label));
  return ensure_panel(*spec);
}

// ---- presenting and hiding ----

Status Panels::present_panel(const PanelSpec& spec, std::optional<double> anchor) {
  const PanelSpec* s = &spec;
  if (on_main_thread()) {
    TAVIX_TRY(ensure_panel(spec));
    if (!deps_.shell->post_to_main([this, s, anchor] { present_main(*s, anchor); }))
      return err("the event loop has ended");
    return {};
  }
  // From a worker, the build and the show are one job on the main thread:
  // the show does not wait for a second turn of the event loop. The worker
  // waits for the build's outcome only, under the build lock as in
  // ensure_panel.
  std::lock_guard lk(build_mu_);
  auto built = std::make_shared<std::promise<Status>>();
  auto fut = built->get_future();
  if (!deps_.shell->post_to_main([this, s, anchor, built] {
        Status st = build_main(*s);
        const bool ok = st.ok();
        built->set_value(std::move(st));
        if (ok) present_main(*s, anchor);
      }))
    return err("the event loop has ended");
  if (fut.wait_for(kMainWait) != std::future_status::ready) return err("the main thread did not answer");
  return fut.get();
}

Status Panels::open_search() {
  std::optional<std::string> captured;
  if (deps_.sample_selection) captured = trimmed_context(deps_.sample_selection());
  {
    std::lock_guard lk(context_mu_);
    search_context_ = std::move(captured);
  }
  return present_panel(panel_layout::kSearchPanel);
}

std::optional<std::string> Panels::search_context() const {
  std::lock_guard lk(context_mu_);
  return search_context_;
}

void Panels::present_main(const PanelSpec& spec, std::optional<double> anchor) {
  TAVIX_ASSERT_MAIN_THREAD();
  platform::Shell& sh = *deps_.shell;
  std::string label(spec.label);
  auto up = [&](std::string_view l) {
    bool handle = deps_.control ? deps_.control->native_id(l).has_value() : sh.has_window(l);
    return handle && sh.is_visible(l) && !sh.is_minimized(l);
  };
  // Every open is a toggle.
  if (up(label)) {
    panel_hide_main(spec);
    return;
  }
  (void)sh.unminimize(label);
  if (deps_.control) (void)deps_.control->set_skip_taskbar(label, true);
  // One panel at a time; a minimised one stays in the taskbar.
  for (std::string_view other : panel_layout::other_panels(label)) {
    if (sh.has_window(other) && up(other)) panel_hide_main(*panel_layout::panel_spec_for(other));
  }
  panel_layout::PanelLayout layout = panel_layout::panel_layout(spec, prefs::load_prefs(deps_.config));
  if (deps_.look) {
    bool light = deps_.effective_light && deps_.effective_light();
    (void)deps_.look->apply_backdrop(label, light, light ? spec.light_tint : spec.dark_tint, false);
    if (deps_.timers) {
      platform::Shell* shell = deps_.shell;
      platform::WindowLook* look = deps_.look;
      uint32_t tint = light ? spec.light_tint : spec.dark_tint;
      deps_.timers->after(kSettleDelay, [shell, look, label, light, tint] {
        (void)shell->post_to_main([shell, look, label, light, tint] {
          if (shell->has_window(label)) (void)look->apply_backdrop(label, light, tint, false);
        });
      });
    }
  }
  // Before the show: the program the user was in is still in front.
  if (spec.on_show == panel_layout::OnShow::RememberPasteTarget && deps_.remember_paste_target)
    deps_.remember_paste_target();
  // One reading of the dock's monitor for both placements: once the window
  // is mapped, an X round trip waits for the manager to finish framing it,
  // and a panel's show does not move the dock.
  const panel_layout::DockGeometry geo = geometry();
  (void)place_any_main(spec, layout, anchor, geo);
  (void)sh.show(label);
  (void)sh.focus(label);
  record_shown_at(label, now());
  raise_dock_main();
  // Again, now that the window is mapped and the manager has placed it.
  (void)place_any_main(spec, layout, anchor, geo);
  (void)platform::push_page_hook_now(sh, platform::HookPush::PageShown, platform::NamedWindow{label});
}

void Panels::panel_hide_main(const PanelSpec& spec) {
  TAVIX_ASSERT_MAIN_THREAD();
  platform::Shell& sh = *deps_.shell;
  std::string label(spec.label);
  remember_offset_main(spec);
  record_shown_at(label, std::nullopt);
  if (deps_.control) (void)deps_.control->set_skip_taskbar(label, true);
  (void)platform::push_page_hook_now(sh, platform::HookPush::PageHidden, platform::NamedWindow{label});
  (void)sh.hide(label);
}

void Panels::hide_panel(std::string_view label) {
  const PanelSpec* spec = panel_layout::panel_spec_for(label);
  if (!spec) return;
  platform::Shell* sh = deps_.shell;
  (void)sh->post_to_main([this, sh, spec] {
    if (sh->has_window(spec->label)) panel_hide_main(*spec);
  });
}

void Panels::raise_dock_main() {
  platform::Shell& sh = *deps_.shell;
  if (!sh.has_window("dock")) return;
  (void)sh.show("dock");
  if (deps_.look) deps_.look->set_topmost("dock");
}

Status Panels::minimize_window_main(std::string_view label) {
  TAVIX_ASSERT_MAIN_THREAD();
  platform::Shell& sh = *deps_.shell;
  if (!sh.has_window(label)) return err("unknown window: " + std::string(label));
  // The way back is the taskbar tab.
  if (deps_.control) (void)deps_.control->set_skip_taskbar(label, false);
  return sh.minimize(label);
}

void Panels::apply_backdrops_main(bool light) {
  if (!deps_.look) return;
  for (const PanelSpec& s : panel_layout::kPanels) {
    if (deps_.shell->has_window(s.label))
      (void)deps_.look->apply_backdrop(std::string(s.label), light, light ? s.light_tint : s.dark_tint, false);
  }
}

// ---- shown-at and the preference lists ----

std::optional<Panels::time_point> Panels::shown_at(std::string_view label) const {
  std::lock_guard lk(shown_mu_);
  auto it = shown_at_.find(label);
  if (it == shown_at_.end()) return std::nullopt;
  return it->second;
}

void Panels::record_shown_at(std::string_view label, std::optional<time_point> at) {
  std::lock_guard lk(shown_mu_);
  if (at)
    shown_at_[std::string(label)] = *at;
  else if (auto it = shown_at_.find(label); it != shown_at_.end())
    shown_at_.erase(it);
}

bool Panels::is_pinned(std::string_view label) const {
  return listed(prefs::load_prefs(deps_.config).pinnedPanels, label);
}

bool Panels::minimizes_on_blur(std::string_view label) const {
  return listed(prefs::load_prefs(deps_.config).minimizeOnBlur, label);
}

// ---- placement ----

Status Panels::place_any_main(const PanelSpec& spec, const panel_layout::PanelLayout& layout,
                              std::optional<double> anchor, const panel_layout::DockGeometry& geo) {
  platform::Shell& sh = *deps_.shell;
  Result<panel_layout::Offset> applied = panel_layout::Offset{};
  if (spec.beside_dock) {
    double dpr = sh.has_window("dock") ? sh.scale_factor("dock") : 1.0;
    applied = place_adjacent_dock(spec.label, layout.width, layout.height, anchor, dpr, layout.dx, layout.dy);
  } else {
    applied = place_on_monitor_main(spec, layout, geo);
  }
  if (!applied) return Error{applied.error()};
  remember_placed_main(spec.label, *applied);
  return {};
}

Result<panel_layout::Offset> Panels::place_on_monitor_main(const PanelSpec& spec, const panel_layout::PanelLayout& layout,
                                                      const panel_layout::DockGeometry& geo) {
  platform::Shell& sh = *deps_.shell;
  std::string label(spec.label);
  double scale = sh.scale_factor(label);
  auto placed = panel_layout::panel_rect_on_monitor(geo, layout, scale);
  if (!placed) return panel_layout::Offset{};
  if (!sh.has_window(label)) return placed->applied;
  // The client area covers the rectangle; a frame (none on the panels) lies
  // outside it, its sides taken as equal and the rest on top.
  const Rect& r = placed->rect;
  auto [fx, fy] = shown_frame_size_main(label);
  int left = r.left - fx / 2, top = r.top - (fy - fx / 2);
  int w = panel_layout::nearest((int64_t{r.right} - r.left) / scale), h = panel_layout::nearest((int64_t{r.bottom} - r.top) / scale);
  TAVIX_TRY(sh.set_size(label, std::max(1, w), std::max(1, h)));
  TAVIX_TRY(sh.set_position(label, left, top));
  note_requested_main(label, panel_layout::Point{left, top});
  return placed->applied;
}

Result<panel_layout::Offset> Panels::place_adjacent_dock(std::string_view label, double width, double height,
                                                    std::optional<double> anchor, double dpr, double dx, double dy) {
  platform::Shell& sh = *deps_.shell;
  panel_layout::AdjacentRequest q;
  auto outer = sh.outer_rect(label);
  if (outer && outer->width > 0 && outer->height > 0) {
    q.width = outer->width;
    q.height = outer->height;
  } else {
    q.width = static_cast<int32_t>(width);
    q.height = static_cast<int32_t>(height);
  }
  q.anchor = anchor;
  q.dpr = dpr;
  if (auto dock = sh.outer_rect("dock")) q.dock_top = dock->y;
  q.dx = dx;
  q.dy = dy;
  q.scale = sh.scale_factor(label);
  panel_layout::AdjacentResult r = panel_layout::adjacent_dock_rect(geometry(), q);
  if (!r.error.empty()) return err(r.error);
  if (!r.placed) return panel_layout::Offset{};
  TAVIX_TRY(sh.set_position(label, r.placed->rect.left, r.placed->rect.top));
  note_requested_main(label, panel_layout::Point{r.placed->rect.left, r.placed->rect.top});
  return r.placed->applied;
}

// Where a panel was asked to stand. The window manager moves the window
// later: reading the position back right after the request can still give
// the old one, which would count as a drag at the next hide.
void Panels::note_requested_main(std::string_view label, panel_layout::Point at) {
  std::lock_guard lk(placed_mu_);
  requested_[std::string(label)] = at;
}

void Panels::remember_placed_main(std::string_view label, panel_layout::Offset applied) {
  std::lock_guard lk(placed_mu_);
  std::optional<panel_layout::Point> at;
  if (auto it = requested_.find(std::string(label)); it != requested_.end()) {
    at = it->second;
    requested_.erase(it);
  } else if (auto outer = deps_.shell->outer_rect(label)) {
    at = panel_layout::Point{outer->x, outer->y};
  }
  if (at) placed_[std::string(label)] = PlacedAt{*at, applied};
}

void Panels::remember_offset_main(const PanelSpec& spec) {
  std::optional<PlacedAt> placed;
  {
    std::lock_guard lk(placed_mu_);
    if (auto it = placed_.find(spec.label); it != placed_.end()) placed = it->second;
  }
  if (!placed) return;
  platform::Shell& sh = *deps_.shell;
  auto outer = sh.outer_rect(spec.label);
  if (!outer) return;
  panel_layout::Point now_at{outer->x, outer->y};
  if (now_at == placed->pos) return;
  auto [ndx, ndy] = panel_layout::dragged_offset(placed->pos, placed->applied, now_at, sh.scale_factor(spec.label));
  // Through the one read-modify-write of prefs.json, so no other writer's
  // change is lost and a file that does not parse is kept aside, not lost.
  std::string label(spec.label);
  auto r = prefs::update_prefs(deps_.config, [&](AppPrefs& p) {
    p.panelPos = panel_layout::panel_pos_with(p.panelPos, label, ndx, ndy);
  });
  if (!r) log_line("wm", "panelPos not written: " + r.error());
}

Status Panels::relayout(std::string_view label) {
  const PanelSpec* spec = panel_layout::panel_spec_for(label);
  if (!spec) return {};
  return on_main([this, spec]() -> Status {
    platform::Shell& sh = *deps_.shell;
    if (!sh.has_window(spec->label)) return {};
    panel_layout::PanelLayout layout = panel_layout::panel_layout(*spec, prefs::load_prefs(deps_.config));
    auto applied = place_on_monitor_main(*spec, layout, geometry());
    if (!applied) return Error{applied.error()};
    remember_placed_main(spec->label, *applied);
    if (deps_.look && sh.has_window("dock")) deps_.look->set_topmost("dock");
    return {};
  });
}

// ---- focus ----

bool Panels::window_has_focus(std::string_view label) const {
  return deps_.control && deps_.control->has_focus(label);
}

bool Panels::dock_is_foreground() const {
  if (!deps_.control) return false;
  auto active = deps_.control->active_window();
  auto dock = deps_.control->native_id("dock");
  return active && dock && *active == *dock;
}

bool Panels::is_own_panel_window(std::uint64_t id) const {
  if (!deps_.control) return false;
  for (std::string_view label : panel_layout::kOwnPasteWindows) {
    auto own = deps_.control->native_id(label);
    if (own && *own == id) return true;
  }
  return false;
}

std::pair<int32_t, int32_t> Panels::shown_frame_size_main(std::string_view label) {
  // A hidden window has no frame yet: asked every time (and cheap). A shown
  // one keeps the frame its manager gave it on the first show, so that is
  // asked once: later, right after a show, the question would wait for the
  // manager to finish framing the window.
  if (!deps_.shell->is_visible(label)) return window_frame_size(label);
  if (auto it = shown_frame_.find(label); it != shown_frame_.end()) return it->second;
  auto size = window_frame_size(label);
  shown_frame_.emplace(std::string(label), size);
  return size;
}

std::pair<int32_t, int32_t> Panels::window_frame_size(std::string_view label) const {
  auto outer = deps_.shell->outer_rect(label);
  auto inner = deps_.control ? deps_.control->inner_size(label) : std::nullopt;
  if (!outer || !inner) return {0, 0};
  return panel_layout::frame_excess(outer->width, outer->height, inner->first, inner->second);
}

void Panels::on_window_event(const platform::WindowEvent& e) {
  const PanelSpec* spec = panel_layout::panel_spec_for(e.label);
  if (!spec) return;
  platform::Shell& sh = *deps_.shell;
  if (e.kind == platform::WindowEventKind::FilesDropped) {
    // The notebook page never sees the drop itself, only the paths.
    if (spec->label == panel_layout::kNotebookPanel.label) sh.emit("nb-drop", nlohmann::json(e.paths).dump());
  } else if (e.kind == platform::WindowEventKind::Focused) {
    // Back from the taskbar: the tab goes again.
    if (!sh.is_minimized(e.label) && deps_.control) (void)deps_.control->set_skip_taskbar(e.label, true);
  } else if (e.kind == platform::WindowEventKind::Blurred) {
    on_blur_main(*spec);
  }
}

void Panels::on_blur_main(const PanelSpec& spec) {
  platform::Shell& sh = *deps_.shell;
  if (sh.is_minimized(spec.label)) return;
  auto shown = shown_at(spec.label);
  if (!shown) return;
  // The focus changes that come with presenting the panel.
  if (now() - *shown <= kShowGrace) return;
  // A click on the strip, or the dock menu taking the focus, leaves it up.
  if (dock_is_foreground()) return;
  if (deps_.dock_menu_open && deps_.dock_menu_open()) return;
  if (is_pinned(spec.label)) return;
  const PanelSpec* s = &spec;
  time_point at = *shown;
  if (!deps_.timers) {
    blur_check_main(spec, at);
    return;
  }
  platform::Shell* shell = deps_.shell;
  deps_.timers->after(kBlurWait, [this, shell, s, at] {
    (void)shell->post_to_main([this, s, at] { blur_check_main(*s, at); });
  });
}

void Panels::blur_check_main(const PanelSpec& spec, time_point shown) {
  platform::Shell& sh = *deps_.shell;
  // Hidden, or hidden and shown again, meanwhile: not this showing's business.
  if (shown_at(spec.label) != shown) return;
  if (is_pinned(spec.label)) return;
  if (sh.is_minimized(spec.label)) return;
  if (window_has_focus(spec.label)) return;
  // Its own file dialog took the focus, and gives it back when it closes.
  if (deps_.dialog_open && deps_.dialog_open(spec.label)) return;
  if (!minimizes_on_blur(spec.label)) {
    panel_hide_main(spec);
    return;
  }
  remember_offset_main(spec);
  if (deps_.control) (void)deps_.control->set_skip_taskbar(spec.label, false);
  (void)sh.minimize(spec.label);
}

}  // namespace tavix::panels
