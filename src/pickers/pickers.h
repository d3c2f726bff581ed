// Choosing a file or a folder with the desktop's file dialogs. The rules
// (start folder, proposed name, translated title and filter, what a result
// must be) live here; a FilePicker only shows a resolved dialog, so the rules
// are tested through a fake and the toolkit stays at the edge.
// Both operations are modal on the calling (main) thread and never report an
// error: no path means cancelled.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_picker.h"

namespace tavix::pickers {

using platform::DialogSpec;
using platform::FileFilter;
using platform::FilePicker;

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

DialogSpec resolve_open(const OpenRequest& req);
DialogSpec resolve_save(const SaveRequest& req);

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
  // show(): kept open until the test answers it.
  struct Open {
    DialogSpec spec;
    Chosen done;
  };
  std::vector<Open> open;
  void show(const DialogSpec& spec, Chosen done) override;
  // Answers the i-th dialog still open (in the order shown) and closes it;
  // false when there is none.
  bool answer_open(std::size_t i, std::optional<std::filesystem::path> chosen);
};

// Which windows own a file dialog that is open now. A panel that loses the
// focus to its own dialog has not been left: the focus check asks here.
class OpenDialogs {
 public:
  bool open_for(std::string_view owner) const;
  void opened(std::string_view owner);
  void closed(std::string_view owner);

 private:
  mutable std::mutex mu_;
  std::map<std::string, int, std::less<>> count_;
};

// A FilePicker that marks its dialog's owner open in `open` from before the
// dialog shows until it has answered, and hands the dialog to `inner`.
// `closed` runs with the owner once its dialog has answered: the window
// manager may leave the focus nowhere, and the owner takes it back there.
class MarkingPicker final : public FilePicker {
 public:
  using Closed = std::function<void(std::string_view owner)>;
  MarkingPicker(FilePicker& inner, OpenDialogs& open, Closed closed = {})
      : inner_(inner), open_(open), closed_(std::move(closed)) {}
  std::optional<std::filesystem::path> run(const DialogSpec& spec) override;
  void show(const DialogSpec& spec, Chosen done) override;

 private:
  FilePicker& inner_;
  OpenDialogs& open_;
  Closed closed_;
};

}  // namespace tavix::pickers
