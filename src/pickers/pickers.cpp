/*
 * Turns open and save requests into dialog specs, runs them through a picker and checks the answer
 * against the file system before handing it on. Two pickers sit beside these rules: a scripted one
 * that records what it was asked to show, and a wrapper that counts the open dialogs of each
 * owner. The wrapper raises the count before the inner picker is called and lowers it before its
 * callbacks run, so a focus check made from them no longer sees that dialog.
 */
#include "pickers/pickers.h"

#include "i18n/i18n.h"

namespace tavix::pickers {
namespace fs = std::filesystem;
namespace {

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

// A filter matches extensions whatever their case ("EXPORT.CSV" is a CSV
// file), as the desktop's own dialogs do; the toolkit's glob is
// case-sensitive, so each ASCII letter becomes a class of both cases. A
// pattern that has classes of its own is kept as written.
std::string any_case_glob(std::string_view pattern) {
  if (pattern.find('[') != std::string_view::npos) return std::string(pattern);
  std::string out;
  for (char c : pattern) {
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower >= 'a' && lower <= 'z') {
      out += '[';
      out += lower;
      out += static_cast<char>(lower - 'a' + 'A');
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

DialogSpec resolve_open(const OpenRequest& req) {
  DialogSpec s;
  s.folders = req.folders;
  s.owner = req.owner;
  // A start that is not an existing folder is left out, so the spec keeps its default folder.
  if (is_dir(req.start)) s.folder = req.start;
  s.title = tr(req.title);
  s.accept_label = tr("选择");
  s.cancel_label = tr("取消");
  if (req.filter && !req.folders) {
    s.filter = FileFilter{tr(req.filter->name), req.filter->spec};
    std::string_view spec = req.filter->spec;
    // Cuts the spec at semicolons and skips empty pieces: "*.csv;;*.txt" gives two patterns,
    // "*.[cC][sS][vV]" and "*.[tT][xX][tT]".
    while (!spec.empty()) {
      size_t semi = spec.find(';');
      std::string_view one = spec.substr(0, semi);
      if (!one.empty()) s.patterns.push_back(any_case_glob(one));
      spec = semi == std::string_view::npos ? std::string_view{} : spec.substr(semi + 1);
    }
  }
  return s;
}

DialogSpec resolve_save(const SaveRequest& req) {
  DialogSpec s;
  s.save = true;
  s.owner = req.owner;
  s.confirm_overwrite = true;
  if (is_dir(req.start))
    s.folder = req.start;
  else if (is_dir(req.suggested.parent_path()))
    s.folder = req.suggested.parent_path();
  s.proposed_name = req.suggested.filename().string();
  std::string ext = req.suggested.extension().string();
  // The path's extension includes its dot, which is cut off: "report.csv" gives "csv". A name such
  // as ".profile" has no extension, and the default stays unset.
  if (!ext.empty()) s.default_ext = ext.substr(1);
  s.title = tr("另存为");
  s.accept_label = tr("保存");
  s.cancel_label = tr("取消");
  return s;
}

std::optional<fs::path> pick_open_path(FilePicker& picker, const OpenRequest& req) {
  auto chosen = picker.run(resolve_open(req));
  if (!chosen || chosen->empty()) return std::nullopt;
  std::error_code ec;
  auto st = fs::status(*chosen, ec);
  if (ec) return std::nullopt;
  // The status follows symbolic links, so a link to a fitting target is accepted.
  if (req.folders ? !fs::is_directory(st) : !fs::is_regular_file(st)) return std::nullopt;
  return chosen;
}

std::optional<fs::path> pick_save_path(FilePicker& picker, const SaveRequest& req) {
  auto chosen = picker.run(resolve_save(req));
  // A path ending in a slash has no file name and counts as cancelled. The file itself need not
  // exist; only its folder is checked.
  if (!chosen || chosen->empty() || !chosen->has_filename()) return std::nullopt;
  if (!is_dir(chosen->parent_path())) return std::nullopt;
  return chosen;
}

std::optional<fs::path> FakePicker::run(const DialogSpec& spec) {
  shown.push_back(spec);
  if (answers.empty()) return std::nullopt;
  auto a = answers.front();
  answers.erase(answers.begin());
  return a;
}

void FakePicker::show(const DialogSpec& spec, Chosen done) {
  shown.push_back(spec);
  open.push_back({spec, std::move(done)});
}

bool FakePicker::answer_open(std::size_t i, std::optional<std::filesystem::path> chosen) {
  if (i >= open.size()) return false;
  // The callback is moved out and the entry erased before the call, because the callback may show
  // another dialog and so change the vector, which would invalidate a reference into it.
  Chosen done = std::move(open[i].done);
  open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
  if (done) done(std::move(chosen));
  return true;
}

bool OpenDialogs::open_for(std::string_view owner) const {
  std::lock_guard lock(mu_);
  auto it = count_.find(owner);
  return it != count_.end() && it->second > 0;
}

void OpenDialogs::opened(std::string_view owner) {
  std::lock_guard lock(mu_);
  auto it = count_.find(owner);
  if (it == count_.end()) it = count_.emplace(std::string(owner), 0).first;
  // A count rather than a flag, so an owner with two dialogs stays marked until both have closed.
  ++it->second;
}

void OpenDialogs::closed(std::string_view owner) {
  std::lock_guard lock(mu_);
  auto it = count_.find(owner);
  // A close without a matching open is ignored, which keeps the count from going below zero.
  if (it == count_.end()) return;
  if (--it->second <= 0) count_.erase(it);
}

std::optional<fs::path> MarkingPicker::run(const DialogSpec& spec) {
  // Without an owner there is nothing to mark, and the closed callback does not run either.
  if (!spec.owner) return inner_.run(spec);
  // The dialog's own loop runs the focus checks of its owner while it is up.
  open_.opened(*spec.owner);
  auto chosen = inner_.run(spec);
  open_.closed(*spec.owner);
  if (closed_) closed_(*spec.owner);
  return chosen;
}

void MarkingPicker::show(const DialogSpec& spec, Chosen done) {
  if (!spec.owner) return inner_.show(spec, std::move(done));
  std::string owner = *spec.owner;
  open_.opened(owner);
  OpenDialogs* open = &open_;
  // The lambda holds copies of the owner and of the closed callback and does not use this wrapper,
  // as show() may return before the answer comes. The OpenDialogs object is held by pointer and
  // must still exist then.
  inner_.show(spec, [open, owner, closed = closed_, done = std::move(done)](std::optional<fs::path> chosen) {
    open->closed(owner);
    if (closed) closed(owner);
    if (done) done(std::move(chosen));
  });
}

}  // namespace tavix::pickers
