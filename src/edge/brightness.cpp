/*
 * Turns the wheel distance collected in ScrollState into brightness writes over DDC/CI, and checks
 * each write by reading the value back. Each wake takes the pending distance, finds the monitor
 * under the last position, reads its level, writes a new one and shows the result as a percentage.
 * What is learned about a monitor is kept in ScrollState, which the settings probe shares, while
 * the worker's own table only remembers which bus serves which rectangle. A monitor marked
 * read-only is left alone by the worker until that mark is changed.
 */
#include "edge/brightness.h"

#include <algorithm>
#include <limits>

#include "core/log.h"
#include "i18n/i18n.h"

namespace tavix::edge {
namespace {

// ddcutil names the connector "card0-DP-1"; RandR calls the output "DP-1".
bool on_output(const std::string& connector, const std::string& output) {
  // An empty output name matches nothing, so an unknown monitor never picks up some other display.
  if (output.empty()) return false;
  if (connector == output) return true;
  auto dash = connector.find('-');
  // Only the part up to the first dash is cut, so "card0-HDMI-A-1" is compared as "HDMI-A-1".
  return dash != std::string::npos && connector.compare(dash + 1, std::string::npos, output) == 0;
}

// An empty string is blank too, as all_of holds for an empty range.
bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Does not clamp: it widens to 64 bits so that 0 plus -1 is -1 and not a huge unsigned value. The
// caller clamps the result.
std::int64_t sat_add(std::uint32_t a, std::int32_t b) { return std::int64_t{a} + b; }

}  // namespace

std::string rect_text(const Rect& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

Result<PhysMonitorInfo> read_brightness(DdcBus& bus, const std::string& output) {
  auto found = bus.detect();
  if (!found.ok()) return err(tr_fmt("取物理显示器数量失败：{e}", {{"e", found.error()}}));
  std::vector<const DdcDisplay*> mine;
  for (const auto& d : *found)
    if (on_output(d.connector, output) && mine.size() < kMaxPhysical) mine.push_back(&d);
  if (mine.empty()) return err(tr("这块屏没有响应 DDC/CI"));
  std::string why = tr("DDC/CI 无响应");
  // The first display with a maximum above 0 wins. If none has one, an invalid range is reported
  // in preference to a missing response.
  for (const DdcDisplay* d : mine) {
    auto r = bus.read(d->bus);
    if (!r.ok()) continue;
    if (r->maximum > 0) return PhysMonitorInfo{d->bus, d->description, 0, r->current, r->maximum};
    why = tr("亮度范围无效");
  }
  return err(why);
}

std::vector<MonitorStatus> probe_monitors(ScrollState& st, DdcBus& bus, const std::vector<NamedMonitor>& mons,
                                          bool retry) {
  std::vector<MonitorStatus> rows;
  for (const auto& m : mons) {
    MonitorStatus row;
    row.rect = m.rect;
    row.primary = m.primary;
    // Widened before subtracting, so extreme coordinates cannot overflow 32 bits.
    std::string label = std::to_string(std::int64_t{m.rect.right} - m.rect.left) + "x" +
                        std::to_string(std::int64_t{m.rect.bottom} - m.rect.top);
    // Must come before the read-only test below: clearing the mark is what lets a retry bring such
    // a monitor back to usable.
    if (retry) st.set_ddc_state(m.rect, DdcState::Untested);
    auto info = read_brightness(bus, m.output);
    if (!info.ok()) {
      row.name = label;
      row.note = info.error();
    } else {
      row.name = blank(info->description) ? label : info->description;
      // A successful read says nothing about writes, so a read-only mark survives it and the row
      // stays not ok.
      if (st.ddc_state_of(m.rect) == DdcState::ReadOnly) {
        row.note = tr("DDC 读得到、写不动（滚轮会放行）。改了显示器或 KVM 之后点「重新探测」");
      } else {
        st.set_ddc_state(m.rect, DdcState::Usable);
        row.ok = true;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

BrightnessWorker::BrightnessWorker(ScrollState& st, DdcBus& bus, Clock& clock,
                                   std::function<std::vector<NamedMonitor>()> monitors,
                                   std::function<void(std::int32_t)> show)
    : st_(st),
      bus_(bus),
      clock_(clock),
      monitors_(std::move(monitors)),
      show_(std::move(show)),
      last_write_(clock.now() - kWriteSpacing) {}

void BrightnessWorker::drop(const Rect& r) {
  // With the entry gone, the next wake detects the display again instead of reusing its bus
  // number.
  std::erase_if(table_, [&](const Entry& e) { return e.rect == r; });
}

void BrightnessWorker::on_wake() {
  bool probe = st_.probe_request.exchange(false);
  std::int32_t d = st_.pending_brightness.exchange(0);
  std::int32_t steps = d / kBrightnessStep;
  // Only whole steps of 24 are used: 60 gives 2 steps and puts back 12, -60 gives -2 and puts back
  // -12. Adding the rest, not storing it, keeps distance that arrived in between.
  if (std::int32_t rest = d - kBrightnessStep * steps; rest != 0) st_.pending_brightness.fetch_add(rest);
  bool has_steps = d < -(kBrightnessStep - 1) || d > kBrightnessStep - 1;
  if (!probe && !has_steps) return;

  Rect rect;
  // The whole steps are already taken from the counter, so every early return from here on
  // discards them.
  if (!st_.nearest_monitor(st_.last_x.load(), st_.last_y.load(), rect)) return;
  if (st_.ddc_state_of(rect) == DdcState::ReadOnly) return;

  auto since = clock_.now() - last_write_;
  // 20 ms after a write this sleeps the remaining 40.
  if (since < kWriteSpacing) clock_.sleep_for(kWriteSpacing - since);

  auto it = std::find_if(table_.begin(), table_.end(), [&](const Entry& e) { return e.rect == rect; });
  if (it == table_.end()) {
    std::string output;
    // If no monitor has this rectangle, output stays empty, which matches no display, and the read
    // below fails.
    for (const auto& m : monitors_ ? monitors_() : std::vector<NamedMonitor>{})
      if (m.rect == rect) output = m.output;
    auto info = read_brightness(bus_, output);
    if (!info.ok()) {
      log_line("edge", "亮度 " + rect_text(rect) + " 不可用：" + info.error());
      st_.set_ddc_state(rect, DdcState::Unavailable);
      return;
    }
    log_line("edge", "亮度 " + rect_text(rect) + "「" + info->description + "」可用，" + std::to_string(info->minimum) +
                         ".." + std::to_string(info->maximum) + "，当前 " + std::to_string(info->current));
    table_.push_back({rect, info->bus, 0});
    it = table_.end() - 1;
  }

  // Read on every wake, as the level may have changed since the last one. The maximum test also
  // guards the division at the end.
  auto now_reading = bus_.read(it->bus);
  const std::uint32_t minimum = 0;
  if (!now_reading.ok() || now_reading->maximum <= minimum) {
    drop(rect);
    st_.set_ddc_state(rect, DdcState::Unavailable);
    return;
  }
  const std::uint32_t cur = now_reading->current, maximum = now_reading->maximum;
  // A probe alone stops here, without writing.
  if (!has_steps) {
    st_.set_ddc_state(rect, DdcState::Usable);
    return;
  }

  last_write_ = clock_.now();
  // Steps beyond the limit are dropped, not saved for the next wake.
  steps = std::clamp(steps, -kMaxSteps, kMaxSteps);
  auto target = static_cast<std::uint32_t>(std::clamp<std::int64_t>(sat_add(cur, steps), minimum, maximum));
  if (!bus_.write(it->bus, target).ok()) {
    log_line("edge", "写亮度失败，" + rect_text(rect) + " 标为不可用");
    st_.set_ddc_state(rect, DdcState::Unavailable);
    drop(rect);
    return;
  }
  clock_.sleep_for(kSettle);
  auto back = bus_.read(it->bus);
  std::uint32_t shown;
  // Any change from the old level counts as an effect, even if it misses the target, and clears
  // the count.
  if (back.ok() && back->current != cur) {
    it->no_effect = 0;
    shown = back->current;
  } else if (back.ok() && target != cur) {
    // One write without effect is forgiven and the old level shown. A second, with no effective
    // write between, marks the monitor read-only.
    if (it->no_effect == 0) {
      it->no_effect = 1;
      shown = cur;
    } else {
      if (it->no_effect < std::numeric_limits<std::uint32_t>::max()) ++it->no_effect;
      log_line("edge", "亮度 " + rect_text(rect) + " 收下写但不动（回读仍是 " + std::to_string(back->current) + "，" +
                           std::to_string(it->no_effect) + " 次），标为写不动");
      st_.set_ddc_state(rect, DdcState::ReadOnly);
      return;
    }
  } else if (target == cur) {
    // At the end of the range nothing was asked to change, so this says nothing about writability
    // and the count is left as it is.
    shown = back.ok() ? back->current : cur;
  } else {
    // The write was accepted but the read back failed, so the target is shown.
    shown = target;
  }
  std::uint32_t clamped = std::clamp(shown, minimum, maximum);
  // A level of 40 with a maximum of 80 gives 40 * 100 / 80 = 50. The product is computed in 64
  // bits so that large levels cannot overflow.
  auto percent = static_cast<std::int32_t>(std::clamp<std::uint64_t>(
      std::uint64_t{clamped - minimum} * 100 / (maximum - minimum), 0, 100));
  if (show_) show_(percent);
}

}  // namespace tavix::edge
