/*
 * Connects the page's dock commands to the DockBar and the placement store. The bar is looked up
 * through get_bar at the time of use, because it may not exist yet when the commands are
 * registered. The three synchronous commands answer directly, with defaults when there is no bar.
 * set_dock_target instead hops to the main thread for the move, then to a worker for the file, and
 * MoveGuard covers the case where the posted job never runs.
 */
#include "dock/module/commands.h"

#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/runtime.h"
#include "platform/shell.h"

namespace tavix::dock {

using nlohmann::json;

std::string screens_json(const std::vector<MonitorSnap>& snap) {
  // Written by hand so the members keep the page's order.
  std::ostringstream out;
  out << '[';
  for (std::size_t i = 0; i < snap.size(); ++i) {
    const Rect& r = snap[i].rect;
    if (i) out << ',';
    // The differences are taken in 64 bits because a 32-bit subtraction of far-apart edges could
    // overflow.
    out << "{\"index\":" << i << ",\"primary\":" << (snap[i].primary ? "true" : "false") << ",\"x\":" << r.left
        << ",\"y\":" << r.top << ",\"w\":" << static_cast<std::int32_t>(std::int64_t{r.right} - r.left)
        << ",\"h\":" << static_cast<std::int32_t>(std::int64_t{r.bottom} - r.top) << '}';
  }
  out << ']';
  return out.str();
}

namespace {

kernel::RecordReader edge_reader() {
  return [](const json& v) -> Result<std::any> {
    auto e = read_json_value<DockEdge>(v);
    if (!e) return err(e.error());
    return std::any(*e);
  };
}

// Rejects the command with "dock move did not run" when the main thread
// drops the move job without running it (the loop ended meanwhile).
struct MoveGuard {
  kernel::Reply reply;
  bool ran = false;
  ~MoveGuard() {
    if (!ran) reply.reject("dock move did not run");
  }
};

}  // namespace

void register_dock_commands(kernel::CommandTable& t, DockCommandDeps deps) {
  auto get_bar = deps.bar;

  t.add(kernel::sync_command("list_screens", {}, [get_bar](const kernel::CallContext&, const kernel::Args&) -> Result<json> {
    DockBar* bar = get_bar ? get_bar() : nullptr;
    return kernel::json_text(screens_json(bar ? bar->monitors() : std::vector<MonitorSnap>{}));
  }));

  t.add(kernel::sync_command("get_dock_target", {}, [get_bar](const kernel::CallContext&, const kernel::Args&) -> Result<json> {
    DockBar* bar = get_bar ? get_bar() : nullptr;
    std::string text = "{\"edge\":\"";
    text += to_word(bar ? bar->current_edge() : DockEdge::Right);
    text += "\",\"monitor\":";
    text += std::to_string(bar ? bar->monitor_index() : 0);
    text += '}';
    return kernel::json_text(std::move(text));
  }));

  t.add(kernel::sync_command("set_dock_height", {kernel::arg("height", kernel::ArgType::Number)},
                          [get_bar](const kernel::CallContext&, const kernel::Args& a) -> Result<json> {
                            // Without a bar the height is dropped, and the page still gets null
                            // rather than an error.
                            if (DockBar* bar = get_bar ? get_bar() : nullptr) bar->set_content_height(a.at<double>("height"));
                            return json(nullptr);
                          }));

  auto placement = deps.placement;
  t.add(kernel::deferred_async_command(
      "set_dock_target", {kernel::app_param(), kernel::record_arg("edge", edge_reader()), kernel::arg("monitor", kernel::ArgType::U64)},
      [get_bar, placement](kernel::CallContext c, kernel::Args a, kernel::Reply reply) {
        DockEdge edge = std::any_cast<DockEdge>(a.at<std::any>("edge"));
        std::uint64_t monitor = a.at<std::uint64_t>("monitor");
        // Shared between this handler and the posted job, so its destructor runs once both have
        // let go of it; a job discarded unrun then still produces an answer.
        auto guard = std::make_shared<MoveGuard>();
        guard->reply = reply;
        platform::TaskRuntime* rt = c.app.runtime;
        bool posted = c.app.shell->post_to_main([guard, get_bar, placement, edge, monitor, rt] {
          // Set before anything else, because from here on the job answers by itself on each path
          // and the guard must not reject a second time.
          guard->ran = true;
          DockBar* bar = get_bar ? get_bar() : nullptr;
          if (!bar) {
            guard->reply.reject("dock move did not run");
            return;
          }
          // A failed move answers with its error and records nothing, so settings.json keeps the
          // former placement.
          if (auto st = bar->move_appbar(edge, monitor); !st) {
            guard->reply.reject(st.error());
            return;
          }
          // What to record, read on the main thread where the monitors are
          // fresh; the file is written on the worker pool.
          auto snap = bar->monitors();
          DockSettings s;
          s.edge = bar->current_edge();
          // An index out of range is recorded as 0, the same monitor pick_monitor falls back to:
          // with two monitors, 5 becomes 0. With no monitors the bounds stay unset.
          s.monitor = monitor < snap.size() ? monitor : 0;
          if (s.monitor < snap.size()) s.monitor_bounds = bounds_of(snap[s.monitor].rect);
          kernel::Reply reply = guard->reply;
          // Captures copies, so the write does not depend on the bar or the guard still being
          // there. A store without a save function counts as success.
          auto write = [placement, s, reply] {
            Status st = placement.save ? placement.save(s) : Status{};
            if (!st) reply.reject(st.error());
            else reply.resolve(json(nullptr));
          };
          // With no runtime, or when spawn refuses the task, the write runs right here on the main
          // thread, so the command is still answered.
          if (!rt || !rt->spawn(write)) write();
        });
        if (!posted) {
          // The local guard is still alive at this point; marking it as run stops its destructor
          // from adding the other rejection to this one.
          guard->ran = true;
          reply.reject("the event loop has ended");
        }
      }));
}

}  // namespace tavix::dock
