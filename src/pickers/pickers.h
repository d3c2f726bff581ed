// Choosing a file or a folder with the desktop's file dialogs. The rules
// (start folder, proposed name, translated title and filter, what a result
// must be) live here; a FilePicker only shows a resolved dialog, so the rules
// are tested through a fake and the toolkit stays at the edge.
// Both operations are modal on the calling (main) thread and never report an
// error: no path means cancelled.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::pickers {

struct FileFilter {
  std::string name;  // Chinese; shown through tr()
  std::string spec;  // "*.csv;*.json"
};

struct OpenRequest {
  std::optional<std::string> owner;  // label of the owning window
  std::filesystem::path start;       // empty: where the dialog decides
  bool folders = false;
  std::optional<FileFilter> filter;
  std::string title;                 // Chinese; shown through tr()
};

struct SaveRequest {
  std::optional<std::string> owner;
  std::filesystem::path suggested;  // a file name, or a path whose folder may exist
  std::filesystem::path start;
};

// What a dialog is asked to show, after the rules.
struct DialogSpec {
  bool save = false;
  bool folders = false;
  std::optional<std::string> owner;
  std::optional<std::filesystem::path> folder;  // only an existing directory
  std::string title;                             // translated
  std::optional<FileFilter> filter;              // name translated
  std::vector<std::string> patterns;             // the filter's spec split at ";"
  std::string proposed_name;
  std::string default_ext;                       // without the dot
  bool confirm_overwrite = false;
};

DialogSpec resolve_open(const OpenRequest& req);
DialogSpec resolve_save(const SaveRequest& req);

class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // Shows the dialog; the chosen path, or nothing when cancelled or failed.
  virtual std::optional<std::filesystem::path> run(const DialogSpec& spec) = 0;
};

// Open dialog: a file dialog yields only an existing file, a folder dialog
// only an existing folder; anything else counts as cancelled.
std::optional<std::filesystem::path> pick_open_path(FilePicker& picker, const OpenRequest& req);
// Save dialog: the chosen path, whose folder must exist.
std::optional<std::filesystem::path> pick_save_path(FilePicker& picker, const SaveRequest& req);

// Records every dialog and answers from a script, for tests.
class FakePicker : public FilePicker {
 public:
  std::vector<DialogSpec> shown;
  std::vector<std::optional<std::filesystem::path>> answers;  // taken front to back; none left: cancel
  std::optional<std::filesystem::path> run(const DialogSpec& spec) override;
};

// The desktop's native file chooser (platform/gtk/file_picker_gtk.cpp); the
// resolver maps an owner label to its toolkit window (may return nullptr).
std::unique_ptr<FilePicker> make_gtk_file_picker(std::function<void*(std::string_view label)> window_for_label);

}  // namespace tavix::pickers
