/*
 * Starts node on the host script and drives the child until it ends or is stopped. HostService
 * finds node, writes the script and its dictionary, launches the child and wraps it in a NodeHost;
 * the owner then calls send and calls pump repeatedly, and pump drains output, notices an exit and
 * dispatches what was read. run_once walks that whole path in one blocking call. The stopped_ flag
 * is shared by pump, stop and the destructor, and keeps them from polling or killing a child that
 * is already gone.
 */
#include "indicators/host.h"

#include <cstring>

#include "core/fileio.h"
#include "core/log.h"
#include "i18n/i18n.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::indicators {
namespace fs = std::filesystem;

// The clock is copied as a bare pointer, so it must outlive the host.
NodeHost::NodeHost(runs::Launched launched, std::shared_ptr<FrameWriter> writer, const HostSetup& setup)
    : child_(std::move(launched.child)),
      out_(std::move(launched.out)),
      err_(std::move(launched.err)),
      writer_(std::move(writer)),
      open_(setup.open),
      background_(setup.background),
      temp_(setup.temp),
      clock_(setup.clock) {}

// A host dropped without stop() gets no "stop" frame; its process group is killed directly. After
// stop() the writer is closed here a second time, so its close must accept that.
NodeHost::~NodeHost() {
  writer_->close();
  if (!stopped_) child_->kill_group(runs::kReapBound);
}

void NodeHost::write(const json& frame) { writer_->push(frame_line(frame)); }

void NodeHost::send(std::string_view op, const std::string& script) {
  std::string id = "r" + std::to_string(++counter_);
  // Noted before the frame goes out, because read_stdout_line needs the entry to name the
  // operation of the reply.
  pending_[id] = std::string(op);
  json args = json::object();
  if (op == "load") args["script"] = script;
  write(json{{"args", std::move(args)}, {"id", id}, {"op", op}});
}

// Output is collected before the exit poll, so lines already buffered are reported ahead of the
// exit. Later calls still drain both buffers after the child has ended.
std::vector<runs::HostOutcome> NodeHost::pump(const std::string& source) {
  std::vector<HostEvent> events;
  for (std::string& line : take_complete_lines(out_carry_, out_->take_text()))
    if (auto e = read_stdout_line(line, pending_)) events.push_back(std::move(*e));
  // Error output is never parsed: JSON printed there stays a log line and cannot act as a request
  // or a reply.
  for (std::string& line : take_complete_lines(err_carry_, err_->take_text())) {
    HostEvent e;
    e.text = std::move(line);
    events.push_back(std::move(e));
  }
  if (!stopped_) {
    runs::ExitPoll p = child_->poll_exit();
    if (p.kind == runs::ExitPoll::Kind::Ended) {
      // Set with the event, so the exit is reported once.
      stopped_ = true;
      events.push_back(exit_event(p.code));
    }
  }
  // The ports hold copies of shared pointers instead of this, because a worker may still be
  // writing its answer after the NodeHost is destroyed.
  std::shared_ptr<FrameWriter> w = writer_;
  WriteFrame to_host = [w](json frame) { w->push(frame_line(frame)); };
  Dispatch d;
  d.source = source;
  d.write = to_host;
  d.open = open_;
  std::shared_ptr<TempFolder> temp = temp_;
  RunBlocking run = background_;
  d.http_get = [run, to_host, temp](std::string id, json args) {
    start_http_get(run, std::move(id), std::move(args), to_host, temp);
  };
  d.http_stream = [run, to_host, temp](std::string id, json args) {
    start_http_stream(run, std::move(id), std::move(args), to_host, temp);
  };
  std::vector<runs::HostOutcome> out;
  for (HostEvent& e : events)
    if (auto o = dispatch(d, std::move(e))) out.push_back(std::move(*o));
  return out;
}

// Blocks the caller for the pause, which leaves the child 80 ms to act on the "stop" frame before
// its group is killed. The writer is closed last because that frame still has to leave through it.
void NodeHost::stop() {
  if (stopped_) return;
  send("stop");
  clock_->sleep_for(kHostStopPause);
  child_->kill_group(runs::kReapBound);
  writer_->close();
  stopped_ = true;
}

