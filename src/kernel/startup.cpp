#include "kernel/startup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/log.h"
#include "core/ui_state.h"
#include "platform/shell.h"

namespace tavix::kernel {

void FeatureStarts::run_all(const AppHandle& app) const {
  for (const auto& fn : slots()) {
    if (!fn) continue;
    Status s = fn(app);
    if (!s.ok()) log_raw(s.error());
  }
}

Status WindowBuilders::build(const AppHandle& app, std::string_view label) const {
  for (const auto& b : builders_)
    if (auto answer = b(app, label)) return *answer;
  return {};
}

bool english_for(std::string_view lang, uint16_t ui_language) {
  if (lang == "zh") return false;
  if (lang == "en") return true;
  return (ui_language & 0x3ff) != 4;
}

uint16_t locale_ui_language(std::string_view locale) {
  return locale.substr(0, 2) == "zh" ? 0x0804 : 0x0409;
}

uint16_t locale_ui_language(const AppHandle& app) { return locale_ui_language(app.ui ? app.ui->locale : ""); }

Status setup_app(const AppHandle& app, const SetupServices& svc) {
  // 1. The language comes first: everything started later may speak.
  std::string lang = svc.load_lang ? svc.load_lang(app) : std::string("system");
  uint16_t ui = svc.user_ui_language ? svc.user_ui_language() : locale_ui_language(app);
  bool english = english_for(lang, ui);
  if (svc.set_english) svc.set_english(english);

  // 2. Theme.
  svc.init_theme_state.notify(app);

  // 3. Placement, reconciled with the monitors present now.
  DockPlacement place = svc.reconcile_placement ? svc.reconcile_placement(app) : DockPlacement{};

  // 4. The application bar; its failure ends start-up before any feature.
  Status bar = svc.register_appbar
                   ? svc.register_appbar(app, place)
                   : (app.shell && app.shell->has_window("dock") ? Status{}
                                                                 : Status(err("dock window not created from config")));
  return bar;
}

void StartGate::setup_done(const AppHandle& app, const FeatureStarts& starts) {
  setup_ = true;
  open(app, starts);
}

void StartGate::page_loaded(const AppHandle& app, const FeatureStarts& starts) {
  loaded_ = true;  // a reload of the page finds the features started
  open(app, starts);
}

void StartGate::open(const AppHandle& app, const FeatureStarts& starts) {
  if (!setup_ || !loaded_ || started_) return;
  started_ = true;  // before the starts: whatever they do, they run once
  // 5. The features, in their fixed order; a failure is logged and the next
  //    one starts all the same.
  starts.run_all(app);
}

void delayed_startup(const AppHandle& app, const SetupServices& svc, Clock& clock,
                     const std::atomic<bool>* running) {
  // Whatever thread runs this, the windows get their titles in the
  // program's language.
  UiScope scope(app.ui);
  clock.sleep_for(kPrebuildDelay);
  if (svc.prebuild_panel.empty()) return;
  for (std::string_view label : kPrebuildOrder) {
    if (running && !running->load()) return;
    Status s = svc.prebuild_panel.build(app, label);
    if (!s.ok()) {
      std::string line = "[";
      line += label;
      line += "] prebuild failed: ";
      line += s.error();
      log_raw(line);
    }
  }
}

std::string setup_failure_text(std::string_view error) {
  std::string s = "Failed to setup app: error encountered during setup hook: ";
  s += error;
  return s;
}

void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  // One write, no buffering, no destructors: other threads may still run.
  (void)!::write(2, line.data(), line.size());
  std::_Exit(101);
}

}  // namespace tavix::kernel
