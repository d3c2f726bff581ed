// SiteViews for tests: windows built in the fake shell (hidden, with the
// given label, address and title), the handlers kept so a test can play a
// page's new-window request, a committed load or a download, the download
// placement kept so a test can play the engine asking where a download
// goes, and the navigations and destructions written into the shell's call
// list ("navigate site-… https://…", "destroy site-…").
//
// Threads: as FakeShell.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/fake_shell.h"
#include "platform/site_views.h"

namespace tavix::platform {

// A download the test plays: its values are set directly, its handlers run
// when the test says the engine reported something.
class FakeSiteDownload final : public SiteDownload {
 public:
  explicit FakeSiteDownload(std::string url = {}) : url_(std::move(url)) {}
  std::string url() const override;
  std::uint64_t received() const override;
  std::uint64_t total() const override;
  std::string result_path() const override;
  std::optional<int> state() const override;
  int interrupt_reason() const override;
  Status cancel() override;
  void on_progress(std::function<void()> fn) override;
  void on_state(std::function<void()> fn) override;

  // Test controls.
  void set(std::uint64_t received, std::uint64_t total);
  void set_path(std::string path);
  void set_state(std::optional<int> state, int reason = 0);
  void progress(std::uint64_t received, std::uint64_t total);  // set, then the progress handler
  void end(int state, int reason = 0);                         // set, then the state handler
  int cancels() const;
  // When set, cancel() fails with this text.
  void fail_cancel(std::string text);

 private:
  mutable std::mutex mu_;
  std::string url_, path_;
  std::uint64_t received_ = 0, total_ = 0;
  std::optional<int> state_ = 0;
  int reason_ = 0;
  int cancels_ = 0;
  std::optional<std::string> cancel_error_;
  std::function<void()> progress_, state_fn_;
};

class FakeSiteViews final : public SiteViews {
 public:
  explicit FakeSiteViews(FakeShell& shell) : shell_(shell) {}

  Status create(const SiteViewSpec& spec) override;
  Status navigate(std::string_view label, std::string_view url) override;
  Status destroy(std::string_view label) override;
  void on_strip_press(std::function<void()> fn) override;
  void on_download_destination(PlaceDownload fn) override;

  // Test controls: what the page or the desktop would do.
  void new_window(std::string_view label, std::string url);
  void committed(std::string_view label, std::string url);
  void download(std::string_view label, SiteDownloadPhase phase, std::string url,
                std::shared_ptr<SiteDownload> op = nullptr);
  void press_strip();
  // The engine asking where a download suggested as `suggested` goes (one
  // the user started with a click), for a placement that answers at once ("no answer yet" otherwise).
  Result<std::string> decide_destination(const std::string& folder, const std::string& suggested,
                                         const std::vector<std::string>& beside = {});
  // The same request, answered whenever the placement answers; false
  // without a placement.
  bool request_destination(const DownloadRequest& req, Answer answer);
  std::optional<SiteViewSpec> spec(std::string_view label) const;
  // The failure of the next create.
  void fail_next_create(std::string text);

 private:
  FakeShell& shell_;
  mutable std::mutex mu_;
  std::map<std::string, SiteViewSpec, std::less<>> specs_;
  std::function<void()> strip_press_;
  PlaceDownload place_;
  std::optional<std::string> fail_;
};

}  // namespace tavix::platform
