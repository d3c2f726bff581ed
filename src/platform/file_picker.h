// The desktop's file dialogs: a FilePicker shows one resolved dialog. The
// rules that resolve it (start folder, proposed name, translated texts, what
// a result must be) live in src/pickers.
//
// Threads: main thread only; run() is modal on it, show() returns at once and
// answers later on it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavix::platform {

struct FileFilter {
  std::string name;  // as shown
  std::string spec;  // "*.csv;*.json"
};

// What a dialog is asked to show, after the rules.
struct DialogSpec {
  bool save = false;
  bool folders = false;
  std::optional<std::string> owner;              // label of the owning window
  std::optional<std::filesystem::path> folder;   // only an existing directory
  std::string title;                             // translated
  std::optional<FileFilter> filter;              // name translated
  std::vector<std::string> patterns;             // the filter's spec split at ";", any case
  std::string proposed_name;
  std::string default_ext;                       // without the dot
  bool confirm_overwrite = false;
  std::string accept_label;                      // translated
  std::string cancel_label;                      // translated
};

class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // Shows the dialog; the chosen path, or nothing when cancelled or failed.
  virtual std::optional<std::filesystem::path> run(const DialogSpec& spec) = 0;
  // Shows the dialog without a loop of its own (modal for its owner only)
  // and returns at once; `done` runs once on the main thread with the
  // chosen path, or nothing when cancelled or failed. Several may be open.
  using Chosen = std::function<void(std::optional<std::filesystem::path>)>;
  virtual void show(const DialogSpec& spec, Chosen done) = 0;
};

}  // namespace tavix::platform
