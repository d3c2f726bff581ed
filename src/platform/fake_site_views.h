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
  void download(std::string_view label, SiteDownloadPhase phase, std::string url);
  void press_strip();
  // The engine asking where a download suggested as `suggested` goes.
  Result<std::string> decide_destination(const std::string& folder, const std::string& suggested,
                                         const std::vector<std::string>& beside = {});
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