std::string IndicatorTest::to_json_text() const {
  // An ordered object keeps insertion order; the plain json type would sort the keys.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["lines"] = lines;
  j["error"] = error;
  j["color"] = color;
  j["blink"] = blink;
  j["text"] = text;
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> HostService::node_path() const {
  auto p = find_node_exe(setup_.env);
  if (!p) return std::nullopt;
  return text::utf8_lossy(p->string());
}

// Hosts and test runs start side by side: a file is replaced by a rename,
// and not at all when it already holds these bytes.
Status HostService::write_files(const fs::path& dir) {
  for (auto [name, bytes] : {std::pair{"indicator-host.js", std::string_view(setup_.script)},
                             std::pair{"i18n.json", std::string_view(setup_.dictionary)}}) {
    fs::path p = dir / name;
    // Asking for one byte more than expected keeps a longer file that merely begins with these
    // bytes from comparing equal.
    FileRead old = read_file(p, bytes.size() + 1);
    if (old.status == ReadStatus::Ok && old.bytes == bytes) continue;
    WriteOptions o;
    // Skipping the sync is affordable because each spawn compares the files again and rewrites one
    // that differs.
    o.fsync = false;
    if (auto f = write_file_atomic_os(p, bytes, o)) return Error{std::strerror(f->code)};
  }
  return {};
}

Result<std::unique_ptr<NodeHost>> HostService::spawn(const std::string& name, const std::string& cwd) {
  auto node = find_node_exe(setup_.env);
  if (!node) return Error{tr("没有找到 node.exe —— 指示器需要目标机器安装 Node.js（其余四种图标不需要）")};
  fs::path dir = setup_.config_dir / "host";
  TAVIX_TRY(write_files(dir));
  // A blank cwd reaches the script as "." and the launcher as an empty string.
  bool blank = text::trim(cwd).empty();
  Argv argv{node->string(), (dir / "indicator-host.js").string(), "--name", name, "--cwd",
                  blank ? std::string(".") : cwd, "--lang", setup_.english() ? "en" : "zh"};
  auto launched = setup_.launcher->launch(argv, blank ? std::string() : cwd);
  if (!launched.ok()) return Error{tr_fmt("无法启动 node：{e}", {{"e", launched.error()}})};
  runs::Launched l = std::move(launched.value());
  int fd = l.child->take_stdin();
  if (fd < 0) {
    // The child is already running at this point, so returning without the kill would leave it
    // behind with no owner.
    l.child->kill_group(runs::kReapBound);
    return Error{tr("node 的 stdin 不可用")};
  }
  log_line("host", "node " + node->string() + " (pid " + std::to_string(l.child->pid()) + ")");
  auto writer = std::make_shared<FrameWriter>(fd);
  return std::make_unique<NodeHost>(std::move(l), std::move(writer), setup_);
}

runs::SpawnHost HostService::spawner() {
  // Captures this, so the service must outlive the returned function. The result is repacked
  // because its pointer type changes to the base class.
  return [this](const std::string& name, const std::string& cwd) -> Result<std::unique_ptr<runs::IndicatorHost>> {
    auto h = spawn(name, cwd);
    if (!h.ok()) return Error{h.error()};
    return std::unique_ptr<runs::IndicatorHost>(std::move(h.value()));
  };
}

IndicatorTest HostService::run_once(const std::string& script, const std::string& cwd, const std::string& name) {
  IndicatorTest t;
  auto spawned = spawn(name, cwd);
  if (!spawned.ok()) {
    t.error = spawned.error();
    return t;
  }
  NodeHost& host = *spawned.value();
  host.send("load", script);
  Clock& clock = *setup_.clock;
  auto start = clock.now();
  // Whole seconds are compared, so 5.9 s still counts as 5 and the loop runs until 6 s have
  // passed.
  while (std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count() <= kTestSeconds) {
    for (runs::HostOutcome& o : host.pump({})) {
      switch (o.kind) {
        case runs::HostOutcome::Kind::Log:
          t.lines.push_back(std::move(o.text));
          break;
        case runs::HostOutcome::Kind::Indicator:
          // Only fields that are present overwrite, so an update with just blink keeps the earlier
          // color and text.
          if (o.color) t.color = *o.color;
          if (o.blink) t.blink = *o.blink;
          if (o.dot_text) t.text = *o.dot_text;
          break;
        case runs::HostOutcome::Kind::LoadFailed:
          // A failed load replaces an error noted before it, while the Error case below keeps the
          // first one.
          t.error = o.text;
          break;
        case runs::HostOutcome::Kind::Error:
          if (t.error.empty()) t.error = o.text;
          break;
        case runs::HostOutcome::Kind::Loaded:
          break;
      }
    }
    // Checked after the whole batch, so log lines that arrived together with the error are kept.
    if (!t.error.empty()) break;
    clock.sleep_for(kTestPoll);
  }
  host.stop();
  return t;
}

}  // namespace tavix::indicators
