#include "platform/fake_site_views.h"

namespace tavix::platform {

Status FakeSiteViews::create(const SiteViewSpec& spec) {
  {
    std::lock_guard lk(mu_);
    if (fail_) {
      std::string text = std::move(*fail_);
      fail_.reset();
      return err(std::move(text));
    }
  }
  WindowOptions o;
  o.label = spec.label;
  o.page = spec.url;
  o.title = spec.title;
  o.visible = false;
  if (auto st = shell_.create_window(o); !st) return st;
  std::lock_guard lk(mu_);
  specs_[spec.label] = spec;
  return {};
}

Status FakeSiteViews::navigate(std::string_view label, std::string_view url) {
  if (!shell_.has_window(label)) return err("window not found: " + std::string(label));
  shell_.record("navigate " + std::string(label) + " " + std::string(url));
  return {};
}

Status FakeSiteViews::destroy(std::string_view label) {
  if (!shell_.has_window(label)) return err("window not found: " + std::string(label));
  shell_.record("destroy " + std::string(label));
  (void)shell_.close(label);
  std::lock_guard lk(mu_);
  if (auto it = specs_.find(label); it != specs_.end()) specs_.erase(it);
  return {};
}

void FakeSiteViews::on_strip_press(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  strip_press_ = std::move(fn);
}

void FakeSiteViews::on_download_destination(PlaceDownload fn) {
  std::lock_guard lk(mu_);
  place_ = std::move(fn);
}

Result<std::string> FakeSiteViews::decide_destination(const std::string& folder, const std::string& suggested,
                                                      const std::vector<std::string>& beside) {
  PlaceDownload fn;
  {
    std::lock_guard lk(mu_);
    fn = place_;
  }
  if (!fn) return err("no download placement");
  return fn(folder, suggested, beside);
}

void FakeSiteViews::new_window(std::string_view label, std::string url) {
  auto s = spec(label);
  if (s && s->on_new_window) s->on_new_window(std::move(url));
}

void FakeSiteViews::committed(std::string_view label, std::string url) {
  auto s = spec(label);
  if (s && s->on_committed) s->on_committed(std::move(url));
}

void FakeSiteViews::download(std::string_view label, SiteDownloadPhase phase, std::string url) {
  auto s = spec(label);
  if (s && s->on_download) s->on_download(phase, std::move(url));
}

void FakeSiteViews::press_strip() {
  std::function<void()> fn;
  {
    std::lock_guard lk(mu_);
    fn = strip_press_;
  }
  if (fn) fn();
}

std::optional<SiteViewSpec> FakeSiteViews::spec(std::string_view label) const {
  std::lock_guard lk(mu_);
  auto it = specs_.find(label);
  if (it == specs_.end()) return std::nullopt;
  return it->second;
}

void FakeSiteViews::fail_next_create(std::string text) {
  std::lock_guard lk(mu_);
  fail_ = std::move(text);
}

}  // namespace tavix::platform
