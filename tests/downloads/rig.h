// The whole program on a fake desktop with site views, a file picker that
// keeps its dialogs open until the test answers them, and a clock that only
// moves when the test moves it; log lines are kept for the test to read.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/program.h"
#include "core/fileio.h"
#include "core/log.h"
#include "downloads/downloads.h"
#include "pickers/pickers.h"
#include "prefs/prefs_file.h"
#include "platform/fake_shell.h"
#include "platform/fake_site_views.h"
#include "platform/fake_window_control.h"
#include "records/codec.h"
#include "support/fake_clock.h"
#include "support/test_program.h"

namespace tavix::downloads::testing {

using tavix::testing::FakeClock;
using tavix::testing::TempDir;

// Keeps every log line while it lives.
class LogLines {
 public:
  LogLines() {
    set_log_sink([this](std::string_view line) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogLines() { set_log_sink(nullptr); }
  std::vector<std::string> lines() const {
    std::lock_guard lk(mu_);
    return lines_;
  }
  bool has(std::string_view text) const {
    for (const std::string& l : lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// The downloads.json of a folder, as records.
inline std::vector<Download> read_downloads_json(const std::filesystem::path& config) {
  FileRead f = read_file(config / "downloads.json");
  if (f.status != ReadStatus::Ok) return {};
  auto list = read_json_text<std::vector<Download>>(f.bytes);
  return list.ok() ? *list : std::vector<Download>{};
}

struct Rig {
  LogLines log;
  TempDir dir;
  FakeClock clock;
  platform::FakeShell shell;
  platform::FakeSiteViews* views = nullptr;
  pickers::FakePicker* picker = nullptr;
  std::unique_ptr<app::Program> program;
  std::string site;  // the label of an open site window

  Rig() {
    platform::Desktop d;
    d.shell = &shell;
    d.windows = std::make_unique<platform::FakeWindowControl>(shell);
    auto v = std::make_unique<platform::FakeSiteViews>(shell);
    views = v.get();
    d.sites = std::move(v);
    auto f = std::make_unique<pickers::FakePicker>();
    picker = f.get();
    d.files = std::move(f);
    app::ProgramOptions o;
    o.delayed_prebuild = false;
    o.clock = &clock;
    program = std::make_unique<app::Program>(std::move(d), tavix::testing::paths_in(dir), std::move(o));
    platform::WindowOptions dock;
    dock.label = "dock";
    (void)shell.create_window(dock);
    auto opened = call("open_item", {{"id", "seed-github"}});
    site = nlohmann::json::parse(opened.json).get<std::string>();
  }
  tavix::testing::CallRecorder::Answer call(const std::string& name, const nlohmann::json& payload = nlohmann::json::object()) {
    return tavix::testing::call(*program, name, payload.dump());
  }
  std::filesystem::path config() const { return dir.path() / "config"; }
  std::filesystem::path folder() const { return dir.path() / "Downloads"; }
  Downloads& dl() { return program->downloads(); }
  std::vector<Download> records() { return dl().list().snapshot(); }

  void set_ask(bool ask) {
    ASSERT_TRUE(prefs::update_prefs(config(), [ask](AppPrefs& p) { p.askSavePath = ask; }).ok());
  }
  // A download of the site window as the engine starts it.
  std::shared_ptr<platform::FakeSiteDownload> start(const std::string& url) {
    auto op = std::make_shared<platform::FakeSiteDownload>(url);
    views->download(site, platform::SiteDownloadPhase::Started, url, op);
    return op;
  }
  // The engine asking where a download goes (started by a click unless
  // `gesture` is false); the answer lands in *out.
  std::shared_ptr<std::optional<Result<std::string>>> request(const std::string& url, const std::string& suggested,
                                                              bool gesture = true) {
    auto out = std::make_shared<std::optional<Result<std::string>>>();
    platform::DownloadRequest req;
    req.label = site;
    req.url = url;
    req.folder = folder().string();
    req.suggested = suggested;
    req.beside = {".wkdownload"};
    req.user_gesture = gesture;
    EXPECT_TRUE(views->request_destination(req, [out](Result<std::string> r) { *out = std::move(r); }));
    return out;
  }
};

}  // namespace tavix::downloads::testing
